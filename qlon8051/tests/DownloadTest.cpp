// Object-file downloads through the Download and VerifyFlashDownload exports,
// end to end onto simulated chips: SDCC's hex and OMF-51 files against their
// hex image byte for byte, addressing records, damaged files, cancels, the
// lock, the scratch pad and the partial last block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceConfig.h"
#include "ObjFileFixtures.h"
#include "ProgressRecorder.h"
#include "QLON8051.h"
#include "QlonExamples.h"
#include "SimConnection.h"
#include "hexfile.h"

namespace {

using conntest::SimConnection;
using objtest::HexLine;
using objtest::TempDir;
using Bytes = std::vector<uint8_t>;
using qlontest::Progress;
using qlontest::Record;


// The defaults are a plain download: erase first, code memory, no bank, no lock. Bank -1 means no
// bank, while 0 and 4 are refused; erase 2 and scratch -1 are refused as well.
struct Options {
    int erase = 1;
    int scratch = 0;
    int bank = -1;
    int lock = 0;
    BOOL persist = 1;
    Progress* progress = nullptr;
};

// The export takes a mutable char pointer, so the path is copied into a local string that lives
// until the call returns. The callback is passed only together with a recorder, since Record needs
// one to write to.
QLON8051_STATUS DownloadPath(const std::string& path, const Options& o = {}) {
    std::string file = path;
    return Download(file.data(), o.progress ? Record : nullptr, o.progress, o.erase, o.scratch, o.bank, o.lock,
                    o.persist, 0);
}

QLON8051_STATUS VerifyPath(const std::string& path, int bank = -1) {
    std::string file = path;
    return VerifyFlashDownload(file.data(), bank);
}

// What a hex file puts into an erased 128 KiB code image.
Bytes HexImage(const std::string& path) {
    // The image comes from the library's own hex reader, without a bank. An OMF-51 download is
    // thus measured against the same program read through another format.
    CHexFile hex;
    ContentTable table;
    // This is EXPECT and not ASSERT because a fatal assertion needs a function that returns void.
    EXPECT_EQ(hex.PrepareDownLoad(path, objtest::CodeBounds(), 0, CHexFile::kNoBank, table), 0) << path;
    return objtest::ImageOf(table);
}

// 13 is odd, so 256 neighbouring bytes all differ, and i >> 8 moves each further 256 bytes on by
// one, so data written to the wrong page is noticed. With seed 3, byte 0 is 3, byte 1 is 16 and
// byte 256 is 4.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

// Call this only after Connect, which describes the chip in the record. The address is also the
// number of bytes below the reserved area, and the tests use it as a length.
DWORD ReserveStart(SimConnection& c) { return c.frame().m_pMCU->dwReserveStart; }

// Puts old code below the reserved area, the lock bytes left unlocked.
Bytes PutOldCode(SimConnection& c, uint8_t seed) {
    Bytes old = Pattern(ReserveStart(c), seed);
    // The pattern would put arbitrary values into the lock bytes, and anything but 0xFF there
    // could make the chip count as locked before the test begins.
    old[c.frame().m_pMCU->dwReadLock] = 0xFF;
    old[c.frame().m_pMCU->dwWriteLock] = 0xFF;
    c.sim->WriteCode(0, old);
    return old;
}

bool NoBlockMarked(SimConnection& c) {
    const auto& map = c.frame().m_FlashBlockModified;
    return std::all_of(std::begin(map), std::end(map), [](BYTE flag) { return flag == 0; });
}

// The last line gets its line end too. That matters, because an end record without one is refused
// with 146.
std::string Lines(std::initializer_list<std::string> lines, const std::string& eol = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

const std::string kEnd = HexLine(0x01, 0, {});

// The hex twin is needed even when an OMF-51 file is downloaded, because VerifyFlashDownload
// refuses OMF-51 with 145.
struct ExampleCase {
    const char* name;
    conntest::SimChip chip;
    const char* file;  // what is downloaded
    const char* hex;   // the same program as hex: the expected image and the verification
};

class DownloadExample : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(DownloadExample, FlashEqualsTheHexImageAndVerifies) {
    const ExampleCase& ex = GetParam();
    SimConnection c(ex.chip);
    ASSERT_EQ(c.Connect(), 0);
    const DWORD end = ReserveStart(c);
    c.sim->WriteCode(0, Bytes(end, 0x5A));  // old code everywhere: the full erase must clear it

    Progress progress;
    Options o;
    o.progress = &progress;
    ASSERT_EQ(DownloadPath(ex.file, o), 0);
    const Bytes image = HexImage(ex.hex);
    EXPECT_EQ(c.sim->ReadCode(0, end), Bytes(image.begin(), image.begin() + end));
    EXPECT_TRUE(NoBlockMarked(c));

    ASSERT_GE(progress.values.size(), 3u);
    EXPECT_EQ(progress.values[0], 0);
    EXPECT_EQ(progress.values[1], 25);
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    // The block loop stops short of 100; the finished download reports it.
    EXPECT_LT(progress.values[progress.values.size() - 2], 100);
    EXPECT_EQ(progress.values.back(), 100);

    EXPECT_EQ(VerifyPath(ex.hex), 0);
    // One byte of the program changed on the chip is found.
    const auto first = std::find_if(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; });
    const DWORD at = static_cast<DWORD>(first - image.begin()) + 3;
    c.sim->WriteCode(at, {static_cast<uint8_t>(~image[at])});
    EXPECT_EQ(VerifyPath(ex.hex), 102);
}

// The last argument names each test after its case. GoogleTest wants these names unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sdcc, DownloadExample,
    ::testing::Values(ExampleCase{"CounterHexC2", conntest::kPagedC2, qlonexamples::kCounterHex, qlonexamples::kCounterHex},
                      ExampleCase{"CounterOmfC2", conntest::kPagedC2, qlonexamples::kCounterOmf, qlonexamples::kCounterHex},
                      ExampleCase{"SortOmfC2", conntest::kPagedC2, qlonexamples::kSortOmf, qlonexamples::kSortHex},
                      ExampleCase{"SortHexJtag", conntest::kPlainJtag, qlonexamples::kSortHex, qlonexamples::kSortHex},
                      ExampleCase{"CounterOmfJtag", conntest::kPlainJtag, qlonexamples::kCounterOmf,
                                  qlonexamples::kCounterHex},
                      ExampleCase{"BankedHexC2", conntest::kBankedC2, qlonexamples::kBankedHex, qlonexamples::kBankedHex},
                      ExampleCase{"BankedHexJtag", conntest::kBankedJtag, qlonexamples::kBankedHex,
                                  qlonexamples::kBankedHex}),
    [](const ::testing::TestParamInfo<ExampleCase>& row) { return std::string(row.param.name); });

// Addressing records and line ends on a 128 KiB part: where the bytes land.
TEST(DownloadAddressing, RecordsPutTheBytesWhereTheyBelong) {
    struct Case {
        const char* name;
        std::string text;
        int bank;
        DWORD address;
        uint8_t value;
    };
    // The first two rows trace as 0x1000 * 16 + 0x0010 = 0x10010. In the bank rows the window at
    // 0x8000 is moved to bank * 0x8000: for bank 3, 0x8100 becomes 0x18000 + 0x100 = 0x18100.
    const Case cases[] = {
        {"segment LF", ":020000021000EC\n:01001000AA45\n" + kEnd + "\n", -1, 0x10010, 0xAA},
        {"segment CRLF", ":020000021000EC\r\n:01001000AA45\r\n" + kEnd + "\r\n", -1, 0x10010, 0xAA},
        // 0x1001 * 16 + 0x10, which an OR of the two would put at 0x10010.
        {"segment adds", Lines({HexLine(0x02, 0, {0x10, 0x01}), HexLine(0x00, 0x0010, {0xBB}), kEnd}), -1, 0x10020,
         0xBB},
        {"linear", Lines({HexLine(0x04, 0, {0x00, 0x01}), HexLine(0x00, 0x2345, {0xCC}), kEnd}), -1, 0x12345, 0xCC},
        {"bank 3 window", Lines({HexLine(0x00, 0x8100, {0xDD}), kEnd}), 3, 0x18100, 0xDD},
        {"bank 2 window", Lines({HexLine(0x00, 0x8100, {0xEE}), kEnd}), 2, 0x10100, 0xEE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        SimConnection c(conntest::kBankedC2);
        ASSERT_EQ(c.Connect(), 0);
        Options o;
        // Without an erase, whatever else the flash holds was there before. The simulated chip
        // starts out blank, so the expected image is 0xFF except for one byte.
        o.erase = 0;
        o.bank = k.bank;
        ASSERT_EQ(DownloadPath(dir.Write("f.hex", k.text), o), 0);
        Bytes expected(ReserveStart(c), 0xFF);
        expected[k.address] = k.value;
        EXPECT_EQ(c.sim->ReadCode(0, expected.size()), expected);
        // The verification needs the same bank as the download, or it would look for the byte at
        // its plain address 0x8100.
        EXPECT_EQ(VerifyPath(dir.Path("f.hex"), k.bank), 0);
    }
}

// Nothing of a file that fails to load reaches the chip, however far the
// reader got: the flash keeps its old code and no block waits to be programmed.
TEST(DownloadRefusal, ADamagedFileErasesNothing) {
    // A valid record goes first in many of the files, so the reader has already accepted data when
    // it meets the damage.
    const std::string good = HexLine(0x00, 0x0000, Bytes(16, 0x11));
    std::string badChecksum = HexLine(0x00, 0x0100, {0x22, 0x33});
    // The last digit is replaced by another valid digit, so the sum is wrong while the line stays
    // well formed.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string badDigit = HexLine(0x00, 0x0100, {0x22, 0x33});
    // Index 9 is the first data digit: the colon is at 0, the length at 1 and 2, the address at 3
    // to 6 and the record type at 7 and 8.
    badDigit[9] = 'G';
    Bytes omf = objtest::ReadBytes(qlonexamples::kCounterOmf);
    omf.resize(omf.size() / 2);
    struct Case {
        const char* name;
        std::string text;
        QLON8051_STATUS status;
    };
    // The status tells how far the reading got: 145 if no format was recognised, 146 if a
    // recognised file is damaged or incomplete, and 48 if its records are sound but an address may
    // not be written.
    const Case cases[] = {
        {"bad checksum", Lines({good, badChecksum, kEnd}), 146},
        {"bad hex digit", Lines({good, badDigit, kEnd}), 146},
        {"end record without line end", good + "\n" + kEnd, 146},
        {"two stray characters before a marker", good + "\n\r\r" + kEnd + "\n", 146},
        {"no end record", Lines({good}), 146},
        {"beyond the code size", Lines({good, HexLine(0x00, 0x8000, {0x44}), kEnd}), 48},
        {"into the reserved area", Lines({good, HexLine(0x00, 0x7E10, {0x44}), kEnd}), 48},
        {"truncated OMF-51", std::string(omf.begin(), omf.end()), 146},
        {"OMF-51 without content", [] {
             const Bytes f = objtest::Concat({objtest::Omf51ModuleHeader(), objtest::Omf51ModuleEnd()});
             return std::string(f.begin(), f.end());
         }(), 146},
        {"two stray characters before the first marker", "\r\r" + Lines({good, kEnd}), 145},
        {"no known format", "just some text\n", 145},
        {"empty file", "", 145},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        SimConnection c(conntest::kPagedC2);
        ASSERT_EQ(c.Connect(), 0);
        const Bytes old = PutOldCode(c, 3);
        Options o;
        // The lock is asked for so that a refusal has something to hold back. The lock bytes are
        // part of the old code compared below, so a lock set after the failure would show.
        o.lock = 1;
        EXPECT_EQ(DownloadPath(dir.Write("f.obj", k.text), o), k.status);
        EXPECT_EQ(c.sim->ReadCode(0, old.size()), old);
        EXPECT_TRUE(NoBlockMarked(c));
        EXPECT_FALSE(c.frame().m_bCodeisDownloaded);
    }
}

// Paths that name no plain file are refused before anything opens them: a
// FIFO without a writer would hold the open forever, a device never ends. A
// file of no known format says so. Nothing is erased for either.
TEST(DownloadRefusal, NoPlainFileOrAnUnknownFormatIsRefusedWithItsOwnText) {
    TempDir dir;
    const std::string fifo = dir.Path("pipe.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        QLON8051_STATUS status;
        const char* diagnostic;
        std::string text;
    };
    const std::string unknown = "Invalid file path: the file is of no known format: neither Intel hex nor OMF-51 nor OMF2.";
    const Case cases[] = {
        {fifo, 147, "is not a regular file.\r\nDownload aborted.", "The path does not name a regular file."},
        {dir.Path(""), 147, "is not a regular file.", "The path does not name a regular file."},
        {"/dev/zero", 147, "'/dev/zero' is not a regular file.", "The path does not name a regular file."},
        {"/dev/urandom", 147, "'/dev/urandom' is not a regular file.", "The path does not name a regular file."},
        {dir.Path("none.hex"), 145, "File not found.\r\nDownload aborted.",
         "Invalid file path: '" + dir.Path("none.hex") + "' cannot be opened: No such file or directory."},
        {dir.Write("notes.txt", "not an object file\n"), 145, "File entered is not a known format.\r\nDownload aborted.",
         unknown},
        // A plain program image begins with a long jump, 02: the type byte of
        // an object module's header, yet no record of one.
        {qlonexamples::kCounterBin, 145, "File entered is not a known format.\r\nDownload aborted.", unknown},
    };
    SimConnection c(conntest::kPagedC2);
    ASSERT_EQ(c.Connect(), 0);
    const Bytes old = PutOldCode(c, 4);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        c.sim->ClearWireLog();
        testing::internal::CaptureStderr();
        EXPECT_EQ(DownloadPath(k.path), k.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.diagnostic), std::string::npos) << err;
        EXPECT_EQ(GetErrorMsg(k.status), k.text);
        EXPECT_TRUE(c.HostFrames().empty()) << "the target was touched";
        EXPECT_EQ(VerifyPath(k.path), k.status);
    }
    EXPECT_EQ(c.sim->ReadCode(0, old.size()), old);
}

// Bytes no block program reaches (the top of the code space of these parts)
// are refused before anything is erased, by a memory write, a download and a
// verification alike: taken, they would be reported programmed and verified
// while the chip kept its old bytes.
TEST(DownloadRefusal, BytesNoBlockProgramReachesAreRefusedBeforeAnyErase) {
    for (const conntest::SimChip& chip : {conntest::SimChip{"C2", 57, 0x01}, conntest::SimChip{"C2", 50, 0x01}}) {
        SCOPED_TRACE(chip.hardwareId);
        TempDir dir;
        SimConnection c(chip);
        ASSERT_EQ(c.Connect(), 0);
        const Bytes old = PutOldCode(c, 6);
        const std::string hex = dir.Write("top.hex", Lines({HexLine(0x00, 0x0100, {1, 2}), HexLine(0x00, 0xFFC0, {0x33}), kEnd}));
        BYTE byte = 0x44;
        EXPECT_EQ(SetCodeMemory(&byte, 0xFFC0, 1), 48);
        testing::internal::CaptureStderr();
        EXPECT_EQ(DownloadPath(hex), 48);  // with the full erase asked for
        EXPECT_EQ(VerifyPath(hex), 48);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.sim->ReadCode(0, old.size()), old);
        EXPECT_TRUE(NoBlockMarked(c));
    }
}

// Read-locked flash over JTAG reads as zeros: the library says it is locked,
// and a verification of what the chip does hold says so too, not that the
// flash differs.
TEST(DownloadRefusal, ReadLockedFlashOverJtagIsLockedNotWrongOrZero) {
    TempDir dir;
    SimConnection c(conntest::kPlainJtag);
    ASSERT_EQ(c.Connect(), 0);
    const Bytes code = Pattern(0x200, 2);
    const std::string hex = dir.Write("code.hex", Lines({HexLine(0x00, 0x0000, Bytes(code.begin(), code.begin() + 16)), kEnd}));
    ASSERT_EQ(DownloadPath(hex), 0);
    ASSERT_EQ(VerifyPath(hex), 0);
    ASSERT_EQ(LockFlash(), 0);
    bool locked = false;
    ASSERT_EQ(FlashLocked(locked), 0);
    ASSERT_TRUE(locked);
    BYTE buf[16];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetCodeMemory(buf, 0, sizeof buf), 96);
    EXPECT_EQ(VerifyPath(hex), 96);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(GetErrorMsg(96), "Flash is locked.");
}

// A chip CRC engine that never finishes compared nothing: the verification
// says it timed out, not that the flash is wrong.
TEST(DownloadVerify, AnEngineThatNeverFinishesIsATimeOutNotACrcFailure) {
    SimConnection c(conntest::kPagedC2);  // verified by the chip's CRC engine
    ASSERT_EQ(c.Connect(), 0);
    ASSERT_EQ(DownloadPath(qlonexamples::kCounterHex), 0);
    c.sim->InjectFault({qlonsim::FaultKind::EndlessBusy});
    testing::internal::CaptureStderr();
    EXPECT_EQ(VerifyPath(qlonexamples::kCounterHex), 105);
    testing::internal::GetCapturedStderr();
    c.sim->ClearFaults();
    EXPECT_EQ(VerifyPath(qlonexamples::kCounterHex), 0);
}

TEST(DownloadRefusal, AStoreThatFailsHalfWayLeavesNoBlockMarked) {
    SimConnection c(conntest::kPagedC2);
    ASSERT_EQ(c.Connect(), 0);
    // The first blocks load from the chip, then the cable goes.
    qlonsim::Fault pull;
    pull.kind = qlonsim::FaultKind::PullCable;
    pull.amount = 12;
    // The fault is injected after Connect, so that it strikes during the download.
    c.sim->InjectFault(pull);
    Options o;
    // With the erase off, the blocks are first read from the chip so that their old bytes can be
    // kept. That is the traffic the pulled cable interrupts.
    o.erase = 0;
    // Which status comes back depends on the transfer that failed, so the test asks only for a
    // failure.
    EXPECT_NE(DownloadPath(qlonexamples::kSortHex, o), 0);
    EXPECT_TRUE(NoBlockMarked(c));
    EXPECT_FALSE(c.frame().m_bCodeisDownloaded);
}

// A cancel wherever it comes gives 77, and the chip is not locked after it.
TEST(DownloadCancel, Gives77AndLocksNothing) {
    // cancelAt counts the progress reports from 0: 0 is the one at the start, 1 the one after the
    // erase, and higher numbers fall among the blocks.
    struct Case {
        const char* name;
        int erase;
        int cancelAt;
        bool erased;  // the chip was erased before the cancel
    };
    const Case cases[] = {
        {"at the start", 1, 0, false},
        {"after the erase", 1, 1, true},
        {"among the blocks after an erase", 1, 4, true},
        {"among the blocks without an erase", 0, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SimConnection c(conntest::kPagedC2);
        ASSERT_EQ(c.Connect(), 0);
        const Bytes old = PutOldCode(c, 9);
        Progress progress;
        progress.cancelAt = k.cancelAt;
        Options o;
        o.erase = k.erase;
        o.lock = 1;
        o.progress = &progress;
        EXPECT_EQ(DownloadPath(qlonexamples::kSortHex, o), 77);
        // No report may follow the one that cancelled, so a cancel at report 4 leaves exactly five
        // values.
        EXPECT_EQ(progress.values.size(), static_cast<size_t>(k.cancelAt + 1));
        // The flag starts out as true, so the false expected below must have been written by
        // FlashLocked.
        bool locked = true;
        ASSERT_EQ(FlashLocked(locked), 0);
        EXPECT_FALSE(locked);
        EXPECT_EQ(c.sim->ReadCode(c.frame().m_pMCU->dwReadLock, 1), Bytes{0xFF});
        // From the third report on, some blocks may already have been programmed, so the whole
        // flash can be predicted only for the two early cancels.
        if (k.cancelAt < 2) {
            EXPECT_EQ(c.sim->ReadCode(0, old.size()), k.erased ? Bytes(old.size(), 0xFF) : old);
        }
    }
}

TEST(DownloadLock, LocksTheFlashAfterAGoodDownload) {
    SimConnection c(conntest::kPagedC2);
    ASSERT_EQ(c.Connect(), 0);
    Options o;
    o.lock = 1;
    ASSERT_EQ(DownloadPath(qlonexamples::kCounterHex, o), 0);
    bool locked = false;
    ASSERT_EQ(FlashLocked(locked), 0);
    EXPECT_TRUE(locked);
    const Bytes image = HexImage(qlonexamples::kCounterHex);
    // Only the first 256 bytes are compared, because locking changes the lock bytes higher up and
    // the flash no longer equals the image there.
    EXPECT_EQ(c.sim->ReadCode(0, 0x100), Bytes(image.begin(), image.begin() + 0x100));
}

TEST(DownloadArguments, AreCheckedBeforeTheFileAndTheTarget) {
    TempDir dir;
    const std::string hex = dir.Write("f.hex", Lines({HexLine(0x00, 0, {1}), kEnd}));
    SimConnection c(conntest::kPagedC2);
    struct Case {
        const char* name;
        std::string file;
        Options options;
        QLON8051_STATUS disconnected;
        QLON8051_STATUS connected;
    };
    Options bank0, bank4, erase2, scratch2, plain;
    bank0.bank = 0;
    bank4.bank = 4;
    erase2.erase = 2;
    scratch2.scratch = -1;
    const Case cases[] = {
        {"bank 0", hex, bank0, 48, 48},
        {"bank 4", hex, bank4, 48, 48},
        {"erase 2", hex, erase2, 48, 48},
        {"scratch -1", hex, scratch2, 48, 48},
        {"missing file", dir.Path("none.hex"), plain, 112, 145},
        {"a directory", dir.Path(""), plain, 112, 147},
    };
    for (bool connected : {false, true}) {
        if (connected) {
            ASSERT_EQ(c.Connect(), 0);
        }
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (connected ? ", connected" : ", not connected"));
            EXPECT_EQ(DownloadPath(k.file, k.options), connected ? k.connected : k.disconnected);
        }
        EXPECT_EQ(Download(nullptr, nullptr, nullptr, 0, 0, -1, 0, 1, 0), 48);
        EXPECT_EQ(VerifyPath(hex, 0), 48);
        EXPECT_EQ(VerifyPath(dir.Path("none.hex")), connected ? 145 : 112);
        EXPECT_EQ(VerifyPath(qlonexamples::kCounterOmf), connected ? 145 : 112);
    }
}

TEST(DownloadScratchPad, WritesAHexFileIntoTheScratchPadOnly) {
    TempDir dir;
    SimConnection c(conntest::kBankedJtag);  // 256 bytes of scratch pad
    ASSERT_EQ(c.Connect(), 0);
    const Bytes code = Pattern(0x400, 5);
    c.sim->WriteCode(0, code);
    // The whole pad is read beforehand, so the comparison also proves that the bytes outside 0x40
    // to 0x5F were left alone.
    const Bytes before = c.sim->ReadScratch(0, 0x100);
    const Bytes data = Pattern(0x20, 7);
    Options o;
    o.scratch = 1;
    ASSERT_EQ(DownloadPath(dir.Write("s.hex", Lines({HexLine(0x00, 0x40, data), kEnd})), o), 0);
    Bytes expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x40);
    EXPECT_EQ(c.sim->ReadScratch(0, 0x100), expected);
    EXPECT_EQ(c.sim->ReadCode(0, code.size()), code);  // a scratch-pad download erases no code

    // Refused, the scratch pad as it was: an address beyond it, an OMF file.
    EXPECT_EQ(DownloadPath(dir.Write("big.hex", Lines({HexLine(0x00, 0xF0, Bytes(0x20, 1)), kEnd})), o), 48);
    EXPECT_EQ(DownloadPath(qlonexamples::kCounterOmf, o), 48);
    // The 32 bytes from 0xF0 would end at 0x10F, 16 bytes beyond the 256-byte pad. Not even the
    // half that fits may be written.
    EXPECT_EQ(c.sim->ReadScratch(0, 0x100), expected);
    EXPECT_EQ(c.sim->ReadCode(0, code.size()), code);
}

TEST(DownloadScratchPad, IsRefusedOnADeviceWithoutOne) {
    TempDir dir;
    SimConnection c(conntest::kPagedC2);
    ASSERT_EQ(c.Connect(), 0);
    const Bytes code = Pattern(0x400, 5);
    c.sim->WriteCode(0, code);
    Options o;
    o.scratch = 1;
    // The request must not fall back to code memory when there is no scratch pad. The comparison
    // below would show bytes 1 and 2 at address 0x10.
    EXPECT_EQ(DownloadPath(dir.Write("s.hex", Lines({HexLine(0x00, 0x10, {1, 2}), kEnd})), o), 48);
    EXPECT_EQ(c.sim->ReadCode(0, code.size()), code);
}

// The JTAG part's code space ends in a 128-byte block above the reserved area.
TEST(DownloadPartialBlock, IsProgrammedAndVerifiedLikeAnyOther) {
    TempDir dir;
    SimConnection c(conntest::kPlainJtag);
    ASSERT_EQ(c.Connect(), 0);
    // A code size of 0x8080, for example, leaves 0x80 bytes after its last full 0x200-byte block.
    // The test means nothing on a chip whose size divides evenly, so it stops here if the chip
    // definition changes.
    ASSERT_EQ(c.frame().m_pMCU->dwCodeSz % c.frame().m_pMCU->dwPageSize, 0x80u);
    const DWORD top = c.frame().m_pMCU->dwCodeSz - 0x80;
    const Bytes data = Pattern(0x40, 11);
    // The file also writes to an ordinary block at 0x0100, so full and partial blocks pass through
    // the same download. The linear address record sets the upper half to 0, which leaves top as
    // the plain address.
    const std::string hex = dir.Write("p.hex", Lines({HexLine(0x00, 0x0100, {1, 2, 3}),
                                                      HexLine(0x04, 0, {0x00, 0x00}), HexLine(0x00, top, data), kEnd}));
    ASSERT_EQ(DownloadPath(hex), 0);
    EXPECT_EQ(c.sim->ReadCode(top, data.size()), data);
    EXPECT_EQ(VerifyPath(hex), 0);
    // Offset 0x10 lies within the 0x40 bytes the file puts into the short block, so a verification
    // that stopped at the last full block would miss the change and return 0.
    c.sim->WriteCode(top + 0x10, {static_cast<uint8_t>(~data[0x10])});
    EXPECT_EQ(VerifyPath(hex), 102);
}

}  // namespace
