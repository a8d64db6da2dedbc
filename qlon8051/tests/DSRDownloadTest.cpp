// The debug-firmware download end to end against simulated adapters: the
// erase sequence and the program and read-back frames on the wire log, the
// flash they leave, the refusals that leave the chip untouched, and the
// exports for devices without debug firmware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "MainFrame.h"
#include "SimConnection.h"

namespace {

using conntest::Bytes;
using conntest::Frames;
using conntest::SimChip;
using conntest::SimConnection;
namespace fs = std::filesystem;

// The two numbers are the hardware id and the derivative id. Tests that pass 12 and 0x67 as
// literals rely on them matching this chip, so a change here must be made there too.
const SimChip kCalibrated{"C2", 12, 0x67};  // calibration bit, SFR page 0xA7 := 1
const SimChip kPageSwitched{"C2", 41, 0xF0};  // erase with page switch, SFR page 0xA7 := 1
const SimChip kPageSwitchedOnly{"C2", 57, 0x00};  // erase with page switch, no page write
const SimChip kOneTime{"C2", 16, 0x85};

// ---- hex images ----

std::string HexRecord(unsigned address, const Bytes& data, unsigned type = 0) {
    // The longest header is a colon and eight digits, so 16 characters are enough for a size up to
    // FF and an address up to FFFF.
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    // The checksum covers the count, both address bytes, the type and the data. For one byte 01 at
    // 0x1000 the sum is 01 + 10 + 00 + 00 + 01 = 12, and the record ends in EE.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    for (BYTE b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The last byte brings the record's sum to zero modulo 256. The outer mask matters when the
    // low byte of the sum is already 0: 0x100 has to be printed as 00, not as three digits.
    std::snprintf(text, sizeof text, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

const std::string kEndRecord = ":00000001FF\n";

// Steps of 3 modulo 256 repeat only after 256 bytes, so no two bytes of a test record are equal
// and data shifted or taken from the wrong frame shows up in a comparison.
Bytes Pattern(size_t n, BYTE seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 3);
    return b;
}

// A file of its own for each test, removed with it.
class TempHex {
public:
    // The process id keeps parallel test processes apart, the counter keeps objects within one
    // process apart. The stream is a temporary, so the file is flushed and closed before the
    // constructor returns, and binary mode keeps the line ends as given.
    explicit TempHex(const std::string& text) {
        path_ = fs::temp_directory_path() / ("qlon-dsr-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".hex");
        std::ofstream(path_, std::ios::binary) << text;
    }
    // The overload with an error code reports a failed removal there instead of throwing, which a
    // destructor must not do.
    ~TempHex() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // A copy would name the same file, and the first of the two to go would delete it under the
    // other.
    TempHex(const TempHex&) = delete;
    TempHex& operator=(const TempHex&) = delete;
    char* path() {
        text_ = path_.string();
        return text_.data();
    }

private:
    fs::path path_;
    std::string text_;
    static inline int next_ = 0;
};

// ---- wire log helpers ----

Bytes ProgramFrame(unsigned address, const Bytes& data) {
    // Four header bytes come before the data: command, address low byte, address high byte, count.
    // Forty bytes for 0x103C begin 33 3C 10 28 and make a frame of 44 bytes. The count is a single
    // byte, so data must stay below 256 bytes.
    Bytes f(4 + data.size());
    f[0] = 0x33;
    f[1] = static_cast<BYTE>(address & 0xFF);
    f[2] = static_cast<BYTE>(address >> 8);
    f[3] = static_cast<BYTE>(data.size());
    std::copy(data.begin(), data.end(), f.begin() + 4);
    return f;
}

// Same header as a program frame but without data, because the count here is the number of bytes
// asked for: 40 bytes from 0x103C is 32 3C 10 28.
Bytes ReadBackFrame(unsigned address, unsigned n) {
    return {0x32, static_cast<BYTE>(address & 0xFF), static_cast<BYTE>(address >> 8), static_cast<BYTE>(n)};
}

// The frames of the C2 register traffic (address and data register commands).
Frames RegisterFrames(const Frames& frames) {
    // The order on the wire is kept, which the comparison with the erase sequence needs. SFR
    // writes (0x37), program frames (0x33) and read-backs (0x32) fall outside the range and drop
    // out.
    Frames out;
    for (const Bytes& f : frames)
        if (!f.empty() && f[0] >= 0x38 && f[0] <= 0x3B) out.push_back(f);
    return out;
}

Frames WithCommand(const Frames& frames, BYTE cmd) {
    Frames out;
    for (const Bytes& f : frames)
        if (!f.empty() && f[0] == cmd) out.push_back(f);
    return out;
}

// Finds the first frame equal in every byte. The result is signed so that -1 can stand for
// "absent"; an order check such as "later than the erase" then also fails for a frame that was
// never sent, provided the erase itself was found.
ptrdiff_t IndexOf(const Frames& frames, const Bytes& frame) {
    auto it = std::find(frames.begin(), frames.end(), frame);
    return it == frames.end() ? -1 : it - frames.begin();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after each match, not after its end, so overlapping matches
    // count as well.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Builds the register frames expected up to and including the erase command. The two arguments
// hold the page switch frames around that command; both empty gives 10 frames, two frames in each
// gives 14.
Frames EraseFrames(std::initializer_list<Bytes> pageSwitchOn, std::initializer_list<Bytes> pageSwitchOff) {
    // The keys are fetched from the settings rather than written out, so the expected frames
    // follow whatever the library is set to send.
    const auto keys = qlon::settings::FlashKeys();
    Frames f{{0x38, 0x00}, {0x3B}, {0x38, 0x02}, {0x3A, 0x02}, {0x3A, 0x05}, {0x38, 0xB7}, {0x3A, keys[0]}, {0x3A, keys[1]}};
    f.insert(f.end(), pageSwitchOn);
    // 0x3A 0xAD is the frame by which the tests recognise the erase command in the log. The page
    // must be switched before it and back after it, hence the two insertions on either side.
    f.insert(f.end(), {Bytes{0x38, 0xDF}, Bytes{0x3A, 0xAD}});
    f.insert(f.end(), pageSwitchOff);
    return f;
}

// Puts `bytes` into the chip's code flash the way an earlier program left
// them: written while the adapter is open, so they persist in its flash file.
void Seed(SimConnection& link, uint32_t address, const Bytes& bytes) {
    // The ASSERT macros need a function returning void, and a failing one leaves only this helper:
    // the calling test is marked as failed but runs on.
    ASSERT_EQ(link.Connect(), 0);
    link.sim->WriteCode(address, bytes);
    int state = 0;
    ASSERT_EQ(GetTargetStatus(&state), 0);  // the adapter keeps flash changes after a command
    // The download under test opens its own connection, so the adapter is closed again here. The
    // read that follows shows that the bytes outlived the disconnect.
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(link.sim->ReadCode(address, bytes.size()), bytes);
    // Without this the frames of the seeding would stand ahead of the download's, and checks that
    // expect an empty log or an erase sequence at its start would fail.
    link.sim->ClearWireLog();
}

// ---- a download of a flash device, erase to read-back ----

struct FlashCase {
    const char* name;
    SimChip chip;
    Frames erase;           // the register frames of the erase, before the status polls
    Frames afterErase;      // SFR writes between erase and programming
    bool calibrationWrite;  // SFR 0x03 gets bit 0x40 before the erase
};

TEST(DSRDownload, ErasesProgramsAndReadsBackEachFlashDevice) {
    const FlashCase cases[] = {
        {"calibrated", kCalibrated, EraseFrames({}, {}), {{0x37, 0xA7, 1, 0x01}}, true},
        {"page switched", kPageSwitched, EraseFrames({{0x38, 0xA7}, {0x3A, 0x01}}, {{0x38, 0xA7}, {0x3A, 0x00}}),
         {{0x37, 0xA7, 1, 0x01}}, false},
        {"page switch only", kPageSwitchedOnly,
         EraseFrames({{0x38, 0xA7}, {0x3A, 0x01}}, {{0x38, 0xA7}, {0x3A, 0x00}}), {}, false},
    };
    // One record longer than the 60 data bytes of a program frame and one that fits into a single
    // frame.
    const Bytes record = Pattern(100, 0x11), small = Pattern(5, 0x80);
    for (const FlashCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimConnection link(c.chip);
        Seed(link, 0x5000, {0x00, 0x12});  // old content that the erase must clear
        // Programming can only clear bits, so over these zeros the record can read back correctly
        // only if the erase came first.
        Seed(link, 0x1000, Bytes(100, 0x00));
        // The higher address comes first on purpose: the frames expected below follow the order of
        // the file, not of the addresses.
        TempHex hex(HexRecord(0x1000, record) + HexRecord(0x0000, small) + kEndRecord);

        // The last argument selects the interface: 1 for the C2 chips, 0 in the test with the JTAG
        // part.
        ASSERT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), c.chip.hardwareId, c.chip.derivativeId, 1), 0);
        EXPECT_EQ(Connected(), 0);
        EXPECT_EQ(link.sim->ReadCode(0x1000, 100), record);
        EXPECT_EQ(link.sim->ReadCode(0x0000, 5), small);
        EXPECT_EQ(link.sim->ReadCode(0x5000, 2), (Bytes{0xFF, 0xFF}));

        const Frames frames = link.HostFrames();
        Frames regs = RegisterFrames(frames);
        // Guards the iterator arithmetic below, which would run past the end of a shorter log.
        ASSERT_GE(regs.size(), c.erase.size());
        EXPECT_EQ(Frames(regs.begin(), regs.begin() + static_cast<ptrdiff_t>(c.erase.size())), c.erase);
        // Busy polls until the erase is done, then the final status read.
        Frames polls(regs.begin() + static_cast<ptrdiff_t>(c.erase.size()), regs.end());
        // At least one poll and the final read. The exact number of polls is left open, but
        // nothing except 0x39 may follow in the register traffic for the rest of the download.
        EXPECT_GE(polls.size(), 2u);
        EXPECT_EQ(polls, Frames(polls.size(), Bytes{0x39}));

        const ptrdiff_t eraseCmd = IndexOf(frames, {0x3A, 0xAD});
        const ptrdiff_t firstProgram = IndexOf(frames, ProgramFrame(0x1000, Bytes(record.begin(), record.begin() + 60)));
        // This must be established first: with -1 for a missing erase, the next comparison would
        // hold for any program frame that was found.
        ASSERT_GE(eraseCmd, 0);
        ASSERT_GT(firstProgram, eraseCmd);
        // Each write has to lie strictly between the erase command and the first program frame.
        // The chip without a page write has an empty list, so the loop does nothing for it.
        for (const Bytes& sfr : c.afterErase) {
            const ptrdiff_t at = IndexOf(frames, sfr);
            EXPECT_GT(at, eraseCmd);
            EXPECT_LT(at, firstProgram);
        }
        const bool calibration = std::any_of(frames.begin(), frames.end(), [](const Bytes& f) {
            // Only bit 0x40 of the written value counts; the other bits may be anything. The size
            // is tested first so that shorter frames are not indexed beyond their end.
            return f.size() == 4 && f[0] == 0x37 && f[1] == 0x03 && (f[3] & 0x40);
        });
        EXPECT_EQ(calibration, c.calibrationWrite);

        // 100 bytes: frames of 60 and 40 at the record's address and 60 further on, each read back.
        const Frames programming(frames.begin() + firstProgram, frames.end());
        // 60 is 0x3C, so the second part of the record starts at 0x103C. Each program frame is
        // followed directly by its own read-back, unlike on the one-time-programmable part.
        const Frames expected{ProgramFrame(0x1000, Bytes(record.begin(), record.begin() + 60)), ReadBackFrame(0x1000, 60),
                              ProgramFrame(0x103C, Bytes(record.begin() + 60, record.end())), ReadBackFrame(0x103C, 40),
                              ProgramFrame(0x0000, small), ReadBackFrame(0x0000, 5)};
        ASSERT_GE(programming.size(), expected.size());
        // The 6 is the number of expected frames and has to change together with that list.
        EXPECT_EQ(Frames(programming.begin(), programming.begin() + 6), expected);
    }
}

TEST(DSRDownload, OneTimeProgrammablePartIsNotErasedAndVerifiedInASecondPass) {
    SimConnection link(kOneTime);
    Seed(link, 0x3000, {0x5A});  // no erase: stays
    const Bytes record = Pattern(70, 0x21);
    TempHex hex(HexRecord(0x1000, record) + kEndRecord);

    ASSERT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 16, 0x85, 1), 0);
    EXPECT_EQ(link.sim->ReadCode(0x1000, 70), record);
    EXPECT_EQ(link.sim->ReadCode(0x3000, 1), (Bytes{0x5A}));

    const Frames frames = link.HostFrames();
    EXPECT_EQ(IndexOf(frames, {0x3A, 0xAD}), -1);
    const Frames tail(frames.begin() + IndexOf(frames, {0x37, 0x02, 1, 0x04}), frames.end());
    // Programming is enclosed by writes to SFR 0xDF: 0x40 and 0x58 before, 0x40 and 0x00 after.
    // Both program frames come first, and only then the two read-backs; 70 bytes split into 60 and
    // 10.
    const Frames expected{{0x37, 0x02, 1, 0x04},
                          {0x37, 0xDF, 1, 0x40},
                          {0x37, 0xDF, 1, 0x58},
                          ProgramFrame(0x1000, Bytes(record.begin(), record.begin() + 60)),
                          ProgramFrame(0x103C, Bytes(record.begin() + 60, record.end())),
                          {0x37, 0xDF, 1, 0x40},
                          {0x37, 0xDF, 1, 0x00},
                          ReadBackFrame(0x1000, 60),
                          ReadBackFrame(0x103C, 10)};
    ASSERT_GE(tail.size(), expected.size());
    EXPECT_EQ(Frames(tail.begin(), tail.begin() + static_cast<ptrdiff_t>(expected.size())), expected);
}

TEST(DSRDownload, OneTimeProgrammablePartReportsADifferenceOfItsVerificationPass) {
    SimConnection link(kOneTime);
    Seed(link, 0x1001, {0x00});  // a programmed OTP byte cannot take the image's value
    const Bytes record = Pattern(4, 0x41);
    // The second record is there only to show that the verification pass does not reach it.
    TempHex hex(HexRecord(0x1000, record) + HexRecord(0x2000, {0x01}) + kEndRecord);

    testing::internal::CaptureStderr();
    EXPECT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 16, 0x85, 1), 102);
    const std::string err = testing::internal::GetCapturedStderr();
    char want[96];
    // The image byte at 0x1001 is 0x41 + 3 = 0x44, while the chip still holds 0x00; the message
    // must name the address of the byte itself, not that of its record.
    std::snprintf(want, sizeof want, "Flash verify failed at address 1001, read:00, expected:%02X", record[1]);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    // The pass ends with the record that differed.
    EXPECT_FALSE(conntest::Contains(link.HostFrames(), ReadBackFrame(0x2000, 1)));
    EXPECT_EQ(Connected(), 0);
}

TEST(DSRDownload, ReadBackDifferenceFinishesItsRecordAndEndsTheDownload) {
    SimConnection link(kCalibrated);
    const Bytes second = [] {
        Bytes b = Pattern(100, 0x30);
        b[0] = 0xFF;  // programmed to 0x00 by the record before: flash cannot set bits back
        return b;
    }();
    // Three steps: the first record clears 0x1000 after the erase, the second wants 0xFF there and
    // so must differ, and the third shows whether the download goes on.
    TempHex hex(HexRecord(0x1000, {0x00}) + HexRecord(0x1000, second) + HexRecord(0x2000, {0x01, 0x02}) + kEndRecord);

    testing::internal::CaptureStderr();
    EXPECT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 12, 0x67, 1), 102);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "Flash verify failed at address"), 1u) << err;
    EXPECT_NE(err.find("Flash verify failed at address 1000, read:00, expected:FF"), std::string::npos) << err;

    const Frames frames = link.HostFrames();
    // The difference lies in the first 60 bytes, yet the remaining 40 of the same record are still
    // programmed.
    EXPECT_TRUE(conntest::Contains(frames, ProgramFrame(0x103C, Bytes(second.begin() + 60, second.end()))));
    EXPECT_FALSE(conntest::Contains(frames, ReadBackFrame(0x103C, 40)));  // comparing stopped with this record
    // One frame for the first record, two for the second (60 + 40), none for the third.
    EXPECT_TRUE(WithCommand(frames, 0x33).size() == 3u);
    EXPECT_EQ(link.sim->ReadCode(0x2000, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Connected(), 0);
}

TEST(DSRDownload, TransferFailureIsReportedAndTheRestStillProgrammed) {
    SimConnection link(kCalibrated);
    const Bytes first = Pattern(8, 0x50), second = Pattern(8, 0x60);
    TempHex hex(HexRecord(0x1000, first) + HexRecord(0x2000, second) + kEndRecord);
    // The fault hits the read-back command, so the first record is sent but its comparison gets no
    // answer. Unlike a difference in the data, this does not stop the records that follow.
    link.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x32, 1});

    testing::internal::CaptureStderr();
    const QLON8051_STATUS status = DownloadDSR(SimConnection::kSerial, hex.path(), 12, 0x67, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("Error receiving characters!"), std::string::npos) << err;
    EXPECT_EQ(link.sim->ReadCode(0x2000, 8), second);
    EXPECT_EQ(Connected(), 0);
}

// ---- erase failures ----

TEST(DSRDownload, EraseThatStaysBusyFailsInBoundedTimeAndProgramsNothing) {
    SimConnection link(kCalibrated);
    TempHex hex(HexRecord(0x1000, {0x01}) + kEndRecord);
    // The busy bit never falls, so the download itself has to give up polling; a loop without a
    // limit would hang the test here.
    link.sim->InjectFault({qlonsim::FaultKind::EndlessBusy});
    testing::internal::CaptureStderr();
    EXPECT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 12, 0x67, 1), 100);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("C2 MassErase Error!"), std::string::npos);
    EXPECT_TRUE(WithCommand(link.HostFrames(), 0x33).empty());
    EXPECT_EQ(Connected(), 0);
    // A failed erase must also release the port, not merely report the failure.
    EXPECT_FALSE(link.PortOpen());
}

TEST(DSRDownload, FailingEraseStepIsReportedAndDisconnects) {
    SimConnection link(kCalibrated);
    Seed(link, 0x1000, {0x00});
    TempHex hex(HexRecord(0x1000, {0x01}) + kEndRecord);
    // 0x3A is the data register write, which the erase sequence uses for its setup, its keys and
    // the erase command itself.
    link.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x3A, 1});
    testing::internal::CaptureStderr();
    EXPECT_NE(DownloadDSR(SimConnection::kSerial, hex.path(), 12, 0x67, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("C2 MassErase Error!"), std::string::npos);
    EXPECT_TRUE(WithCommand(link.HostFrames(), 0x33).empty());
    // The seeded 0x00 is still there; after an erase the byte would read 0xFF.
    EXPECT_EQ(link.sim->ReadCode(0x1000, 1), (Bytes{0x00}));
    EXPECT_EQ(Connected(), 0);
}

// ---- what is refused before the adapter is touched ----

struct RefusedFile {
    const char* name;
    std::string text;
    const char* message;
};

TEST(DSRDownload, DamagedImageIsRefusedBeforeTheChipIsTouched) {
    const std::string good = HexRecord(0x1000, Pattern(16, 1));
    const std::string badChecksum = [&] {
        std::string t = good;
        // The text ends in a line feed, so the second character from the end is the low checksum
        // digit. It is swapped for a different digit, which leaves the record well formed except
        // for its sum.
        t[t.size() - 2] = t[t.size() - 2] == '0' ? '1' : '0';
        return t;
    }();
    // Several rows sit just past a limit: 129 data bytes against 128, and 17 bytes from 0xFFF0,
    // whose last one would land on 0x10000. The row with the G replaces the nine-character header
    // of the good record, so a single digit is wrong.
    const RefusedFile cases[] = {
        {"line without record mark", good + "xy" + good + kEndRecord, "Record Marker not found!"},
        {"no end-of-file record", good, "File Read Failure at address 1000H"},
        {"record cut short", good + ":10200000", "File Read Failure"},
        {"more than 128 data bytes", HexRecord(0x2000, Pattern(129, 0)) + kEndRecord, "more than 128 data bytes"},
        {"runs past FFFF", HexRecord(0xFFF0, Pattern(17, 0)) + kEndRecord, "runs past address FFFFH"},
        {"checksum", badChecksum + kEndRecord, "Checksum error"},
        {"not hexadecimal", ":1010G000" + good.substr(9) + kEndRecord, "Invalid hexadecimal"},
        {"extended linear address", HexRecord(0, {0x00, 0x01}, 4) + good + kEndRecord, "beyond FFFFH"},
        {"extended segment address", HexRecord(0, {0x10, 0x00}, 2) + good + kEndRecord, "beyond FFFFH"},
    };
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.name);
        SimConnection link(kCalibrated);
        Seed(link, 0x1000, {0x00, 0x12});
        TempHex hex(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 12, 0x67, 1), 146);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Some rows have a good record ahead of the damage, so an empty log shows that the file is
        // checked as a whole before anything is sent.
        EXPECT_TRUE(link.HostFrames().empty());
        EXPECT_EQ(link.sim->ReadCode(0x1000, 2), (Bytes{0x00, 0x12}));
        EXPECT_EQ(Connected(), 0);
    }
}

// The row with both an unknown device and a missing file fixes the order of those two checks: it
// must give 64 for the device, not 145 for the file.
TEST(DSRDownload, ExportRefusesBadArgumentsAndFilesInOrder) {
    SimConnection link(kCalibrated);
    TempHex hex(HexRecord(0x1000, {0x01}) + kEndRecord);
    TempHex notHex("not a hex file\n");
    std::string missing = (fs::temp_directory_path() / "qlon-dsr-no-such-file.hex").string();
    std::string directory = fs::temp_directory_path().string();
    struct Case {
        const char* name;
        const char* serial;
        char* file;
        WORD hardwareId;
        int protocol;
        QLON8051_STATUS status;
        const char* message;
    } cases[] = {
        {"null serial", nullptr, hex.path(), 12, 1, 48, ""},
        {"null file", SimConnection::kSerial, nullptr, 12, 1, 48, ""},
        {"interface 2", SimConnection::kSerial, hex.path(), 12, 2, 48, ""},
        {"interface -1", SimConnection::kSerial, hex.path(), 12, -1, 48, ""},
        {"unknown device", SimConnection::kSerial, hex.path(), 200, 1, 64, "Un-Identified Family/Device Selection:C8,67!"},
        {"unknown device before file", SimConnection::kSerial, missing.data(), 200, 1, 64, "Un-Identified"},
        {"missing file", SimConnection::kSerial, missing.data(), 12, 1, 145, "File not found.\r\nDownload aborted."},
        {"directory", SimConnection::kSerial, directory.data(), 12, 1, 147, "is not a regular file.\r\nDownload aborted."},
        {"not hex", SimConnection::kSerial, notHex.path(), 12, 1, 50, "File is not correct hex format!"},
        {"unknown adapter", "NOSUCHSN", hex.path(), 12, 1, 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The derivative is the same for all rows, which is why the message for hardware id 200
        // (0xC8) reads C8,67.
        EXPECT_EQ(DownloadDSR(c.serial, c.file, c.hardwareId, 0x67, c.protocol), c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_TRUE(link.HostFrames().empty());
        EXPECT_EQ(Connected(), 0);
    }
}

// ---- devices the download leaves alone; the adapter selected earlier ----

TEST(DSRDownload, JtagOnlyDeviceConnectsAndProgramsNothing) {
    SimConnection link(conntest::kPlainJtag);
    Seed(link, 0x1000, {0x00});
    TempHex hex(HexRecord(0x1000, {0x01}) + kEndRecord);
    // Status 0 does not mean that the image was written: for this device the call succeeds
    // although no program frame is sent and the old byte stays.
    EXPECT_EQ(DownloadDSR(SimConnection::kSerial, hex.path(), 5, 0x00, 0), 0);
    EXPECT_FALSE(link.HostFrames().empty());  // the adapter-only connection ran
    EXPECT_TRUE(WithCommand(link.HostFrames(), 0x33).empty());
    EXPECT_EQ(link.sim->ReadCode(0x1000, 1), (Bytes{0x00}));
    EXPECT_EQ(Connected(), 0);
}

TEST(DSRDownload, EmptySerialUsesTheAdapterSelectedEarlier) {
    SimConnection link(kCalibrated);
    ASSERT_EQ(SetUSBDevice(SimConnection::kSerial), 0);
    const Bytes record = Pattern(3, 7);
    // An extended linear address record is accepted as long as its upper half is 0; the refused
    // one in the damaged images carries 1. Its checksum is 0x100 - (02 + 04) = FA.
    TempHex hex(":020000040000FA\n" + HexRecord(0x0100, record) + ":00000001FF");  // no line end at the end
    EXPECT_EQ(DownloadDSR("", hex.path(), 12, 0x67, 1), 0);
    EXPECT_EQ(link.sim->ReadCode(0x0100, 3), record);
}

// ---- devices without debug firmware ----

TEST(NoDSR, SfrAccessGoesStraightToTheC2SfrCommands) {
    SimConnection link(kCalibrated);
    link.ConnectQuietly();
    EXPECT_EQ(NoDSR_SetSFRregister(0xE6, 0x5A), 0);
    BYTE value = 0;
    EXPECT_EQ(NoDSR_GetSFRregister(0xE6, &value), 0);
    EXPECT_EQ(value, 0x5A);
    // Looks the value up in the simulated chip's current SFR page, so the read above cannot pass
    // merely by echoing what was written.
    EXPECT_EQ(link.sim->Sfr(link.sim->SfrPage(), 0xE6), 0x5A);
    // No page switch around them: exactly the two frames.
    EXPECT_EQ(link.HostFrames(), (Frames{{0x37, 0xE6, 1, 0x5A}, {0x36, 0xE6, 1}}));
    // The null pointer is refused before anything is sent: the frame count stays at 2.
    EXPECT_EQ(NoDSR_GetSFRregister(0xE6, nullptr), 48);
    EXPECT_EQ(link.HostFrames().size(), 2u);
}

TEST(NoDSR, SendByteCommandSendsOneByteAndTurnsItsAcknowledgeIntoAStatus) {
    SimConnection link(kCalibrated);
    link.ConnectQuietly();
    // The chip must start out halted, otherwise the go command below would change nothing visible.
    ASSERT_TRUE(link.sim->Halted());
    EXPECT_EQ(SendByteCommand(0x24), 0);  // go
    EXPECT_FALSE(link.sim->Halted());
    EXPECT_EQ(SendByteCommand(0x25), 0);  // halt
    EXPECT_TRUE(link.sim->Halted());
    EXPECT_EQ(link.HostFrames(), (Frames{{0x24}, {0x25}}));
    // The scripted acknowledge 0x02 for command 0x26 has to come back as status 53, so the
    // acknowledge is translated and not returned as it is.
    link.sim->InjectFault({qlonsim::FaultKind::Ack, 0x26, 1, 0x02});
    EXPECT_EQ(SendByteCommand(0x26), 53);
}

TEST(NoDSR, WithoutAnOpenAdapterTheyFailWithoutSendingAnything) {
    // The link is never connected here. The exact status is left open; what counts is that each
    // call fails and that none of them opens the port.
    SimConnection link(kCalibrated);
    BYTE value = 0;
    EXPECT_NE(NoDSR_GetSFRregister(0xE6, &value), 0);
    EXPECT_NE(NoDSR_SetSFRregister(0xE6, 1), 0);
    EXPECT_NE(SendByteCommand(0x24), 0);
    EXPECT_FALSE(link.PortOpen());
}

}  // namespace
