// The command protocol end to end against the simulated adapter: the frames
// on its wire log byte for byte, the chip state they leave, and each
// acknowledge and failure path through injected faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"
#include "qlonsim/SimTestApi.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

// These numbers are what m_nPXprotocol holds and what GetTargetInfo takes as its protocol
// argument.
constexpr int kC2 = 1;
constexpr int kJtag = 0;

// The values that SimLink writes into the simulated adapter's description file. The report length
// matters to tests that need an answer to spill into a second report.
struct SimChip {
    const char* interface;
    WORD hardwareId;
    BYTE derivativeId;
    unsigned reportLength = 64;
};

// One simulated adapter in a directory of its own, opened and connected the
// way a finished connect leaves the library, with the core halted.
class SimLink {
public:
    explicit SimLink(const SimChip& chip) {
        // The process id keeps test processes that run at the same time apart, and the counter
        // separates the links within one process, all of which use the serial SIMP1.
        dir_ = fs::temp_directory_path() / ("qlon-proto-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the frame looks for adapters. The derivative id is widened to int
        // because a byte would be written as a character.
        std::ofstream(dir_ / "SIMP1.json") << "{\"serial\": \"SIMP1\", \"kind\": \"debug-adapter\", \"interface\": \""
                                           << chip.interface << "\", \"hardwareId\": " << chip.hardwareId
                                           << ", \"derivativeId\": " << int{chip.derivativeId}
                                           << ", \"hardwareRev\": 3, \"derivativeRev\": 5"
                                           << ", \"reportLength\": " << chip.reportLength << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        // The frame keeps time by the link's own virtual clock, which lets the erase tests measure
        // waiting times exactly.
        options.clock = &clock;
        frame = std::make_unique<CMainFrame>(options);
        // Setup errors are thrown, because a fatal gtest assertion cannot be used in a
        // constructor. The port is opened only if the device was selected.
        if (frame->QLONHID_SetUSBDevice("SIMP1") != 0 || !frame->pCBoardIF->SetPortOpen(1))
            throw std::runtime_error("the simulated adapter did not open");
        // These three fields stand in for a real connect. The protocol has to be set before the
        // halt below, which chooses its command by it.
        frame->m_bConnectedState = 1;
        frame->m_nPXprotocol = std::string(chip.interface) == "C2" ? kC2 : kJtag;
        frame->m_usPartNumber = chip.hardwareId;
        auto control = qlonsim::FindOpenSimAdapter("SIMP1");
        if (!control) throw std::runtime_error("no test access to the simulated adapter");
        sim.emplace(*control);
        // Each protocol has its own way of halting the core. A failure here is recorded but does
        // not stop the constructor.
        if (frame->m_nPXprotocol == kC2)
            EXPECT_EQ(p().C2_Halt_Command(), 0);
        else
            EXPECT_EQ(p().SetState(1, 0), 0);
        // Drops the frames of the setup, so that a test finds only its own in the log. Fault
        // counters are another matter: the reports sent so far still count for a pulled cable.
        sim->ClearWireLog();
    }
    ~SimLink() {
        // The frame goes first, while the directory and the environment variable that its adapter
        // came from still exist.
        frame.reset();
        ::unsetenv("QLON_SIM_DIR");
        // The overload with an error code does not throw, which a destructor must not do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;

    CBoardProtocol& p() { return *frame->pCBoardProtocol; }
    Frames HostFrames() const { return sim->HostFrames(); }

    // Declared before the frame, which holds a pointer to it; members are destroyed in reverse
    // order, so the clock outlives its user.
    qlon::VirtualClock clock;
    std::unique_ptr<CMainFrame> frame;
    // Optional because the control can be obtained only after the adapter has been opened in the
    // constructor body.
    std::optional<qlonsim::SimAdapterControl> sim;

private:
    fs::path dir_;
    // Shared by all links, so that each one gets a directory name of its own.
    static inline int next_ = 0;
};

const SimChip kPlainC2{"C2", 12, 0x67};
// The two banked chips differ in the register that selects the bank: 0xF5 for hardware id 32 and
// 0x84 for 42.
const SimChip kBanked32{"C2", 32, 0xD0};
const SimChip kBanked42{"C2", 42, 0xD0};
const SimChip kJtagChip{"JTAG", 1, 0x10};

// Steps by 7 modulo 256. As 7 is odd, no value repeats within 256 bytes, so data that is shifted,
// or frames put together in the wrong order, cannot look right by chance.
Bytes Pattern(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

// ---- C2 block frames ----

TEST(SimC2Frames, DirectReadOfSixtyOneBytesTakesTwoFrames) {
    SimLink link(kPlainC2);
    Bytes got(61, 0);
    ASSERT_EQ(link.p().C2ReadDirectBlock(61, 0x80, got.data()), 0);
    // A frame carries at most 60 bytes. The 61st needs a second frame, whose address has moved on
    // to 0x80 + 60 = 0xBC.
    EXPECT_EQ(link.HostFrames(), (Frames{{0x28, 0x80, 60}, {0x28, 0xBC, 1}}));
    // Read from the page that is currently selected, because the same address can hold another
    // register on another page.
    for (unsigned i = 0; i < 61; ++i) EXPECT_EQ(got[i], link.sim->Sfr(link.sim->SfrPage(), 0x80 + i)) << i;
}

TEST(SimC2Frames, IndirectRamRoundTripsInFramesOfSixty) {
    SimLink link(kPlainC2);
    const Bytes data = Pattern(100);
    ASSERT_EQ(link.p().C2WriteIndirectBlock(100, 0x90, data.data()), 0);
    Bytes got(100, 0);
    ASSERT_EQ(link.p().C2ReadIndirectBlock(100, 0x90, got.data()), 0);
    EXPECT_EQ(got, data);
    for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(link.sim->Iram(static_cast<uint8_t>(0x90 + i)), data[i]);
    const Frames frames = link.HostFrames();
    ASSERT_EQ(frames.size(), 4u);
    // Write frames carry their data after the three header bytes, so only the header is compared:
    // 100 bytes split into 60 at 0x90 and 40 at 0xCC.
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 3), (Bytes{0x2B, 0x90, 60}));
    EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 3), (Bytes{0x2B, 0xCC, 40}));
    EXPECT_EQ(frames[2], (Bytes{0x2A, 0x90, 60}));
    EXPECT_EQ(frames[3], (Bytes{0x2A, 0xCC, 40}));
}

TEST(SimC2Frames, IndirectBlockPastAddressFFContinuesAtZero) {
    SimLink link(kPlainC2);
    // The cast wraps the address, so the values 9 to 16 land at 0x00 to 0x07.
    for (unsigned i = 0; i < 16; ++i) link.sim->SetIram(static_cast<uint8_t>(0xF8 + i), static_cast<uint8_t>(i + 1));
    Bytes got(16, 0);
    ASSERT_EQ(link.p().C2ReadIndirectBlock(16, 0xF8, got.data()), 0);
    // 16 bytes would fit one frame, but the block is split where the 8-bit address runs out: 8
    // bytes from 0xF8 to 0xFF, then 8 from 0x00.
    EXPECT_EQ(link.HostFrames(), (Frames{{0x2A, 0xF8, 8}, {0x2A, 0x00, 8}}));
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(SimC2Frames, ExternalRamThroughSfrsKeepsItsAddress) {
    SimLink link(kBanked32);
    Bytes got(100, 0);
    ASSERT_EQ(link.p().C2ReadExternalBlock(100, 0x1234, got.data()), 0);
    // Both frames carry 0x1234, low byte first, though the second transfers the last 40 bytes.
    // Compare the next test, where the address moves on with the data.
    EXPECT_EQ(link.HostFrames(), (Frames{{0x2C, 0x34, 0x12, 60}, {0x2C, 0x34, 0x12, 40}}));
}

TEST(SimC2Frames, ExternalRamThroughTheMemoryInterfaceAdvances) {
    SimLink link(kBanked32);
    const Bytes data = Pattern(100, 3);
    ASSERT_EQ(link.p().C2WriteEMIFExternalBlock(100, 0x1234, data.data()), 0);
    for (unsigned i = 0; i < 100; ++i) EXPECT_EQ(link.sim->Xram(static_cast<uint16_t>(0x1234 + i)), data[i]) << i;
    Bytes got(100, 0);
    ASSERT_EQ(link.p().C2ReadEMIFExternalBlock(100, 0x1234, got.data()), 0);
    EXPECT_EQ(got, data);
    const Frames frames = link.HostFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2], (Bytes{0x3E, 0x34, 0x12, 60}));
    // 0x1234 + 60 = 0x1270, so only the low address byte changes between the two frames.
    EXPECT_EQ(frames[3], (Bytes{0x3E, 0x70, 0x12, 40}));
}

// ---- banked code ----

struct BankedCase {
    // One code address and the way it is reached: the register that selects the bank, the value
    // written to it, and the 16-bit address at which the bank then appears.
    SimChip chip;
    DWORD linear;
    BYTE sfr;
    BYTE bankValue;
    DWORD window;
};

TEST(SimBankedCode, ReadsSelectTheBankAndPutTheOldOneBack) {
    // Banks are 32 KB each. The bank is the linear address divided by 0x8000, and the window is
    // 0x8000 plus the remainder: 0x18010 gives bank 3 and window 0x8010. The register takes the
    // bank number in both halves of the byte, hence 0x33.
    const BankedCase cases[] = {
        {kBanked32, 0x18000, 0xF5, 0x33, 0x8000}, {kBanked32, 0x10000, 0xF5, 0x22, 0x8000},
        {kBanked32, 0x09000, 0xF5, 0x11, 0x9000}, {kBanked42, 0x18010, 0x84, 0x33, 0x8010},
        {kBanked42, 0x10000, 0x84, 0x22, 0x8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.chip.hardwareId << " at 0x" << std::hex << c.linear);
        SimLink link(c.chip);
        const BYTE before = link.sim->Sfr(0, c.sfr);
        // The seed follows the address, for example 0x18 for 0x18000 and 0x10 for 0x10000, so
        // cases in different banks expect different data.
        const Bytes code = Pattern(8, static_cast<uint8_t>(c.linear >> 12));
        link.sim->WriteCode(c.linear, code);
        Bytes got(8, 0);
        // Starts at a value other than 3, so that the check below does not depend on an
        // uninitialised byte.
        BYTE error = 0xAA;
        ASSERT_EQ(link.p().C2ReadProgramBlock(8, c.linear, got.data(), &error), 0);
        EXPECT_EQ(got, code);
        EXPECT_NE(error, 3);  // not locked
        EXPECT_EQ(link.sim->Sfr(0, c.sfr), before);
        // The full sequence: two reads of the bank register, the write that selects the bank,
        // another read, the code read at the window address, and last the write that restores the
        // value found at the start.
        EXPECT_EQ(link.HostFrames(), (Frames{{0x36, c.sfr, 1},
                                            {0x36, c.sfr, 1},
                                            {0x37, c.sfr, 1, c.bankValue},
                                            {0x36, c.sfr, 1},
                                            {0x2E, static_cast<BYTE>(c.window), static_cast<BYTE>(c.window >> 8), 8},
                                            {0x37, c.sfr, 1, before}}));
    }
}

TEST(SimBankedCode, ABlockAcrossBanksReadsEachFromItsOwnBank) {
    SimLink link(kBanked32);
    const Bytes code = Pattern(0x30, 9);
    // The block starts 0x18 bytes before 0x10000, where bank 1 ends and bank 2 begins. Its 0x30
    // bytes are thus read as two halves of 0x18, the first at window address 0xFFE8 and the second
    // at 0x8000.
    link.sim->WriteCode(0xFFE8, code);
    Bytes got(0x30, 0);
    ASSERT_EQ(link.p().C2ReadProgramBlock(0x30, 0xFFE8, got.data(), nullptr), 0);
    EXPECT_EQ(got, code);
    const Frames frames = link.HostFrames();
    // Searched for rather than compared with the whole log, since the frames around them that
    // switch banks are pinned by the test above.
    EXPECT_NE(std::find(frames.begin(), frames.end(), Bytes{0x2E, 0xE8, 0xFF, 0x18}), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), Bytes{0x2E, 0x00, 0x80, 0x18}), frames.end());
}

TEST(SimBankedCode, WritesLandInTheirBank) {
    SimLink link(kBanked42);
    const BYTE before = link.sim->Sfr(0, 0x84);
    const Bytes data = Pattern(70, 0x20);
    // Only 16 bytes are left in bank 2 from 0x17FF0 on; the other 54 go to bank 3, which starts at
    // 0x18000.
    ASSERT_EQ(link.p().C2WriteProgramBlock(70, 0x17FF0, data.data()), 0);
    EXPECT_EQ(link.sim->ReadCode(0x17FF0, 70), data);
    EXPECT_EQ(link.sim->ReadCode(0x7FF0, 16), Bytes(16, 0xFF));  // the common area stays erased
    EXPECT_EQ(link.sim->Sfr(0, 0x84), before);
}

TEST(SimBankedCode, AFailedTransferStillPutsTheBankBack) {
    {
        // The scopes make sure that the first link is gone before the second opens, as both use
        // the same serial and the same environment variable.
        SimLink link(kBanked32);
        const BYTE before = link.sim->Sfr(0, 0xF5);
        // The fault hits the code read alone and only once, so the bank frames before and after it
        // still work. The caller gets the status of the failed read, 4, and not the success of the
        // restoring write.
        link.sim->InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .command = 0x2E, .count = 1});
        Bytes got(8, 0);
        EXPECT_EQ(link.p().C2ReadProgramBlock(8, 0x18000, got.data(), nullptr), 4);
        EXPECT_EQ(link.sim->Sfr(0, 0xF5), before);
        EXPECT_EQ(link.HostFrames().back(), (Bytes{0x37, 0xF5, 1, before}));
    }
    {
        SimLink link(kBanked42);
        const BYTE before = link.sim->Sfr(0, 0x84);
        // Here the adapter does answer, but with acknowledge byte 0x03, which becomes status 101.
        link.sim->InjectFault({.kind = qlonsim::FaultKind::Ack, .command = 0x2F, .count = 1, .value = 0x03});
        const Bytes data = Pattern(4);
        EXPECT_EQ(link.p().C2WriteProgramBlock(4, 0x10000, data.data()), 101);
        EXPECT_EQ(link.sim->Sfr(0, 0x84), before);
    }
}

// ---- code reads and the error byte ----

TEST(SimCodeRead, ALockedAnswerMarksTheBlock) {
    SimLink link(kPlainC2);
    link.sim->WriteCode(0x400, Pattern(120));
    // The 120 bytes take two frames and only one of them is answered with 3, yet the mark must
    // hold for the whole block. The data is delivered all the same.
    link.sim->InjectFault({.kind = qlonsim::FaultKind::ErrorByte3, .command = 0x2E, .count = 1});
    Bytes first(120, 0);
    BYTE error = 0;
    ASSERT_EQ(link.p().C2ReadProgramBlock(120, 0x400, first.data(), &error), 0);
    EXPECT_EQ(error, 3);
    EXPECT_EQ(first, Pattern(120));
    // The variable still holds 3 from the first call, so this also shows that a read without a
    // lock answer overwrites the old mark.
    ASSERT_EQ(link.p().C2ReadProgramBlock(120, 0x400, first.data(), &error), 0);
    EXPECT_NE(error, 3);
}

TEST(SimCodeRead, TheErrorByteNeverBecomesTheNextAnswer) {
    // With 8-byte reports the error byte of a 7-byte read comes in a report of its own.
    SimLink link({"C2", 12, 0x67, 8});
    link.sim->WriteCode(0x100, Pattern(7));
    link.sim->SetSfr(0, 0xE8, 0x5A);
    Bytes got(7, 0);
    // A null error pointer means that the caller does not want the byte; it still has to be taken
    // off the wire.
    ASSERT_EQ(link.p().C2ReadProgramBlock(7, 0x100, got.data(), nullptr), 0);
    EXPECT_EQ(got, Pattern(7));
    BYTE sfr = 0;
    // If the error byte were left behind, this read would take it for its own answer instead of
    // 0x5A.
    ASSERT_EQ(link.p().C2ReadSFR(0xE8, &sfr), 0);
    EXPECT_EQ(sfr, 0x5A);
}

// ---- acknowledges, erase, CRC, identification ----

TEST(SimAcknowledge, EachAcknowledgeByteGivesItsStatus) {
    // Only 0x0D is success. The last row, 0x0E, has no meaning of its own among these and ends in
    // status 49.
    const std::pair<uint8_t, QLON8051_STATUS> rows[] = {{0x0D, 0}, {0x01, 114}, {0x02, 53}, {0x03, 101}, {0x57, 52},
                                                        {0x0E, 49}};
    for (auto [ack, status] : rows) {
        SimLink link(kPlainC2);
        link.sim->InjectFault({.kind = qlonsim::FaultKind::Ack, .command = 0x40, .count = 1, .value = ack});
        EXPECT_EQ(link.frame->SendC2ClockStrobeCommand(4), status) << int{ack};
        EXPECT_EQ(link.HostFrames(), (Frames{{0x40, 4}}));
    }
}

TEST(SimAdapterCommands, PowerStrobeAndStreamFrames) {
    SimLink link(kPlainC2);
    EXPECT_EQ(link.frame->SendUSBPowerCommand(8), 0);
    EXPECT_EQ(link.frame->SendC2ClockStrobeCommand(39), 0);
    EXPECT_EQ(link.HostFrames(), (Frames{{0xFE, 8}, {0x40, 39}}));
    // The 16-bit value goes out low byte first. This command comes last because it puts the
    // adapter into streaming mode.
    EXPECT_EQ(link.frame->SendC2StreamCommand(0xFE0C), 0);
    EXPECT_EQ(link.sim->Mode(), "streaming");
    EXPECT_EQ(link.HostFrames().back(), (Bytes{0x44, 0x0C, 0xFE}));
}

TEST(SimErase, DeviceEraseWaitsForTheSlowAcknowledge) {
    // Whatever the delay, the acknowledge arrives on a poll read and must be seen.
    for (int delay : {9, 10}) {
        SimLink link(kBanked32);
        link.sim->WriteCode(0x2000, Pattern(16));
        link.sim->InjectFault(
            {.kind = qlonsim::FaultKind::SlowErase, .command = 0x3C, .count = 1, .amount = static_cast<unsigned>(delay)});
        const uint64_t start = link.clock.NowMs();
        EXPECT_EQ(link.p().C2UserSpaceErase(), 0) << delay;
        EXPECT_GT(link.clock.NowMs(), start);  // it did wait
        // An erased code byte reads as 0xFF.
        EXPECT_EQ(link.sim->ReadCode(0x2000, 16), Bytes(16, 0xFF));
    }
}

TEST(SimErase, DeviceEraseGivesUpAfterItsTime) {
    struct Row {
        SimChip chip;
        uint64_t limitMs;
    };
    // The time limit depends on the chip: 15 seconds for hardware id 32 and 2.5 seconds for 12.
    // The injected delay is far beyond both.
    for (const Row& r : {Row{kBanked32, 15000}, Row{kPlainC2, 2500}}) {
        SimLink link(r.chip);
        link.sim->InjectFault({.kind = qlonsim::FaultKind::SlowErase, .command = 0x3C, .count = 1, .amount = 100000});
        const uint64_t start = link.clock.NowMs();
        EXPECT_EQ(link.p().C2UserSpaceErase(), 104);  // a time-out, not an invalid response
        EXPECT_GE(link.clock.NowMs() - start, r.limitMs);
        // The wait may overrun its limit by up to 1000 ms but no more.
        EXPECT_LT(link.clock.NowMs() - start, r.limitMs + 1001);
    }
}

TEST(SimCrc, PageCrcsCompareHighByteFirst) {
    SimLink link(kBanked42);
    link.sim->WriteCode(0x400, Pattern(0x400));
    BYTE crc[2] = {};
    ASSERT_EQ(link.p().GetPageCRC(1, crc), 0);
    // The first byte is the high one: bytes 0x12 and 0x34 would make 0x1234. With the bytes
    // swapped, the comparison below would fail for a correct page.
    const WORD crc16 = static_cast<WORD>(crc[0] << 8 | crc[1]);
    EXPECT_EQ(link.p().C2CRCFlashBlock(1, crc16), 0);
    testing::internal::CaptureStderr();
    // Flipping one bit guarantees a mismatch, which gives status 102 and a message naming the
    // page.
    EXPECT_EQ(link.p().C2CRCFlashBlock(1, crc16 ^ 0x0001), 102);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CRC Comparison failed on Page 1."), std::string::npos);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x31, 1}, {0x31, 1}, {0x31, 1}}));

    // The 32-bit variant uses a different command, 0x41. With no answer at all it returns the
    // transport's status 4, not the mismatch status.
    link.sim->InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .command = 0x41, .count = 1});
    testing::internal::CaptureStderr();
    EXPECT_EQ(link.p().C2CRCFlash32Bit(1, 0), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Firmware CRC Command failed.\n");
}

// Zero in every field at the start, so one that identification did not fill differs from the
// expected ids, which are not zero.
struct TargetInfo {
    WORD id = 0;
    BYTE revision = 0, dsr = 0, derivative = 0, adapter = 0;
};

QLON8051_STATUS Identify(SimLink& link, int protocol, TargetInfo* info) {
    return link.frame->GetTargetInfo(&info->id, &info->revision, &info->dsr, &info->derivative, &info->adapter,
                                     protocol);
}

TEST(SimIdentify, C2TargetInfoComesFromTheChip) {
    SimLink link(kBanked32);
    TargetInfo info;
    ASSERT_EQ(Identify(link, kC2, &info), 0);
    EXPECT_EQ(info.id, 32);
    EXPECT_EQ(info.revision, 3);
    EXPECT_EQ(info.derivative, 0xD0);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x22}, {0x23}}));
}

TEST(SimIdentify, AChipOnTheOtherInterfaceIsNoDevice) {
    SimLink link(kJtagChip);
    // Forces the wrong protocol after the link was set up and halted over JTAG. Identification
    // then reports status 112, and the halt gets 52.
    link.frame->m_nPXprotocol = kC2;
    TargetInfo info;
    EXPECT_EQ(Identify(link, kC2, &info), 112);
    EXPECT_EQ(link.p().C2_Halt_Command(), 52);
}

TEST(SimIdentify, JtagIdentificationOfAC2ChipIsAForeignIdCode) {
    SimLink link(kPlainC2);
    link.frame->m_nPXprotocol = kJtag;
    TargetInfo info;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Identify(link, kJtag, &info), 53);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid ID code returned from device. Confirm hardware power connection.\n");
}

TEST(SimFailures, ACablePulledWhileTheBankIsSelectedGivesTheTransportStatus) {
    SimLink link(kBanked32);
    // Eight reports since the adapter opened: the halt, the bank save, the
    // bank read and the bank write with its acknowledge; then the cable goes.
    link.sim->InjectFault({.kind = qlonsim::FaultKind::PullCable, .amount = 8});
    Bytes got(8, 0);
    // Putting the bank back fails too once the cable is gone, but the caller must see status 5 of
    // the first failure. The last frame on the wire is the one that selected bank 3.
    EXPECT_EQ(link.p().C2ReadProgramBlock(8, 0x18000, got.data(), nullptr), 5);
    EXPECT_EQ(link.HostFrames().back(), (Bytes{0x37, 0xF5, 1, 0x33}));
}

TEST(SimFailures, FailedSendsAreReportedWithTheirMessage) {
    struct Row {
        const char* name;
        std::function<QLON8051_STATUS(CBoardProtocol&)> run;
        const char* message;
    };
    const Row rows[] = {
        {"DR scan", [](CBoardProtocol& p) { BYTE in[3] = {}, out[3]; return p.DRScan(19, in, out); },
         "DRSCAN setup command failed.\n"},
        {"chain position", [](CBoardProtocol& p) { return p.SetJTAGDevice(0, 1, 0, 8); },
         "Set JTAG Device Command failed.\n"},
        {"identification",
         [](CBoardProtocol& p) {
             // Filled with ones because the call must clear all four outputs when it fails. If one
             // stays set, the lambda returns -1 and the status check fails.
             WORD maker = 1, part = 1;
             BYTE version = 1, adapter = 1;
             QLON8051_STATUS s = p.GetVersionIDBytes(&maker, &part, &version, &adapter);
             return (maker | part | version | adapter) == 0 ? s : -1;
         },
         ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SimLink link(kJtagChip);
        // An amount of 0 leaves no report to go through, so the first send of each row already
        // fails.
        link.sim->InjectFault({.kind = qlonsim::FaultKind::PullCable, .amount = 0});
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.run(link.p()), 5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    }
}

// ---- JTAG ----

TEST(SimJtag, TargetInfoReadsTheIdCodeAndTheFirmwarePort) {
    SimLink link(kJtagChip);
    TargetInfo info;
    ASSERT_EQ(Identify(link, kJtag, &info), 0);
    EXPECT_EQ(info.id, 1);
    EXPECT_EQ(info.revision, 3);
    EXPECT_EQ(info.derivative, 0x10);
    // The last frame reads an 18-bit register at 0x80, the same one that is read directly below to
    // check how it was taken apart.
    EXPECT_EQ(link.HostFrames(), (Frames{{10, 0}, {16, 0}, {12, 2, 0x80, 18}}));
    DWORD port = 0;
    ASSERT_EQ(link.p().GetJTAGIndirectRegister(0x80, 18, &port), 0);
    // The derivative id sits in bits 10 to 17 and the DSR revision in bits 2 to 9, so derivative
    // 0x10 appears in the port value as 0x4000.
    EXPECT_EQ((port >> 10) & 0xFF, 0x10u);
    EXPECT_EQ((port >> 2) & 0xFF, info.dsr);
}

TEST(SimJtag, DrScanShiftsTheLeftAlignedBytes) {
    SimLink link(kJtagChip);
    const BYTE in[3] = {0x00, 0x55, 0x04};
    BYTE out[3] = {};
    ASSERT_EQ(link.p().DRScan(19, in, out), 0);
    // 19 bits are sent in 3 bytes, aligned to the top, which means a shift by 24 - 19 = 5. The
    // input is 0x045500 with the low byte first; shifted it is 0x8AA000, sent as 00 A0 8A.
    EXPECT_EQ(link.HostFrames(), (Frames{{21, 2, 24, 0}, {22, 3, 0x00, 0xA0, 0x8A}}));
}

TEST(SimJtag, XsfrWriteThenReadThroughTheDebugLogic) {
    SimLink link(kJtagChip);
    ASSERT_EQ(link.p().JtagXSFRWrite(0x97, 0x5A), 0);
    EXPECT_EQ(link.sim->Sfr(0, 0x97), 0x5A);
    const Frames writes = link.HostFrames();
    ASSERT_EQ(writes.size(), 8u);
    // Undoing the 5-bit shift of 0x12EB40 gives 0x0975A: address 0x97 above data 0x5A. The middle
    // scan, 0xD2EB40, gives 0x6975A, the same word with the top two bits, 17 and 18, set. They are
    // raised for one scan and dropped again.
    EXPECT_EQ(writes[3], (Bytes{22, 3, 0x40, 0xEB, 0x12}));
    EXPECT_EQ(writes[5], (Bytes{22, 3, 0x40, 0xEB, 0xD2}));
    EXPECT_EQ(writes[7], (Bytes{22, 3, 0x40, 0xEB, 0x12}));
    link.sim->SetSfr(0, 0xB6, 0xC3);
    BYTE value = 0;
    ASSERT_EQ(link.p().JtagXSFRRead(0xB6, &value), 0);
    EXPECT_EQ(value, 0xC3);
}

TEST(SimJtag, XsfrReadGivesUpOnAnEndlesslyBusyTarget) {
    SimLink link(kJtagChip);
    link.sim->InjectFault({.kind = qlonsim::FaultKind::EndlessBusy});
    BYTE value = 0;
    EXPECT_EQ(link.p().JtagXSFRRead(0xB6, &value), 52);
    // After giving up, the output is 0xFF and not the 0 it held before, so callers have to go by
    // the status.
    EXPECT_EQ(value, 0xFF);
}

TEST(SimJtag, FlashBlockReadSetsTheAddressPerFrame) {
    SimLink link(kJtagChip);
    // SimLink does not fill in a device description, so the address width must be set by hand; it
    // is the 16 in the address frames below.
    link.frame->m_pMCU->bCodeAddrBits = 16;
    const Bytes code = Pattern(100, 5);
    link.sim->WriteCode(0x1000, code);
    Bytes got(100, 0);
    ASSERT_EQ(link.p().ReadFlashBlock(100, got.data(), 0x1000, nullptr), 0);
    EXPECT_EQ(got, code);
    // Each 60-byte read is preceded by a frame that sets its address, low byte first. The second
    // address is 0x1000 + 60 = 0x103C.
    EXPECT_EQ(link.HostFrames(), (Frames{{13, 5, 0x84, 16, 0x00, 0x10, 0},
                                        {17, 2, 60, 0},
                                        {13, 5, 0x84, 16, 0x3C, 0x10, 0},
                                        {17, 2, 40, 0}}));
}

TEST(SimJtag, RamWriteAndReadInFrames) {
    SimLink link(kJtagChip);
    const Bytes data = Pattern(100, 2);
    ASSERT_EQ(link.p().SetRamBlock(100, 0x20 + 0x60, data.data()), 0);
    Bytes got(100, 0);
    // The read takes the buffer before the address, the write the address before the buffer.
    ASSERT_EQ(link.p().GetRamBlock(100, got.data(), 0x80), 0);
    EXPECT_EQ(got, data);
    const Frames frames = link.HostFrames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(Bytes(frames[0].begin(), frames[0].begin() + 3), (Bytes{7, 0x80, 60}));
    EXPECT_EQ(Bytes(frames[1].begin(), frames[1].begin() + 3), (Bytes{7, 0xBC, 40}));
    EXPECT_EQ(frames[2], (Bytes{6, 2, 0x80, 60}));
    EXPECT_EQ(frames[3], (Bytes{6, 2, 0xBC, 40}));
}

TEST(SimJtag, FlashSequenceOperationsAreSilentOverC2) {
    SimLink link(kPlainC2);
    EXPECT_EQ(link.p().SetFlashAddress(0x1000, 16), 0);
    EXPECT_EQ(link.p().SetFlashControl(0x10), 0);
    EXPECT_EQ(link.p().SetFlashScale(0x20), 0);
    EXPECT_EQ(link.p().SendDSRPortCommand(1), 0);
    EXPECT_EQ(link.p().SetState(0, 0), 0);
    // These operations exist only for JTAG. Over C2 they report success without sending anything,
    // so shared code may call them for either protocol.
    EXPECT_TRUE(link.HostFrames().empty());
}

}  // namespace
