// Connecting through the exports to simulated adapters over C2 and JTAG:
// identity, the frames of the sequence, argument checks, and every failing
// step leaving the library disconnected with the port closed.
#include <algorithm>

#include "SimConnection.h"
#include "TestFrame.h"

namespace conntest {
namespace {

// The name becomes the suffix of the generated test name, so it must be unique in the suite and
// hold only letters, digits and underscores.
struct ConnectCase {
    const char* name;
    SimChip chip;
};

class ConnectTo : public ::testing::TestWithParam<ConnectCase> {};

// One whole session runs for each chip: connect, read the identity through the exports, check the
// wire log, disconnect. The ids are compared with the case's chip, while both revisions are
// constants shared by the simulated parts.
TEST_P(ConnectTo, IdentifiesTheDeviceAndLeavesTheCoreHalted) {
    const SimChip chip = GetParam().chip;
    SimConnection c(chip);
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_EQ(Connected(), 1);
    EXPECT_TRUE(c.PortOpen());

    WORD id = 0;
    BYTE rev = 0, deriv = 0, dsrRev = 0;
    const char* name = nullptr;
    ASSERT_EQ(GetHardwareID(&id), 0);
    EXPECT_EQ(id, chip.hardwareId);
    ASSERT_EQ(GetHardwareRev(&rev), 0);
    EXPECT_EQ(rev, 3);
    ASSERT_EQ(GetDerivativeID(&deriv), 0);
    EXPECT_EQ(deriv, chip.derivativeId);
    ASSERT_EQ(GetDerivativeRev(&dsrRev), 0);
    EXPECT_EQ(dsrRev, 0x10);  // the simulated parts' debug firmware
    ASSERT_EQ(GetDeviceName(&name), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STRNE(name, "");

    // Starting from -1 means that a call which returned 0 without writing the state would fail the
    // next check.
    int state = -1;
    ASSERT_EQ(GetTargetStatus(&state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(c.sim->Halted());
    EXPECT_EQ(c.sim->Mode(), "firmware");

    // Contains only shows that a frame was sent, not when. The order of steps is checked in
    // JtagChainPositionIsSentBeforeTheCoreIsReset.
    const Frames frames = c.HostFrames();
    EXPECT_TRUE(Contains(frames, {0x00, 0, 0}));   // bootloader version
    EXPECT_TRUE(Contains(frames, {0x80, 0, 0}));   // bootloader-update flag
    EXPECT_TRUE(Contains(frames, {0x01, 12, 0}));  // go page
    EXPECT_TRUE(Contains(frames, {0x06, 0, 0}));   // go
    EXPECT_TRUE(Contains(frames, {0xFE, 0}));      // the adapter powers the target
    if (c.Protocol() == kC2) {
        EXPECT_TRUE(Contains(frames, {0x40, 1}));  // default clock strobe
        EXPECT_TRUE(Contains(frames, {0x20}));  // the reset halts the core
    } else {
        EXPECT_TRUE(Contains(frames, {4}));
    }

    // After an ordinary disconnect the identity is no longer readable, and a second disconnect
    // gets the same status 112 as the getters, whatever its argument.
    ASSERT_EQ(DisconnectUSB(false), 0);
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
    EXPECT_EQ(GetHardwareID(&id), 112);
    EXPECT_EQ(GetHardwareRev(&rev), 112);
    EXPECT_EQ(DisconnectUSB(true), 112);
}

INSTANTIATE_TEST_SUITE_P(Devices, ConnectTo,
                         ::testing::Values(ConnectCase{"PagedC2", kPagedC2}, ConnectCase{"BankedC2", kBankedC2},
                                           ConnectCase{"PlainJtag", kPlainJtag},
                                           ConnectCase{"BankedJtag", kBankedJtag}),
                         [](const auto& p) { return std::string(p.param.name); });

// The same chip serves the TraceSfrWriteRefused case below, where a refused write of this kind
// makes the whole connect fail.
TEST(Connect, TraceControlPartGetsItsSfrsOnPageFF) {
    SimConnection c(kBankedJtag);
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.sim->Sfr(0xFF, 0xC5), 0x7B);
    EXPECT_EQ(c.sim->Sfr(0xFF, 0xC4), 0x00);
}

TEST(Connect, ReadsTheLockBytesIntoTheCodeImage) {
    SimConnection c(kPagedC2);
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.frame().pCodeSpaceBuffer[0x7DFF], 0xFF);
    // WriteCode changes the simulated flash directly, without the library taking part. The code
    // image can therefore show 0xF0 only if the second connect reads the lock byte again.
    c.sim->WriteCode(0x7DFF, {0xF0});  // one lock byte for both locks on this part
    int state = -1;
    ASSERT_EQ(GetTargetStatus(&state), 0);  // a command, so the adapter keeps its flash
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_EQ(c.frame().pCodeSpaceBuffer[0x7DFF], 0xF0);
}

// An unknown protocol and a null serial number give 48, and a serial number that matches no
// adapter gives 32. None of them may leave the port open.
TEST(Connect, ArgumentsAndStateAreCheckedFirst) {
    SimConnection c(kPagedC2);
    EXPECT_EQ(ConnectUSB(SimConnection::kSerial, 2, 1, true), 48);
    EXPECT_EQ(ConnectUSB(nullptr, kC2, 1, true), 48);
    EXPECT_EQ(ConnectUSB("NO-SUCH-ADAPTER", kC2, 1, true), 32);
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());

    ASSERT_EQ(c.Connect(), 0);
    // Dropping the frames of the successful connect lets the empty log below prove that the
    // repeated connect is refused before anything is sent. The refusal with 161 also has to keep
    // the existing connection.
    c.sim->ClearWireLog();
    EXPECT_EQ(c.Connect(), 161);
    EXPECT_EQ(Connected(), 1);
    EXPECT_TRUE(c.HostFrames().empty());
}

// Values 0 and 40 lie just outside the accepted range and 39 is its upper end. The strobe is set
// while nothing is connected, so it has to be kept until the connect sequence sends it in the 0x40
// frame.
TEST(Connect, ClockStrobeIsCheckedAndUsedAtTheNextReset) {
    SimConnection c(kPagedC2);
    EXPECT_EQ(SetC2ClockStrobe(0), 48);
    EXPECT_EQ(SetC2ClockStrobe(40), 48);
    ASSERT_EQ(SetC2ClockStrobe(39), 0);
    ASSERT_EQ(c.Connect(), 0);
    EXPECT_TRUE(Contains(c.HostFrames(), {0x40, 39}));
}

TEST(Connect, NoPowerFromTheAdapterWhenTheTargetHasItsOwn) {
    SimConnection c(kPagedC2);
    // With 0 as the third argument, the power frame ends in 8 instead of the 0 that the ConnectTo
    // tests expect.
    ASSERT_EQ(ConnectUSB(SimConnection::kSerial, kC2, 0, true), 0);
    EXPECT_TRUE(Contains(c.HostFrames(), {0xFE, 8}));
}

TEST(Connect, JtagChainPositionIsSentBeforeTheCoreIsReset) {
    SimConnection c(kPlainJtag);
    ASSERT_EQ(SetJTAGDeviceAndConnectUSB(SimConnection::kSerial, 1, 1, 2, 0x0104, 0x0203), 0);
    const Frames frames = c.HostFrames();
    // The second byte counts the six that follow. Both 16-bit arguments travel low byte first, so
    // 0x0104 becomes 0x04, 0x01 and 0x0203 becomes 0x03, 0x02.
    const auto chain = std::find(frames.begin(), frames.end(), Bytes{26, 6, 1, 2, 0x04, 0x01, 0x03, 0x02});
    ASSERT_NE(chain, frames.end());
    const auto reset = std::find(frames.begin(), frames.end(), Bytes{4});
    // A missing reset frame fails here too, because find would then return end(), which is not
    // before the chain frame. The next search starts at the chain frame, so an earlier run-state
    // frame would not count.
    EXPECT_LT(reset, chain);  // reset, chain position, then the run state
    EXPECT_NE(std::find(chain, frames.end(), Bytes{11, 2, 2, 0}), frames.end());
    EXPECT_EQ(c.frame().m_nPXprotocol, kJtag);
}

TEST(Connect, DisconnectSendsTheC2DisconnectAndResetsTheAdapter) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(DisconnectUSB(true), 0);
    // The comparison is exact: it relies on ConnectQuietly leaving no connect frames in the log,
    // and it fails if the disconnect sends any further host frame.
    EXPECT_EQ(c.HostFrames(), (Frames{{0x21}}));
    EXPECT_EQ(c.sim->Mode(), "bootloader");
}

// A scripted adapter whose chip has a derivative that its hardware id never has.
TEST(ConnectScripted, InvalidDeviceIsRefusedButItsIdStaysReadable) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    // The answers are used up in the order of the commands, so a step added to, removed from or
    // moved within the connect sequence needs the same change here.
    for (const Bytes& answer : std::vector<Bytes>{{0xFF},        // adapter reset
                                                  {3},           // bootloader version
                                                  {0},           // no bootloader update
                                                  {0},           // set page 12
                                                  {0x28},        // go: the expected firmware
                                                  {0x0D},        // clock strobe
                                                  {0x0D},        // target reset
                                                  {0x0D},        // power
                                                  {9, 0},        // hardware id 9, revision 0
                                                  {0x10, 0x99},  // debug firmware 0x10, derivative 0x99
                                                  {0x0D},        // disconnect
                                                  {0xFF}})       // adapter reset
        adapter->Answer(answer);
    EXPECT_EQ(ConnectUSB("", kC2, 1, true), 64);
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(adapter->open);
    // An empty queue shows that the script was used to its end, including the answers to the
    // disconnect and the last adapter reset. A refused device thus still goes through the closing
    // steps.
    EXPECT_TRUE(adapter->inputReports.empty());
    WORD id = 0;
    ASSERT_EQ(GetHardwareID(&id), 0);
    EXPECT_EQ(id, 9);
    BYTE rev = 0;
    EXPECT_EQ(GetHardwareRev(&rev), 112);
}

TEST(Connect, WithoutDebugFirmwareNoLockByteIsRead) {
    SimConnection c(kPagedC2);
    ASSERT_EQ(SetDSRPresent(0), 0);
    ASSERT_EQ(SetDSRDerivativeValue(0x67), 0);
    ASSERT_EQ(c.Connect(), 0);
    // Only the command byte is compared, so a code read of any address or length fails the test.
    for (const auto& f : c.HostFrames()) EXPECT_NE(f[0], 0x2E) << "code read";
    EXPECT_FALSE(Contains(c.HostFrames(), {0x23}));
}

TEST(Connect, AThirtyTwoBitAdapterFirmwareIsRefused) {
    // The version is given in decimal, but the message prints it in hexadecimal: 133 is 0x85,
    // hence the 85 searched for below.
    SimConnection c(kPagedC2, "\"firmwareVersion\": 133");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.Connect(), 160);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Adapter firmware version 85 indicates"), std::string::npos) << err;
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
}

// A fault at one step of the connect sequence.
struct FailCase {
    const char* name;
    SimChip chip;
    qlonsim::Fault fault;
    QLON8051_STATUS expected;  // -1: any failure
};

class ConnectFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ConnectFails, LeavesTheLibraryDisconnectedWithThePortClosed) {
    const FailCase& fc = GetParam();
    SimConnection c(fc.chip);
    // The fault is in place before the connect starts, so it strikes at the first matching command
    // of the sequence.
    c.sim->InjectFault(fc.fault);
    ::testing::internal::CaptureStderr();
    const QLON8051_STATUS status = c.Connect();
    ::testing::internal::GetCapturedStderr();
    if (fc.expected >= 0)
        EXPECT_EQ(status, fc.expected);
    else
        EXPECT_NE(status, 0);
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
    WORD id = 0;
    EXPECT_EQ(GetHardwareID(&id), 112);
    int state = -1;
    EXPECT_EQ(GetTargetStatus(&state), 112);
}

// The third field limits how often the fault strikes. Here -1 sets no limit, so a repeated command
// stays unanswered too; ASlowFirstStartIsRetriedWithTheCoreHalted uses 1 to lose a single answer.
qlonsim::Fault NoAnswer(int command) { return {qlonsim::FaultKind::NoAnswer, command, -1, 0, 0}; }
// The value replaces the adapter's acknowledge. The cases below use 0x02, where the scripted
// adapter above answers 0x0D for success.
qlonsim::Fault AckFault(int command, uint8_t value) { return {qlonsim::FaultKind::Ack, command, -1, value, 0}; }

// A step without an answer is expected to give 4 and a refused one 53. The two cases with -1
// accept any nonzero status.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFails,
    ::testing::Values(FailCase{"BootloaderSilent", kPagedC2, NoAnswer(0x00), 4},
                      FailCase{"SetPageSilent", kPagedC2, NoAnswer(0x01), 4},
                      FailCase{"ClockStrobeRefused", kPagedC2, AckFault(0x40, 0x02), 53},
                      FailCase{"TargetResetRefused", kPagedC2, AckFault(0x20, 0x02), 53},
                      FailCase{"PowerRefused", kPagedC2, AckFault(0xFE, 0x02), 53},
                      FailCase{"IdentificationSilent", kPagedC2, NoAnswer(0x22), 4},
                      FailCase{"LockByteReadSilent", kPagedC2, NoAnswer(0x2E), 4},
                      FailCase{"JtagResetRefused", kPlainJtag, AckFault(4, 0x02), 53},
                      FailCase{"JtagNeverHalts", kPlainJtag, NoAnswer(19), -1},
                      FailCase{"TraceSfrWriteRefused", kBankedJtag, AckFault(3, 0x02), -1},
                      FailCase{"JtagIdentificationSilent", kPlainJtag, NoAnswer(10), 4}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Connect, ASlowFirstStartIsRetriedWithTheCoreHalted) {
    SimConnection c(kPagedC2);
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x01, 1, 0, 0});  // the first set-page only
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.Connect(false), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Connected(), 1);
    EXPECT_TRUE(c.sim->Halted());
    // The frame appears twice: once for the attempt that got no answer and once for the retry.
    // SetPageSilent above covers a set-page command that never gets its answer.
    EXPECT_EQ(Count(c.HostFrames(), {0x01, 12, 0}), 2u);
}

TEST(Connect, AdapterOnlyConnectionStartsTheFirmwareAndHaltsTheCore) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(DisconnectUSB(false), 0);  // leaves the adapter in its bootloader
    // ConnectToPX is called on the frame directly, not through an export. The log was quiet after
    // ConnectQuietly, so the {0x20} found below comes from this call and explains the halted
    // state.
    ASSERT_EQ(c.frame().ConnectToPX(), 0);
    EXPECT_EQ(Connected(), 1);
    EXPECT_EQ(c.frame().m_DUTState, 1);
    EXPECT_EQ(c.sim->Mode(), "firmware");
    EXPECT_TRUE(Contains(c.HostFrames(), {0x20}));
}

class AdapterOnlyFails : public ::testing::TestWithParam<int> {};

TEST_P(AdapterOnlyFails, AndIsClosed) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(DisconnectUSB(false), 0);
    // The fault is injected only after the preparing connect and disconnect, because that connect
    // needs the same bootloader commands to succeed.
    c.sim->InjectFault(NoAnswer(GetParam()));
    EXPECT_EQ(c.frame().ConnectToPX(), 4);
    EXPECT_EQ(Connected(), 0);
    EXPECT_FALSE(c.PortOpen());
}

// The bootloader's set-page and go commands unanswered.
INSTANTIATE_TEST_SUITE_P(Steps, AdapterOnlyFails, ::testing::Values(0x01, 0x06));

}  // namespace
}  // namespace conntest
