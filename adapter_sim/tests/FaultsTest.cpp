// Fault injection through the test API and the adapter's JSON file, and the
// wire log.
#include <gtest/gtest.h>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

constexpr uint8_t kOk = 0x0D;

class Faults : public SimTest {
protected:
    // The identity set here is what the tests expect back: 0x22 answers {12, 0}, and 0x23 answers
    // with 0x67 as its second byte. `extra` adds members to the adapter's JSON description.
    Host& OpenC2(const std::string& extra = "") { return Open(12, 0x67, "C2", extra); }
};

TEST_F(Faults, NoAnswerSilencesTheChosenCommandForItsCount)
{
    Host& h = OpenC2();
    Control().InjectFault({FaultKind::NoAnswer, 0x22, 1});
    // Quiet() would also hold if the command had never gone out, so the send has to succeed first.
    ASSERT_EQ(h.Send({0x22}), 0);
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(h.Exchange({0x23}, 2), (Bytes{0x10, 0x67}));  // other commands answer
    EXPECT_EQ(h.Exchange({0x22}, 2), (Bytes{12, 0}));       // worn off
}

TEST_F(Faults, ASkippingFaultHitsOnlyTheAnswerAfterTheOnesItLetPass)
{
    Host& h = OpenC2();
    auto c = Control();
    // Command -1 matches whichever command is acknowledged. With skip 2 and count 1 the first two
    // acknowledges pass, the third becomes 0x03 and the fourth is normal again.
    c.InjectFault({.kind = FaultKind::Ack, .command = -1, .count = 1, .value = 0x03, .skip = 2});
    EXPECT_EQ(h.Ack({0x25}), kOk);
    EXPECT_EQ(h.Exchange({0x23}, 2), (Bytes{0x10, 0x67}));  // a data answer is no acknowledge: not counted
    EXPECT_EQ(h.Ack({0x25}), kOk);
    EXPECT_EQ(h.Ack({0x25}), 0x03);
    EXPECT_EQ(h.Ack({0x25}), kOk);  // worn off
    c.InjectFault({.kind = FaultKind::NoAnswer, .command = 0x23, .count = 1, .skip = 1});
    EXPECT_EQ(h.Ack({0x25}), kOk);  // another command passes without counting
    EXPECT_EQ(h.Exchange({0x23}, 2), (Bytes{0x10, 0x67}));
    ASSERT_EQ(h.Send({0x23}), 0);
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(h.Exchange({0x23}, 2), (Bytes{0x10, 0x67}));
}

TEST_F(Faults, ChosenAcknowledgeAndErrorByte3)
{
    Host& h = OpenC2();
    auto c = Control();
    // A count of -1 does not wear off, so this fault stays in force beside the next one until
    // ClearFaults.
    c.InjectFault({FaultKind::Ack, 0x25, -1, 0x57});
    EXPECT_EQ(h.Ack({0x25}), 0x57);
    EXPECT_EQ(h.Ack({0x25}), 0x57);
    c.InjectFault({FaultKind::ErrorByte3, 0x2E, 1});
    // Two bytes are read from address 0; the fault replaces only the status byte behind them, and
    // the data still arrives.
    EXPECT_EQ(h.Exchange({0x2E, 0, 0, 2}, 3), (Bytes{0xFF, 0xFF, 0x03}));
    EXPECT_EQ(h.Exchange({0x2E, 0, 0, 2}, 3), (Bytes{0xFF, 0xFF, kOk}));
    c.ClearFaults();
    EXPECT_EQ(h.Ack({0x25}), kOk);
}

TEST_F(Faults, SlowEraseAnswersAfterTheGivenTransactions)
{
    Host& h = OpenC2();
    // The last value, 3, lets two reads come back empty and the third bring the acknowledge.
    Control().InjectFault({FaultKind::SlowErase, -1, -1, 0, 3});
    ASSERT_EQ(h.Send({0x3C}), 0);
    EXPECT_TRUE(h.Quiet());
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(h.Read(1), (Bytes{kOk}));
    EXPECT_EQ(h.Ack({0x25}), kOk);  // other commands are not delayed
    // A page erase is held back like the device erase above, as the fault has no command of its
    // own and does not wear off.
    ASSERT_EQ(h.Send({0x30, 1}), 0);
    EXPECT_TRUE(h.Quiet());
}

TEST_F(Faults, EndlessBusyKeepsTheBusyBitsUp)
{
    Host& h = OpenC2();
    Control().InjectFault({FaultKind::EndlessBusy});
    // Mask 0x90 picks the two busy bits, 0x80 and 0x10; the rest of the status byte is not
    // compared.
    EXPECT_EQ(h.Exchange({0x39}, 1)[0] & 0x90, 0x90);
    Control().ClearFaults();
    EXPECT_EQ(h.Exchange({0x39}, 1)[0] & 0x90, 0x00);
}

TEST_F(Faults, APulledCableFailsEveryCallAtOnce)
{
    Host& h = OpenC2();
    // The pull is timed in reports, so the count has to start at 0: opening the adapter must not
    // use any up.
    EXPECT_EQ(Control().Reports(), 0u);
    Control().InjectFault({FaultKind::PullCable, -1, -1, 0, 2});
    EXPECT_EQ(h.Exchange({0x22}, 2), (Bytes{12, 0}));  // reports 1 and 2
    EXPECT_EQ(Control().Reports(), 2u);
    Bytes report;
    // An empty queue would give status 4; 5 tells the host that the device is gone.
    EXPECT_EQ(h.ReadReport(&report), 5);  // not a read time-out
    EXPECT_EQ(h.Send({0x22}), 5);
    EXPECT_EQ(h.SetFeature({0x40, 0x02, 0, 0}), 5);
    uint8_t status = 0;
    h.GetFeature(0x42, &status);
    EXPECT_EQ(status, 5);
}

TEST_F(Faults, FaultsFromTheJsonFile)
{
    // JSON has no hexadecimal numbers: 37 is command 0x25 and 34 is 0x22.
    Host& h = OpenC2("\"faults\": [{\"kind\": \"ack\", \"command\": 37, \"count\": 1, \"value\": 3},"
                   " {\"kind\": \"noAnswer\", \"command\": 34}]");
    EXPECT_EQ(h.Ack({0x25}), 0x03);
    EXPECT_EQ(h.Ack({0x25}), kOk);
    ASSERT_EQ(h.Send({0x22}), 0);
    EXPECT_TRUE(h.Quiet());
}

TEST_F(Faults, APreparedAdapterHasItsFaultsFromTheFirstOpen)
{
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    // The serial number is matched without regard to case. The handle stays usable after the host
    // opens the adapter, which the frame check at the end relies on.
    auto prepared = PrepareSimAdapter(dir.path(), "sim0001");
    ASSERT_TRUE(prepared.has_value());
    prepared->InjectFault({FaultKind::NoAnswer, 0x22, 1});
    EXPECT_FALSE(PrepareSimAdapter(dir.path(), "NOPE").has_value());
    Host h(dir.path(), "SIM0001");
    ASSERT_EQ(h.Send({0x22}), 0);
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(h.Exchange({0x22}, 2), (Bytes{12, 0}));
    // The silenced command is recorded too: the fault holds back the answer, not the frame.
    EXPECT_EQ(prepared->HostFrames(), (std::vector<Bytes>{{0x22}, {0x22}}));
}

// One unknown fault kind rejects the whole adapter: it is neither listed nor opened, rather than
// running without the fault.
TEST_F(Faults, ABadFaultListMakesTheDescriptionUnusable)
{
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2", "\"faults\": [{\"kind\": \"melt\"}]");
    EXPECT_TRUE(ListSimAdapters(dir.path()).empty());
    uint8_t status = 0;
    EXPECT_EQ(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
    EXPECT_EQ(status, 1);
}

TEST_F(Faults, WireLogHoldsEveryFrameWithItsDirection)
{
    Host& h = OpenC2("\"reportLength\": 8");
    auto c = Control();
    // Emptied here so that index 0 is the next command, whatever was logged before.
    c.ClearWireLog();
    Bytes frame{0x2B, 0x40, 8, 1, 2, 3, 4, 5, 6, 7, 8};  // two reports
    EXPECT_EQ(h.Ack({0x25}), kOk);
    EXPECT_EQ(h.Ack(frame), kOk);
    EXPECT_EQ(h.SetFeature({0x40, 0x02, 0, 0}), 0);
    auto log = c.WireLog();
    // Two commands and one feature request, each with its answer, make six entries. The 11-byte
    // frame crosses in reports of 7 and 4 bytes but is logged once, joined.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].direction, WireDirection::ToAdapter);
    EXPECT_EQ(log[0].bytes, (Bytes{0x25}));
    EXPECT_EQ(log[1].direction, WireDirection::ToHost);
    EXPECT_EQ(log[1].bytes, (Bytes{kOk}));
    EXPECT_EQ(log[2].bytes, frame);
    EXPECT_EQ(log[4].channel, WireChannel::Feature);
    EXPECT_EQ(log[4].bytes, (Bytes{0x40, 0x02, 0, 0}));
    EXPECT_EQ(log[5].bytes, (Bytes{0xFF}));
    // HostFrames keeps only the command frames, without answers or feature requests.
    EXPECT_EQ(c.HostFrames(), (std::vector<Bytes>{{0x25}, frame}));
}

}  // namespace
}  // namespace qlonsim::testing
