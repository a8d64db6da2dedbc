// Downloads of 4, 16, 64 and 128 KiB images (as far as the device's flash
// goes) through the code image and the modified-block download into
// simulated devices with 512-byte, 1 KiB and 2 KiB pages. Counters per KiB programmed: command frames and HID output
// reports sent, the frame floor (a block of B bytes needs ceil(B / 60)
// program frames), and the frames of a re-download after one byte changed
// (one page is the goal; its erase and program frames are counted apart).
// Host CPU per KiB is split in two: the simulator's share is the CPU time of
// the same HID calls replayed into a second, identically prepared simulated
// adapter without the library (timing each call in place would cost more
// than the library itself); the library's share is the rest.
// --small runs only the 4 KiB case of each device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "qlonhid/HidDevice.h"
#include "qlonsim/SimTestApi.h"

namespace {

namespace fs = std::filesystem;

// Measures how many frames, HID reports and CPU seconds a flash download costs on simulated
// devices. For each device and size, main registers BM_Download, which builds a fresh BenchLink
// per iteration, times storing and downloading an image, then changes one byte and counts the
// traffic of a second download with the timer paused. Frames are read from the simulator's wire
// log, while reports are counted by a HID library wrapper placed between the frame and the default
// library. The log is cleared and the report count noted after set-up, so that set-up traffic
// stays out of the figures.
bool g_failed = false;  // a case that could not run fails the whole program

// One call a device took, as the replay needs it again.
struct HidCall {
    enum Kind { Output, Input, SetFeature, GetFeature } kind;
    std::vector<BYTE> bytes;  // what the host sent; for reads, the buffer's length only
    DWORD count = 0;          // input reports asked for
    BYTE status = 0;          // what the device answered
};

// Counts the output reports every device opened through it sends and, while
// `record` is set, notes every call for a replay.
class CountingDevice final : public qlonhid::HidDeviceObject {
public:
    CountingDevice(qlonhid::HID_DEVICE inner, unsigned long* reports, std::vector<HidCall>** record)
        : inner_(inner), reports_(reports), record_(record) {}
    ~CountingDevice() override { delete inner_; }
    BOOL CancelIo() override { return inner_->CancelIo(); }
    BYTE Close() override { return inner_->Close(); }
    void GetTimeouts(DWORD* g, DWORD* s) override { inner_->GetTimeouts(g, s); }
    void SetTimeouts(DWORD g, DWORD s) override { inner_->SetTimeouts(g, s); }
    WORD GetOutputReportBufferLength() override { return inner_->GetOutputReportBufferLength(); }
    BYTE SetOutputReport_Interrupt(const BYTE* b, DWORD n) override {
        ++*reports_;
        Note(HidCall::Output, b, n);
        return Noted(inner_->SetOutputReport_Interrupt(b, n));
    }
    BYTE GetInputReport_Interrupt(BYTE* b, DWORD n, DWORD count, DWORD* got) override {
        Note(HidCall::Input, nullptr, n, count);
        return Noted(inner_->GetInputReport_Interrupt(b, n, count, got));
    }
    BYTE SetFeatureReport_Control(const BYTE* b, DWORD n) override {
        Note(HidCall::SetFeature, b, n);
        return Noted(inner_->SetFeatureReport_Control(b, n));
    }
    BYTE GetFeatureReport_Control(BYTE* b, DWORD n) override {
        Note(HidCall::GetFeature, b, n);  // the report id is in the buffer
        return Noted(inner_->GetFeatureReport_Control(b, n));
    }
    bool IsSimulated() const override { return inner_->IsSimulated(); }
    qlonhid::HID_DEVICE inner() const { return inner_; }

private:
    void Note(HidCall::Kind kind, const BYTE* b, DWORD n, DWORD count = 0) {
        if (!*record_) return;
        HidCall call{kind, b ? std::vector<BYTE>(b, b + n) : std::vector<BYTE>(n), count};
        (*record_)->push_back(std::move(call));
    }
    BYTE Noted(BYTE status) {
        if (*record_) (*record_)->back().status = status;
        return status;
    }

    qlonhid::HID_DEVICE inner_;
    unsigned long* reports_;
    std::vector<HidCall>** record_;
};

class CountingHid final : public qlonhid::HidLibrary {
public:
    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        return inner_.HidDevice_GetNumHidDevices(vid, pid);
    }
    BYTE HidDevice_GetHidString(DWORD i, WORD vid, WORD pid, BYTE kind, char* b, DWORD n) override {
        return inner_.HidDevice_GetHidString(i, vid, pid, kind, b, n);
    }
    BYTE HidDevice_Open(qlonhid::HID_DEVICE* device, DWORD i, WORD vid, WORD pid, DWORD buffers) override {
        BYTE status = inner_.HidDevice_Open(device, i, vid, pid, buffers);
        if (status == 0 && *device) *device = last = new CountingDevice(*device, &reports, &record);
        return status;
    }
    BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) override {
        return inner_.HidDevice_GetHidLibraryVersion(major, minor, release);
    }
    int LastSystemError() const override { return inner_.LastSystemError(); }

    unsigned long reports = 0;
    std::vector<HidCall>* record = nullptr;  // where calls are noted, when set
    CountingDevice* last = nullptr;          // the device opened last

private:
    qlonhid::HidLibrary& inner_ = qlonhid::DefaultHidLibrary();
};

struct Device {
    const char* name;
    WORD hardwareId;
    BYTE derivativeId;
    DWORD flashKiB;
};

const Device kDevices[] = {
    {"512B-pages", 32, 0xD0, 128}, {"1KiB-pages", 42, 0xD0, 128}, {"2KiB-pages", 57, 0x01, 64}};
const DWORD kSizesKiB[] = {4, 16, 64, 128};

double ProcessCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One simulated adapter with a described, halted chip.
class BenchLink {
public:
    explicit BenchLink(const Device& d) {
        // Where a user's simulated adapters would be: a folder on the file system.
        // A folder of its own each time, so every link starts with an adapter
        // as new (the process keeps the adapters it opened, by folder).
        static unsigned links = 0;
        dir_ = fs::temp_directory_path() /
               ("qlon-flash-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++links));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "SIMB1.json") << "{\"serial\": \"SIMB1\", \"kind\": \"debug-adapter\", \"interface\": "
                                              "\"C2\", \"hardwareId\": "
                                           << d.hardwareId << ", \"derivativeId\": " << int{d.derivativeId} << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        options.hid = &hid;
        options.clock = &clock;
        frame = std::make_unique<CMainFrame>(options);
        ok = frame->QLONHID_SetUSBDevice("SIMB1") == 0 && frame->pCBoardIF->SetPortOpen(1);
        frame->m_bConnectedState = 1;
        frame->m_nPXprotocol = 1;
        frame->m_usPartNumber = d.hardwareId;
        ok = ok && frame->SetTargetDependencies(0x10, d.derivativeId, d.hardwareId, 0, 0, frame->m_pMCU) == 0;
        ok = ok && frame->pCBoardProtocol->C2_Halt_Command() == 0;
        frame->m_DUTState = 1;
        if (auto control = qlonsim::FindOpenSimAdapter("SIMB1"))
            sim = std::make_unique<qlonsim::SimAdapterControl>(*control);
        ok = ok && sim;
    }
    ~BenchLink() {
        frame.reset();
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Stores `n` bytes from address 0 and downloads; false on any failure.
    bool Download(const std::vector<BYTE>& bytes) {
        std::string message;
        for (DWORD a = 0; a < bytes.size(); ++a)
            if (frame->SetCodeSpaceVal(a, bytes[a], 1, message, 0) != 0) return false;
        QLON8051_STATUS status = 0;
        return frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status) && status == 0;
    }
    // The calls as recorded, straight into the simulated adapter: false when
    // one answers otherwise than it did for the library (the replay went elsewhere).
    bool Replay(const std::vector<HidCall>& calls) {
        qlonhid::HID_DEVICE device = hid.last->inner();
        std::vector<BYTE> buffer;
        for (const HidCall& c : calls) {
            BYTE status = 0;
            DWORD got = 0;
            switch (c.kind) {
            case HidCall::Output:
                status = device->SetOutputReport_Interrupt(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
                break;
            case HidCall::Input:
                buffer.resize(c.bytes.size() * c.count);
                status = device->GetInputReport_Interrupt(buffer.data(), static_cast<DWORD>(c.bytes.size()), c.count,
                                                          &got);
                break;
            case HidCall::SetFeature:
                status = device->SetFeatureReport_Control(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
                break;
            case HidCall::GetFeature:
                buffer = c.bytes;
                status = device->GetFeatureReport_Control(buffer.data(), static_cast<DWORD>(buffer.size()));
                break;
            }
            if (status != c.status) return false;
        }
        return true;
    }
    size_t HostFrames() const { return sim->HostFrames().size(); }
    // Frames that erase or program code flash.
    size_t FlashFrames() const {
        size_t n = 0;
        for (const auto& f : sim->HostFrames()) n += !f.empty() && (f[0] == 0x2F || f[0] == 0x30);
        return n;
    }

    // The frame holds pointers to hid and clock. Members are destroyed in reverse order, so these
    // two must stay declared before it.
    CountingHid hid;
    qlon::VirtualClock clock;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<qlonsim::SimAdapterControl> sim;
    bool ok = false;

private:
    fs::path dir_;
};

// The image a case downloads: below the lock bytes and the reserved area where a device is smaller.
std::vector<BYTE> BenchImage(const BenchLink& link, DWORD kib) {
    const MCUstruct& mcu = *link.frame->m_pMCU;
    const DWORD bytes = std::min({kib * 1024, mcu.dwReserveStart, mcu.dwReadLock, mcu.dwWriteLock});
    std::vector<BYTE> image(bytes);
    for (DWORD i = 0; i < bytes; ++i) image[i] = static_cast<BYTE>(i * 7 + (i >> 9));
    return image;
}

void BM_Download(benchmark::State& state, Device device, DWORD kib) {
    double frames = 0, reports = 0, floor = 0, redownload = 0, redownloadFlash = 0, programmed = 0;
    double hostCpu = 0, simulatorCpu = 0;
    auto fail = [&state](const char* why) {
        g_failed = true;
        state.SkipWithError(why);
    };
    std::vector<HidCall> calls;  // kept across iterations: freeing it is not timed either
    for (auto _ : state) {
        state.PauseTiming();
        // The calls the download makes, recorded on a link of their own so the
        // timed download carries no recording.
        calls.clear();
        {
            BenchLink recorded(device);
            recorded.hid.record = &calls;
            if (!recorded.ok || !recorded.Download(BenchImage(recorded, kib))) return fail("recording failed");
        }
        // Held apart so that closing it (the flash file reaching the disk) is not timed.
        auto held = std::make_unique<BenchLink>(device);
        BenchLink& link = *held;
        if (!link.ok) return fail("simulated device not ready");
        const std::vector<BYTE> image = BenchImage(link, kib);
        const DWORD bytes = static_cast<DWORD>(image.size());
        link.sim->ClearWireLog();
        const unsigned long reportsBefore = link.hid.reports;
        const double cpuBefore = ProcessCpuSeconds();
        state.ResumeTiming();

        if (!link.Download(image)) return fail("download failed");

        state.PauseTiming();
        hostCpu += ProcessCpuSeconds() - cpuBefore;
        frames += static_cast<double>(link.HostFrames());
        reports += static_cast<double>(link.hid.reports - reportsBefore);
        DWORD count = 0, excess = 0;
        link.frame->GetFlashProgramBlockCount(&count, &excess);
        for (DWORD b = 0; b < count; ++b) {
            const DWORD at = link.frame->GetFlashProgramBlockAddress(b);
            if (at >= bytes) break;
            const DWORD size = std::min(link.frame->GetFlashProgramBlockSize(b), bytes - at);
            floor += (size + 59) / 60;
        }
        programmed += bytes / 1024.0;
        link.sim->ClearWireLog();
        std::string message;
        link.frame->SetCodeSpaceVal(bytes / 2, static_cast<BYTE>(image[bytes / 2] ^ 0x5A), 1, message, 0);
        QLON8051_STATUS status = 0;
        link.frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status);
        redownload += static_cast<double>(link.HostFrames());
        redownloadFlash += static_cast<double>(link.FlashFrames());

        // The simulator's share: the same calls without the library.
        {
            BenchLink replayed(device);
            if (!replayed.ok) return fail("simulated device not ready");
            const double replayBefore = ProcessCpuSeconds();
            const bool same = replayed.Replay(calls);
            simulatorCpu += ProcessCpuSeconds() - replayBefore;
            if (!same || replayed.sim->ReadCode(0, bytes) != image) return fail("replay differs from the download");
        }
        held.reset();
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frames_per_KiB"] = frames / programmed;
    state.counters["reports_per_KiB"] = reports / programmed;
    state.counters["floor_frames_per_KiB"] = floor / programmed;
    state.counters["one_byte_redownload_frames"] = redownload / iterations;
    state.counters["one_byte_redownload_erase_program_frames"] = redownloadFlash / iterations;
    state.counters["KiB"] = programmed / iterations;
    state.counters["host_cpu_ms_per_KiB"] = 1e3 * hostCpu / programmed;
    state.counters["simulator_cpu_ms_per_KiB"] = 1e3 * simulatorCpu / programmed;
    state.counters["library_cpu_ms_per_KiB"] = 1e3 * (hostCpu - simulatorCpu) / programmed;
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0)
            small = true;
        else
            args.push_back(argv[i]);
    }
    for (const Device& d : kDevices) {
        for (DWORD kib : kSizesKiB) {
            if ((small && kib != kSizesKiB[0]) || kib > d.flashKiB) continue;
            const std::string name = std::string("Download/") + d.name + "/" + std::to_string(kib) + "KiB";
            benchmark::RegisterBenchmark(name.c_str(), BM_Download, d, kib)->Unit(benchmark::kMillisecond);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
