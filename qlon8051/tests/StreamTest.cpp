// Streaming: the start and stop frames, byte-exact data across reads that
// do not line up with reports, and the state poll while the adapter streams.
#include "BoardIF.h"
#include "SimConnection.h"
#include "TestFrame.h"

namespace conntest {
namespace {

// The simulated adapter streams a byte counter, report after report.
Bytes Counter(size_t from, size_t n) {
    Bytes b(n);
    // The cast wraps the counter after 255: from 250, the seventh byte is 0 again.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
    return b;
}

TEST(Stream, StartSendsTheScanPeriodAndReadsAreByteExactAcrossReports) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(StartStreaming(1), 0);
    // The two bytes after 0x44 are a 16-bit count, low byte first: 0xFE0C is 65036, or 65536 - 500
    // for a rate of 1.
    EXPECT_EQ(c.HostFrames(), (Frames{{0x44, 0x0C, 0xFE}}));
    EXPECT_EQ(c.sim->Mode(), "streaming");

    size_t at = 0;
    // The reads start at 0, 10, 110, 117, 180 and 181, and the last one runs past 255, where the
    // counter wraps. A byte lost or repeated between two reads would shift everything after it.
    for (unsigned n : {10u, 100u, 7u, 63u, 1u, 200u}) {
        Bytes got(n, 0xEE);
        ASSERT_EQ(ReadStream(n, got.data()), 0) << n;
        EXPECT_EQ(got, Counter(at, n)) << "read of " << n << " at " << at;
        at += n;
    }
    ASSERT_EQ(StopStreaming(), 0);
    EXPECT_EQ(c.sim->Mode(), "firmware");
    // -1 is no state the test expects, so the check below also proves that the call wrote a value.
    int state = -1;
    ASSERT_EQ(GetTargetStatus(&state), 0);  // the adapter answers commands again
    EXPECT_EQ(state, 1);
}

TEST(Stream, TheStatePollKeepsTheLastStateWithoutAskingTheAdapter) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(StartStreaming(10), 0);
    // 0xEC78 is 60536, or 65536 - 10 * 500.
    EXPECT_EQ(c.HostFrames(), (Frames{{0x44, 0x78, 0xEC}}));
    // Drops the start frame, so whatever is logged from here on comes from the poll or the stop.
    c.sim->ClearWireLog();
    int state = -1;
    ASSERT_EQ(GetTargetStatus(&state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(c.HostFrames().empty());
    ASSERT_EQ(StopStreaming(), 0);
    // The stop is the single byte 0xFF. As the only frame since the log was cleared, it also shows
    // that the poll sent nothing.
    EXPECT_EQ(c.HostFrames(), (Frames{{0xFF}}));
}

TEST(Stream, ScanRateOutsideOneTo131IsRefusedAndNothingStarts) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    EXPECT_EQ(StartStreaming(0), 48);
    // 132 * 500 is 66000, which no longer fits the 16-bit count, while 131 * 500 is 65500 and
    // does.
    EXPECT_EQ(StartStreaming(132), 48);
    EXPECT_TRUE(c.HostFrames().empty());
    EXPECT_EQ(c.frame().m_bStreamingData, 0);
    ASSERT_EQ(StartStreaming(131), 0);
    EXPECT_EQ(c.HostFrames(), (Frames{{0x44, 0x24, 0x00}}));  // 65536 - 65500
    ASSERT_EQ(StopStreaming(), 0);
}

TEST(Stream, ARefusedStartDoesNotMarkTheLibraryStreaming) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    // Has the adapter answer command 0x44 with 0x02 instead of the 0x0D of success; the transport
    // turns that byte into status 53.
    c.sim->InjectFault({qlonsim::FaultKind::Ack, 0x44, 1, 0x02, 0});
    EXPECT_EQ(StartStreaming(1), 53);
    EXPECT_EQ(c.frame().m_bStreamingData, 0);
}

// Scripted reports: short ones whose padding must never become data.
TEST(StreamScripted, ShortReportsGiveOnlyTheirBytesAndTheRestIsKept) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    adapter->Answer({0x0D});  // the start's acknowledge
    ASSERT_EQ(StartStreaming(1), 0);
    adapter->Answer({1, 2, 3});
    adapter->Answer({4, 5, 6, 7, 8});
    adapter->Answer({9});
    Bytes got(5, 0);
    // Takes 1 to 3 from the first report and 4, 5 from the second. The left-over 6, 7, 8 must come
    // before 9 in the next read.
    ASSERT_EQ(ReadStream(5, got.data()), 0);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5}));
    got.assign(4, 0);
    ASSERT_EQ(ReadStream(4, got.data()), 0);
    EXPECT_EQ(got, (Bytes{6, 7, 8, 9}));
    // Nothing more on its way: the read times out instead of inventing bytes.
    EXPECT_EQ(ReadStream(1, got.data()), 4);
}

TEST(StreamScripted, AFailedReadKeepsTheBytesItHadTakenForTheNextCall) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    // Only three of the five bytes asked for are there, so the read ends with timeout status 4.
    // Dropping the three would leave a gap in the stream that the caller could not notice.
    adapter->Answer({1, 2, 3});
    Bytes got(5, 0);
    EXPECT_EQ(ReadStream(5, got.data()), 4);
    adapter->Answer({4, 5, 6});
    // The kept 1, 2, 3 are joined by 4 and 5, and 6 waits for the read after that.
    ASSERT_EQ(ReadStream(5, got.data()), 0);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5}));
    got.assign(1, 0);
    ASSERT_EQ(ReadStream(1, got.data()), 0);
    EXPECT_EQ(got, (Bytes{6}));
}

TEST(StreamScripted, StopDiscardsStreamReportsUntilTheAcknowledge) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    adapter->Answer({0x0D});
    ASSERT_EQ(StartStreaming(1), 0);
    adapter->Answer({0x0D, 0x0D});  // stream data that only look like an acknowledge
    // Only a report holding exactly one byte, 0x0D, counts as the acknowledge. Content alone
    // cannot decide, since stream data may take any value, so reports of 2 and 63 such bytes are
    // thrown away.
    adapter->Answer(Bytes(63, 0x0D));
    adapter->Answer({0x0D});
    adapter->Answer({0x55});  // after the stop: not read by it
    EXPECT_EQ(StopStreaming(), 0);
    // The one report left is the 0x55, so the stop read up to the acknowledge and no further.
    EXPECT_EQ(adapter->inputReports.size(), 1u);
    EXPECT_EQ(t->m_bStreamingData, 0);
}

TEST(StreamScripted, StopGivesUpOnAnAdapterThatNeverAcknowledges) {
    qlontest::TestFrame t;
    const auto ids = qlon::settings::UsbIds();
    auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    // Reports of three bytes never pass as an acknowledge. With data always waiting, no single
    // read times out, so the stop needs a limit of its own to end.
    for (int i = 0; i < 5000; ++i) adapter->Answer({1, 2, 3});
    EXPECT_EQ(StopStreaming(), 4);
    EXPECT_GT(adapter->inputReports.size(), 0u);  // it stopped reading
    // The streaming mark is off even though the stop itself failed.
    EXPECT_EQ(t->m_bStreamingData, 0);
}

}  // namespace
}  // namespace conntest
