// Report framing, acknowledge bytes, feature-report resets and timeouts.
#include <gtest/gtest.h>

#include <numeric>

#include "BoardIF.h"
#include "TestFrame.h"
#include "qlon/Settings.h"

namespace {

using qlontest::Bytes;
using qlontest::ScriptedAdapter;
using qlontest::TestFrame;

// Checks the lowest layer, between command frames and HID reports, against an adapter whose
// answers are scripted. Each report starts with a length byte, so a frame is split on sending and
// gathered again on reading. The tests queue answers before the call that reads them, then look at
// the reports sent, the status and what is left in the queue. Timeouts run on a virtual clock and
// cost no real time. A timed-out read also affects the next send, which drops stale answers, while
// further reads may still pick them up.
const auto kIds = qlon::settings::UsbIds();

struct Open {
    // Kind 0 is a debug adapter and kind 1 a stick. The adapter has to be in the library, with its
    // report length set, before the port is opened.
    explicit Open(int kind = 0, uint16_t reportLength = 64) {
        adapter = t.hid.Add(kIds[kind].vid, kIds[kind].pid, "SN1");
        adapter->reportLength = reportLength;
        EXPECT_TRUE(t->pCBoardIF->SetPortOpen(1));
    }
    TestFrame t;
    std::shared_ptr<ScriptedAdapter> adapter;
};

Bytes Counting(size_t n) {
    Bytes b(n);
    // Counting from 1 keeps zero out of the payload, so padding cannot pass for data.
    std::iota(b.begin(), b.end(), uint8_t{1});
    return b;
}

TEST(Framing, SixtyOneBytesFitOneReportOf64) {
    Open o(0, 64);
    Bytes frame = Counting(61);
    ASSERT_EQ(o.t->pCBoardIF->SendBuffer(61, frame.data()), 0);
    ASSERT_EQ(o.adapter->outputReports.size(), 1u);
    const Bytes& r = o.adapter->outputReports[0];
    EXPECT_EQ(r.size(), 64u);
    // The first byte is the payload length; 1 + 61 bytes leave two for padding.
    EXPECT_EQ(r[0], 61);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), r.begin() + 1));
    EXPECT_EQ(r[62], 0);
    EXPECT_EQ(r[63], 0);
}

TEST(Framing, SixtyOneBytesSpanNineReportsOf8) {
    Open o(0, 8);
    Bytes frame = Counting(61);
    ASSERT_EQ(o.t->pCBoardIF->SendBuffer(61, frame.data()), 0);
    ASSERT_EQ(o.adapter->outputReports.size(), 9u);
    // A report of 8 carries 7 payload bytes: eight full ones take 56 of the 61, and the ninth has
    // 5.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(o.adapter->outputReports[i][0], 7) << i;
    const Bytes& last = o.adapter->outputReports[8];
    EXPECT_EQ(last[0], 5);
    EXPECT_EQ(last[6], 0);  // padding after the payload
    EXPECT_EQ(o.adapter->SentStream(), frame);
}

TEST(Framing, ReadGathersBytesAcrossReports) {
    Open o(0, 8);
    o.adapter->Answer({1, 2, 3, 4, 5, 6, 7});
    o.adapter->Answer({8, 9, 10, 0xEE});  // bytes beyond the count are not copied
    // One byte more than is asked for, to show a write past the count.
    Bytes got(11, 0xAA);
    ASSERT_EQ(o.t->pCBoardIF->ReceiveBuffer(got.data(), 10), 0);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xAA}));
}

TEST(Framing, ReadWithReportIdGivesTheLengthByteFirst) {
    Open o;
    o.adapter->Answer({0x42, 0x43});
    Bytes got(2);
    DWORD n = 0;
    ASSERT_EQ(o.t->QLONHID_PX3Read(got.data(), 2, &n, true), 0);
    // With the last argument true the length byte counts towards the two bytes asked for, so 0x43
    // no longer fits.
    EXPECT_EQ(got, (Bytes{2, 0x42}));
    EXPECT_EQ(n, 2u);
}

TEST(Framing, ReportLengthBelowTwoIsInvalidBufferSize) {
    // Below two there is no room for a length byte and a payload byte, and both directions must
    // refuse before any report goes out.
    for (uint16_t length : {0, 1}) {
        Open o(0, length);
        Bytes b(4);
        EXPECT_EQ(o.t->pCBoardIF->SendBuffer(4, b.data()), 8) << length;
        EXPECT_EQ(o.t->pCBoardIF->ReceiveBuffer(b.data(), 4), 8) << length;
        EXPECT_TRUE(o.adapter->outputReports.empty());
    }
}

TEST(Framing, TimedOutReadAdvancesTheVirtualClock) {
    Open o(0, 8);
    o.t->SetWrenReadTimeout(1500);
    o.adapter->Answer({1, 2, 3, 4, 5, 6, 7});  // only half of what is asked comes in time
    Bytes got(10);
    uint64_t before = o.t.clock.NowMs();
    EXPECT_EQ(o.t->pCBoardIF->ReceiveBuffer(got.data(), 10), 4);
    EXPECT_GE(o.t.clock.NowMs() - before, 1500u);
}

TEST(Framing, LateAnswerOfATimedOutReadNeverAnswersTheNextCommand) {
    Open o(0, 8);
    o.t->SetWrenReadTimeout(1500);
    Bytes got(2);
    EXPECT_EQ(o.t->pCBoardIF->ReceiveBuffer(got.data(), 2), 4);
    o.adapter->Answer({0x0D});  // the late answer arrives
    o.adapter->Answer({0x0D});
    const BYTE command[] = {0x21, 0x00};
    // After a timed-out read, the send first empties the input queue. Otherwise the check below
    // would take an old 0x0D for this command's answer and return 0 instead of 53.
    ASSERT_EQ(o.t->pCBoardIF->SendBuffer(2, command), 0);
    EXPECT_TRUE(o.adapter->inputReports.empty());
    EXPECT_EQ(o.adapter->getTimeoutMs, 1500u);  // restored after the drop
    o.adapter->Answer({0x02});  // the next command's own answer
    EXPECT_EQ(o.t->pCBoardIF->CheckForCommandOKByte(), 53);
}

TEST(Framing, PollingAfterATimeoutStillSeesTheSlowAnswer) {
    Open o;
    EXPECT_EQ(o.t->pCBoardIF->CheckForCommandOKByte(), 4);  // not yet: the read timed out
    o.adapter->Answer({0x0D});
    EXPECT_EQ(o.t->pCBoardIF->CheckForCommandOKByte(), 0);
}

TEST(Acknowledge, EveryByteMapsToItsStatus) {
    const std::pair<uint8_t, int> cases[] = {{0x0D, 0}, {0x01, 114}, {0x02, 53}, {0x03, 101},
                                             {0x57, 52}, {0x0E, 49}, {0x00, 49}, {0xFF, 49}};
    Open o;
    for (auto [ack, status] : cases) {
        o.adapter->Answer({ack});
        EXPECT_EQ(o.t->pCBoardIF->CheckForCommandOKByte(), status) << int(ack);
    }
    EXPECT_EQ(o.t->pCBoardIF->CheckForCommandOKByte(), 4);  // nothing answered: the read's own time-out
}

TEST(Reset, DebugAdapterSendsFirmwareResetThenReadsOneReport) {
    Open o(0);
    // Queued beforehand, because the reset reads its answer right after sending; the next test
    // shows that it fails without one.
    o.adapter->Answer({0xFF});
    EXPECT_TRUE(o.t->pCBoardIF->ResetPX3());
    ASSERT_EQ(o.adapter->featureReportsSent.size(), 1u);
    EXPECT_EQ(o.adapter->featureReportsSent[0], (Bytes{0x40, 0x02, 0x00, 0x00}));
    EXPECT_TRUE(o.adapter->inputReports.empty());
}

TEST(Reset, DebugAdapterThatDoesNotAnswerIsNotReset) {
    Open o(0);
    EXPECT_FALSE(o.t->pCBoardIF->ResetPX3());
}

TEST(Reset, StickResetSequences) {
    // A stick reports its state in feature report 0x42, where 0 means the bootloader runs. The
    // reset reads it first, sends nothing if it is already 0, and tries the bus reset only when
    // the firmware reset left it at 1.
    struct Case {
        const char* name;
        uint8_t before;            // status byte before any reset
        uint8_t afterFirmware;     // after feature report 40 02
        uint8_t afterBus;          // after feature report 40 01
        bool done;
        std::vector<Bytes> sent;
    };
    const Case cases[] = {
        {"bootloader already runs", 0, 0, 0, true, {}},
        {"firmware reset works", 1, 0, 0, true, {{0x40, 0x02}}},
        {"bus reset fallback works", 1, 1, 0, true, {{0x40, 0x02}, {0x40, 0x01}}},
        {"nothing works", 1, 1, 1, false, {{0x40, 0x02}, {0x40, 0x01}}},
    };
    for (const Case& c : cases) {
        Open o(1);
        ASSERT_TRUE(o.t->m_bPinbarDevice);
        auto* a = o.adapter.get();
        a->featureAnswers[0x42] = {c.before};
        // Plays the stick's reaction: the second byte of the report tells the two resets apart and
        // selects the next status. The raw pointer avoids a cycle, as a shared one held by the
        // adapter's own callback would keep the adapter alive.
        a->onFeature = [a, c](const Bytes& r) {
            a->featureAnswers[0x42] = {r[1] == 0x02 ? c.afterFirmware : c.afterBus};
        };
        EXPECT_EQ(o.t->pCBoardIF->ResetPX3(), c.done ? 1 : 0) << c.name;
        // Checks order and number as well. These reports are two bytes long, while a debug adapter
        // gets four.
        EXPECT_EQ(a->featureReportsSent, c.sent) << c.name;
    }
}

TEST(Reset, BusResetIsFeatureReport4001) {
    Open o(0);
    ASSERT_EQ(o.t->QLONHID_BusReset(), 0);
    EXPECT_EQ(o.adapter->featureReportsSent.back(), (Bytes{0x40, 0x01, 0x00, 0x00}));
}

TEST(Transport, PowerVariableAndStickTest) {
    TestFrame t;
    // The argument works in reverse: 1 stores 0, and 0 stores 8.
    t->SetUSBPowerVariable(1);
    EXPECT_EQ(t->m_iUSBPower, 0);
    t->SetUSBPowerVariable(0);
    EXPECT_EQ(t->m_iUSBPower, 8);
    EXPECT_FALSE(t->GetIsPinbarTypeAdapter(kIds[0].pid));
    EXPECT_TRUE(t->GetIsPinbarTypeAdapter(kIds[1].pid));
    EXPECT_TRUE(t->GetIsPinbarTypeAdapter(kIds[2].pid));
}

}  // namespace
