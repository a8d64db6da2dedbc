// Object files through libQLON8051.so as a user's program links it, onto a
// simulated chip described with qlon-sim: a file that is damaged or holds
// what no chip can take is refused with a status whose text names the place
// (line, record, address) and leaves the chip's flash byte for byte as it
// was; sound files of every format still program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QLON8051.h"
#include "support/ObjectFiles.h"
#include "support/SimDevice.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The default simulated part: 32 KiB of code, 0x7E00-0x7FFF reserved.
const SimAdapter kChip{};
// Flash is filled with this before each test. It is neither 0xFF, the erased state, nor a byte of
// kProgram, so an erase or a partial write shows up when the code is read back.
constexpr uint8_t kOld = 0x5A;
// Exclusive end of the code a file may fill: the last usable address is 0x7DFF, which holds the
// lock byte.
constexpr uint32_t kCodeEnd = 0x7E00;
constexpr uint16_t kAt = 0x0100;
const Bytes kProgram{0x75, 0x90, 0x55, 0x80, 0xFE, 0x12, 0x34, 0x56, 0x78, 0x9A};

std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

const std::string kEndLine = HexRecord(0x01, 0, {});
const std::string kDataLine = HexRecord(0x00, kAt, kProgram);

// Works on its own copy, so one sound module can serve several cases. An offset past the end
// throws from at() instead of yielding an undamaged file.
Bytes Flipped(Bytes file, size_t at) {
    file.at(at) ^= 0x01;
    return file;
}

// Gives each test a private folder with one simulated adapter and its own HOME. The library finds
// them through the environment, so SetUp sets the variables before a test makes its first library
// call.
class ObjectFileThroughLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qlon-objlib-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so root_ can only be taken from
        // pattern afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "sim");
        fs::create_directories(root_ / "home");
        ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Sim(), kChip), "");
        // The fill leaves out the lock byte at 0x7DFF, which OldCode() therefore expects to read
        // as 0xFF.
        WriteFlash(Sim(), kChip.serial, {{0, kCodeEnd - 1, kOld}});
        ::setenv("QLON_SIM_DIR", Sim().c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    // Disconnects first, so that the library no longer uses the simulated adapter when its folder
    // is deleted. The error_code overload keeps a failed delete from throwing.
    void TearDown() override {
        DisconnectUSB(false);
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string Sim() const { return (root_ / "sim").string(); }
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is returned. An existing file of that name is replaced, which lets the cases share
    // "case.obj".
    std::string Write(const std::string& name, const std::string& bytes) const {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    static QLON8051_STATUS DownloadFile(const std::string& path) {
        std::string file = path;
        return Download(file.data(), nullptr, nullptr, 1, 0, -1, 0, 0, 0);
    }
    // The chip's code as qlon-sim reads it, after the library let it go.
    Bytes ChipCode() {
        // This ends the library's session, so a test that wants to download again has to call
        // ConnectUSB first.
        DisconnectUSB(false);
        return ReadCode(QLON_SIM_TOOL, Sim(), kChip.serial, 0, kCodeEnd);
    }

    fs::path root_;
};

// One file and the answer it must get. The text is compared only over its own length, so a case
// may leave out the tail of a message.
struct Refusal {
    const char* name;
    std::string file;
    QLON8051_STATUS status;
    std::string text;  // how GetErrorMsg's text for the status begins
};

// Builds the module again only for the offset the builder reports. It fits the tested file because
// both come from the same address and bytes.
size_t Omf51ContentAt() {
    size_t at = 0;
    Omf51Module(kAt, kProgram, &at);
    return at;
}

size_t Omf2ContentAt() {
    size_t at = 0;
    Omf2Module(kAt, kProgram, &at);
    return at;
}

// The texts without a reason attached. A case with a status not listed here would be compared with
// an empty string.
std::string PlainText(QLON8051_STATUS status) {
    switch (status) {
        case 48: return "Invalid argument.";
        case 145: return "Invalid file path";
        case 146: return "File read failed.";
        default: return "";
    }
}

// The old code, the lock byte at 0x7DFF left unlocked.
Bytes OldCode() {
    Bytes old(kCodeEnd, kOld);
    old.back() = 0xFF;
    return old;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// All cases run in one session and the flash is compared once at the end, so a changed byte fails
// the test without telling which file caused it.
TEST_F(ObjectFileThroughLibrary, ADamagedOrUnfitFileIsRefusedByPlaceAndTheFlashKeepsEveryByte) {
    const Bytes omf51 = Omf51Module(kAt, kProgram);
    const Bytes omf2 = Omf2Module(kAt, kProgram);
    const size_t at51 = Omf51ContentAt(), at2 = Omf2ContentAt();
    char offset51[16], offset2[16], endOffset[16];
    std::snprintf(offset51, sizeof offset51, "0x%zX", at51);
    std::snprintf(offset2, sizeof offset2, "0x%zX", at2);
    // The module end record takes the last 13 bytes, so the case that flips the byte at size - 3
    // damages this record and not the content record.
    std::snprintf(endOffset, sizeof endOffset, "0x%zX", omf51.size() - 13);
    // One flipped data byte: the checksum byte is 1 off what the bytes need.
    const uint8_t cs51 = omf51[at51 + 6 + kProgram.size()];
    // The flip turns the first program byte from 0x75 into 0x74. The sum drops by one, so the
    // checksum needed is one higher than the one stored; the cast wraps FFH to 00H.
    char checksum51[64];
    std::snprintf(checksum51, sizeof checksum51, "%02XH where its bytes need %02XH.", cs51,
                  static_cast<uint8_t>(cs51 + 1));
    // Status 146 stands for a damaged file, 48 for an address the part lacks and 145 for an
    // unknown format. An address error names the first byte outside, not the record's start: three
    // bytes from 0x7DFE fit at 0x7DFE and 0x7DFF and fail at 0x7E00. In the wrong checksum case,
    // 00 replaces kDataLine's real checksum, 6F.
    const Refusal cases[] = {
        {"omf51 data byte flipped", AsText(Flipped(omf51, at51 + 6)), 146,
         std::string("File read failed. The record at offset ") + offset51 + " (type 06H) has a bad checksum: " +
             checksum51},
        {"omf51 module end damaged", AsText(Flipped(omf51, omf51.size() - 3)), 146,
         std::string("File read failed. The record at offset ") + endOffset + " (type 04H) has a bad checksum"},
        {"omf2 data byte flipped", AsText(Flipped(omf2, at2 + 13)), 146,
         std::string("File read failed. The record at offset ") + offset2 + " (type 94H) has a bad checksum"},
        {"hex record of type 06", Lines({kDataLine, HexRecord(0x06, 0, {0x12, 0x34}), kEndLine}), 146,
         "File read failed. Line 2: record type 06 is no Intel hex record type (00 to 05)."},
        {"hex record of type FF", Lines({HexRecord(0xFF, 0, {}), kDataLine, kEndLine}), 146,
         "File read failed. Line 1: record type FF is no Intel hex record type (00 to 05)."},
        {"hex lines ending in CR CR LF", Lines({kDataLine, kEndLine}, "\r\r\n"), 146,
         "File read failed. Line 1: the checksum is followed by CR CR, not by the line end (LF or CR LF)."},
        {"hex line with trailing spaces", Lines({kDataLine, kDataLine + "  ", kEndLine}), 146,
         "File read failed. Line 2: the checksum is followed by a space, not by the line end (LF or CR LF)."},
        {"hex checksum wrong on line 3",
         Lines({kDataLine, kDataLine, kDataLine.substr(0, kDataLine.size() - 2) + "00", kEndLine}), 146,
         "File read failed. Line 3: the checksum is 00H where the record's bytes need " +
             kDataLine.substr(kDataLine.size() - 2) + "H."},
        {"hex without an end record", Lines({kDataLine, kDataLine}), 146,
         "File read failed. The file ends at line 3 without an end record (01)."},
        {"hex beyond the flash", Lines({kDataLine, HexRecord(0x00, 0x8000, {1, 2}), kEndLine}), 48,
         "Invalid argument. Line 2: address 0x8000 is outside the part's code flash 0x0000-0x7DFF."},
        {"hex into the reserved area", Lines({HexRecord(0x00, 0x7DFE, {1, 2, 3}), kEndLine}), 48,
         "Invalid argument. Line 1: address 0x7E00 is outside the part's code flash 0x0000-0x7DFF."},
        {"omf51 beyond the flash", AsText(Omf51Module(0x7DF0, Bytes(0x20, 0x11))), 48,
         "Invalid argument. Address 0x7E00 is outside the part's code flash 0x0000-0x7DFF."},
        {"text of no known format", "not an object file\n", 145,
         "Invalid file path: the file is of no known format: neither Intel hex nor OMF-51 nor OMF2."},
        {"NUL bytes", std::string(1 << 20, '\0'), 145,
         "Invalid file path: the file is of no known format: neither Intel hex nor OMF-51 nor OMF2."},
    };
    ASSERT_EQ(ConnectUSB(kChip.serial.c_str(), 1, 1, false), 0);
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write("case.obj", c.file);
        EXPECT_EQ(DownloadFile(path), c.status);
        // Has to be read before any other library call, since the next one drops the reason.
        const std::string text = GetErrorMsg(c.status);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
        // The reason belongs to the call that refused the file: after
        // another call the status reads as it always does.
        DWORD count = 0;
        USBDebugDevices(&count);
        EXPECT_EQ(GetErrorMsg(c.status), PlainText(c.status));
    }
    EXPECT_EQ(ChipCode(), OldCode());
}

TEST_F(ObjectFileThroughLibrary, SoundFilesOfEveryFormatStillProgram) {
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"omf51", AsText(Omf51Module(kAt, kProgram))},
        {"omf2", AsText(Omf2Module(kAt, kProgram))},
        {"hex with LF", Lines({HexRecord(0x03, 0, {0, 0, 0, 0}), kDataLine, HexRecord(0x05, 0, {0, 0, 0, 0}), kEndLine})},
        {"hex with CR LF", Lines({kDataLine, kEndLine}, "\r\n")},
        {"hex with lone CR", Lines({kDataLine, kEndLine}, "\r")},
    };
    // A download replaces the whole code area: everything outside 0x0100-0x0109 must read as
    // erased, with no old byte left. The records of type 03 and 05 must add nothing.
    Bytes expected(kCodeEnd, 0xFF);
    std::copy(kProgram.begin(), kProgram.end(), expected.begin() + kAt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old bytes back for each format; otherwise a download that did nothing would
        // pass on the result of the case before.
        WriteFlash(Sim(), kChip.serial, {{0, kCodeEnd - 1, kOld}});
        ASSERT_EQ(ConnectUSB(kChip.serial.c_str(), 1, 1, false), 0);
        EXPECT_EQ(DownloadFile(Write("case.obj", c.file)), 0) << GetErrorMsg(146);
        EXPECT_EQ(ChipCode(), expected);
    }
}

// Permission bits do not stop root; without the capabilities that override
// them they do, as for any other user.
bool DropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the call fills two structs of 32 capabilities each. Both bits wanted here are
    // below 32, so only data[0] changes.
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // The effective set has to stay within the permitted one, so both are cleared together;
    // clearing only the permitted bits would make capset fail.
    data[0].effective &= ~overrides;
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The capabilities are dropped in a forked child, so the test process keeps its own. Assertions
// made in the child would not reach the parent, so the child sends its result as text through a
// pipe.
TEST_F(ObjectFileThroughLibrary, AnUnreadableFileSaysTheSystemsReason) {
    const std::string path = Write("locked.hex", Lines({kDataLine, kEndLine}));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child: a user who may not read the file.
        ::close(pipeFds[0]);
        std::string report;
        // A failed drop gives 0 and so counts like a successful open: either way the file cannot
        // be made unreadable here, and the test is skipped.
        const int probe = DropFileAccessOverride() ? ::open(path.c_str(), O_RDONLY) : 0;
        if (probe >= 0) {
            report = "skip";
        } else if (ConnectUSB(kChip.serial.c_str(), 1, 1, false) != 0) {
            report = "connect failed";
        } else {
            const QLON8051_STATUS status = DownloadFile(path);
            report = std::to_string(status) + "|" + GetErrorMsg(status);
            DisconnectUSB(false);
        }
        // Leaving through _exit keeps the child out of TearDown, which would delete the folder the
        // parent still needs.
        const ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    // The read returns 0 only once every write end is closed, which is why the parent closes its
    // own copy first.
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    if (report == "skip") GTEST_SKIP() << "this system lets the test read a file of mode 000";
    EXPECT_EQ(report, "145|Invalid file path: '" + path + "' cannot be opened: Permission denied.");
    EXPECT_EQ(ChipCode(), OldCode());
}

// The limit is the end of code memory, not kCodeEnd, so the reserved area is readable. 16 bytes
// from 0x7FF0 end exactly at 0x7FFF, while 17 would reach 0x8000. The start 0x10000 must be
// refused and not be cut to 16 bits, where it would become a valid 0x0000.
TEST_F(ObjectFileThroughLibrary, CodeMemoryIsReadUpToItsEndOnly) {
    ASSERT_EQ(ConnectUSB(kChip.serial.c_str(), 1, 1, false), 0);
    struct Case {
        DWORD start;
        unsigned length;
        QLON8051_STATUS status;
    };
    // The part's code memory is 0x0000-0x7FFF.
    const Case cases[] = {{0x0000, 16, 0}, {0x7FF0, 16, 0}, {0x7FF0, 17, 48}, {0x8000, 1, 48}, {0xFFFF, 1, 48},
                          {0x10000, 16, 48}};
    for (const Case& c : cases) {
        // 0xEE differs from kOld, so a call that reports success without filling the buffer is
        // caught.
        std::vector<BYTE> bytes(c.length, 0xEE);
        EXPECT_EQ(GetCodeMemory(bytes.data(), c.start, c.length), c.status) << std::hex << c.start << "+" << c.length;
        // Only the range at 0 lies in the part SetUp filled; what 0x7FF0 holds is not known here.
        if (c.status == 0 && c.start == 0) {
            EXPECT_EQ(bytes, Bytes(c.length, kOld));
        }
    }
}

}  // namespace
}  // namespace e2e
