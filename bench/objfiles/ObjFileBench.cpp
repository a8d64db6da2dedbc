// Load rate (MB/s) of the object-file readers into an image: a large Intel
// hex file, the same file converted to binary by srec_cat, and an OMF-51
// file of the same content. Prints the hex reader's rate over srec_cat's.
// Also the time the front end takes to refuse 100 MB of NUL bytes as no
// object file: junk is told at its first bytes, whatever its size.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "SymFile.h"
#include "hexfile.h"

// The srec_cat benchmark hands this to posix_spawn so the child gets this process's environment;
// POSIX leaves the declaration to the program.
extern char** environ;

namespace {

// 4 MiB of code: far more than a device holds, so that the rate is the
// reader's, not the start-up of a process.
constexpr DWORD kImageSize = 4u << 20;
const ImageBounds kBounds{kImageSize};

std::filesystem::path g_dir;
std::string g_hexPath;
std::string g_omfPath;
std::string g_nulPath;
constexpr size_t kNulSize = 100u << 20;

// Spreads the address over 32 bits and takes the top byte, so neighbours differ: address 1 gives
// 0x9E, address 2 gives 0x3C. Both file makers draw on it, which gives their images the same
// content.
BYTE Pattern(DWORD address) { return static_cast<BYTE>((address * 2654435761u) >> 24); }

// The checksum is the two's complement of the byte sum, so a whole record adds up to 0 modulo 256:
// the end record 00 00 00 01 gets FF. The address is cut to 16 bits and count must fit a byte;
// data may be null when count is 0.
void AppendHexRecord(std::string& out, BYTE type, unsigned address, const BYTE* data, unsigned count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::vector<BYTE> bytes{static_cast<BYTE>(count), static_cast<BYTE>(address >> 8), static_cast<BYTE>(address), type};
    bytes.insert(bytes.end(), data, data + count);
    BYTE sum = 0;
    for (BYTE b : bytes) sum = static_cast<BYTE>(sum + b);
    bytes.push_back(static_cast<BYTE>(-sum));
    out += ':';
    for (BYTE b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out += "\r\n";
}

std::string MakeHexFile() {
    std::string text;
    for (DWORD address = 0; address < kImageSize; address += 16) {
        // A data record holds 16 address bits, so the upper half is sent ahead at each 64 KiB
        // boundary, high byte first. At 0x10000 this writes :020000040001F9.
        if ((address & 0xFFFF) == 0) {
            const BYTE upper[2] = {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16)};
            AppendHexRecord(text, 0x04, 0, upper, 2);
        }
        BYTE data[16];
        for (DWORD k = 0; k < 16; ++k) data[k] = Pattern(address + k);
        AppendHexRecord(text, 0x00, address & 0xFFFF, data, 16);
    }
    AppendHexRecord(text, 0x01, 0, nullptr, 0);
    return text;
}

void AppendOmfRecord(std::string& out, BYTE type, const std::vector<BYTE>& body) {
    // The length field counts the checksum but not the type or itself, low byte first. A content
    // body of 3 + 0x1000 bytes gives 0x1004, stored as 04 10.
    const size_t len = body.size() + 1;
    std::string record{static_cast<char>(type), static_cast<char>(len & 0xFF), static_cast<char>(len >> 8)};
    record.append(body.begin(), body.end());
    BYTE sum = 0;
    for (char c : record) sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
    record += static_cast<char>(-sum);
    out += record;
}

// Banked content: segment 16 for bank 0, segments 1 to 127 for the others,
// each bank in 4 KiB content records in the 0x8000 window.
std::string MakeOmfFile() {
    std::string file;
    AppendOmfRecord(file, 0x02, {4, 'b', 'e', 'n', 'c', 0xFF, 0x00});
    std::vector<BYTE> bankHead{0x01, 32, 0x7F, 0x00};
    bankHead.resize(24 + 32 * 6, 0);
    AppendOmfRecord(file, 0x2E, bankHead);
    constexpr DWORD kChunk = 0x1000;
    for (DWORD address = 0; address < kImageSize; address += kChunk) {
        const DWORD bank = address / 0x8000;
        // Places the address within its 32 KiB bank in the window: 0x12000 lies 0x2000 into bank 2
        // and becomes 0xA000, written low byte first.
        const DWORD offset = 0x8000 | (address & 0x7FFF);
        std::vector<BYTE> body{static_cast<BYTE>(bank == 0 ? 16 : bank), static_cast<BYTE>(offset),
                               static_cast<BYTE>(offset >> 8)};
        for (DWORD k = 0; k < kChunk; ++k) body.push_back(Pattern(address + k));
        AppendOmfRecord(file, 0x06, body);
    }
    AppendOmfRecord(file, 0x04, {4, 'b', 'e', 'n', 'c', 0, 0, 0, 0});
    return file;
}

std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = (g_dir / name).string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // its path is handed out.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Indexes without a range check, so the image must cover every address in the table. Both callers
// size it to kImageSize, the same limit they give the readers through kBounds.
QLON8051_STATUS StoreInto(std::vector<BYTE>& image, const ContentTable& table) {
    return StoreContent(table, [&](DWORD address, BYTE value) -> QLON8051_STATUS {
        image[address] = value;
        return 0;
    });
}

void BM_HexLoad(benchmark::State& state) {
    std::vector<BYTE> image(kImageSize, 0xFF);
    CHexFile hex;
    ContentTable table;
    for (auto _ : state) {
        if (hex.PrepareDownLoad(g_hexPath, kBounds, 32, CHexFile::kNoBank, table) != 0 || StoreInto(image, table) != 0) {
            state.SkipWithError("hex load failed");
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    // Counts hex text, not image bytes: 16 data bytes take 45 characters, so 4 MiB becomes about
    // 11.8 MB. The srec_cat case counts the same file, which makes the ratio of rates a ratio of
    // times.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(g_hexPath)));
}

void BM_SrecCatHexToBinary(benchmark::State& state) {
    const std::string out = (g_dir / "srec.bin").string();
    const char* argv[] = {QLON_SREC_CAT, g_hexPath.c_str(), "-intel", "-o", out.c_str(), "-binary", nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // posix_spawn returns an error number and does not search PATH. Waiting inside the loop
        // puts the child's whole run, start-up included, into the measured time. WEXITSTATUS has
        // meaning only after WIFEXITED holds.
        if (posix_spawn(&pid, QLON_SREC_CAT, nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("srec_cat failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(g_hexPath)));
}

void BM_Omf51Load(benchmark::State& state) {
    std::vector<BYTE> image(kImageSize, 0xFF);
    CSymFile sym;
    for (auto _ : state) {
        if (sym.PrepareDownLoad(g_omfPath, kBounds) != 0 || StoreInto(image, sym.Content()) != 0) {
            state.SkipWithError("OMF-51 load failed");
            break;
        }
        benchmark::DoNotOptimize(image.data());
    }
    // The OMF file is about 4.2 MB for the same image, so this rate is not byte for byte
    // comparable with the hex one.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(g_omfPath)));
}

void BM_FormatCheckOfNulBytes(benchmark::State& state) {
    for (auto _ : state) {
        CSymFile sym;
        CHexFile hex;
        if (sym.ConfirmKnownFileFormat(g_nulPath) || hex.ConfirmHexFileHeader(g_nulPath)) {
            state.SkipWithError("NUL bytes taken for an object file");
            break;
        }
    }
}

// Wall time is needed because the work of srec_cat happens in a child, outside this process's CPU
// time. UseRealTime also adds the "/real_time" suffix that main looks up.
BENCHMARK(BM_FormatCheckOfNulBytes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HexLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SrecCatHexToBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Omf51Load)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's rate for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    // A failed run leaves no entry, nor does a benchmark without a byte count, such as the format
    // check. A repeated name keeps its last rate.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (!run.error_occurred && it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "qlon-objfile-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable. g_dir has to be set
    // before the first WriteFile.
    if (!mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
    g_hexPath = WriteFile("large.hex", MakeHexFile());
    g_omfPath = WriteFile("large.omf", MakeOmfFile());
    g_nulPath = (g_dir / "nul.bin").string();
    // resize_file needs an existing file, hence the empty one written first.
    std::filesystem::resize_file(WriteFile("nul.bin", ""), kNulSize);  // reads as NUL bytes

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);

    // A benchmark that failed or was filtered out yields 0, which also makes the exit code 1:
    // running with a filter for BM_HexLoad alone ends that way.
    const auto rate = [&](const char* name) {
        const auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second / 1e6;
    };
    const double hex = rate("BM_HexLoad/real_time");
    const double srec = rate("BM_SrecCatHexToBinary/real_time");
    const double omf = rate("BM_Omf51Load/real_time");
    std::printf("Intel hex load: %.1f MB/s; srec_cat hex to binary: %.1f MB/s; ratio hex/srec_cat: %.2f\n", hex, srec,
                srec > 0 ? hex / srec : 0.0);
    std::printf("OMF-51 load: %.1f MB/s\n", omf);
    return hex > 0 && srec > 0 && omf > 0 ? 0 : 1;
}
