// Output reports joined into frames, answers packed into input reports.
#include <gtest/gtest.h>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

class Framing : public ::testing::Test {
protected:
    void Open(unsigned reportLength)
    {
        AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2", "\"reportLength\": " + std::to_string(reportLength));
        host = std::make_unique<Host>(dir.path(), "SIM0001");
        ASSERT_TRUE(host->ok());
        ASSERT_EQ(host->Ack({0x25}), 0x0D);  // halt, so the debug firmware takes writes
    }
    TempDir dir;
    std::unique_ptr<Host> host;
};

TEST_F(Framing, AFrameSpansReportsAndTheAnswerIsPackedIntoReportsOfLMinusOne)
{
    Open(8);
    Bytes frame{0x2B, 0x40, 20};
    for (int i = 0; i < 20; ++i) frame.push_back(static_cast<uint8_t>(0xA0 + i));
    ASSERT_EQ(host->Send(frame), 0);  // 23 bytes: reports of 7, 7, 7, 2
    Bytes ack;
    ASSERT_EQ(host->ReadReport(&ack), 0);
    EXPECT_EQ(ack[0], 1);
    EXPECT_EQ(ack[1], 0x0D);

    ASSERT_EQ(host->Send({0x2A, 0x40, 20}), 0);
    std::vector<unsigned> lengths;
    Bytes data;
    for (int i = 0; i < 3; ++i) {
        Bytes report;
        ASSERT_EQ(host->ReadReport(&report), 0);
        lengths.push_back(report[0]);
        data.insert(data.end(), report.begin() + 1, report.begin() + 1 + report[0]);
    }
    EXPECT_EQ(lengths, (std::vector<unsigned>{7, 7, 6}));
    EXPECT_EQ(data, Bytes(frame.begin() + 3, frame.end()));
    EXPECT_TRUE(host->Quiet());
}

TEST_F(Framing, HeaderAndDataMayArriveInSeparateWrites)
{
    Open(64);
    ASSERT_EQ(host->Send({0x2B, 0x50}), 0);
    ASSERT_EQ(host->Send({3}), 0);
    EXPECT_TRUE(host->Quiet());  // the frame is not complete yet
    ASSERT_EQ(host->Send({1, 2, 3}), 0);
    EXPECT_EQ(host->Read(1), (Bytes{0x0D}));
    EXPECT_EQ(host->Exchange({0x2A, 0x50, 3}, 3), (Bytes{1, 2, 3}));
}

TEST_F(Framing, EveryAnswerStartsANewReport)
{
    Open(64);
    // Two commands in one report: two answers, two reports.
    ASSERT_EQ(host->Send({0x22, 0x27}), 0);
    Bytes first, second;
    ASSERT_EQ(host->ReadReport(&first), 0);
    ASSERT_EQ(host->ReadReport(&second), 0);
    EXPECT_EQ(first[0], 2);
    EXPECT_EQ(first[1], 12);
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second[1], 1);  // halted
    EXPECT_TRUE(host->Quiet());
}

TEST_F(Framing, BadReportsAreRefusedAndLoseNothing)
{
    Open(64);
    Bytes tooLong(64, 0);
    tooLong[0] = 64;  // more payload than a report holds
    EXPECT_EQ(host->port().WriteOutputReport(tooLong.data(), tooLong.size()), 8);
    Bytes oversized(65, 1);
    oversized[0] = 1;
    EXPECT_EQ(host->port().WriteOutputReport(oversized.data(), oversized.size()), 8);
    Bytes small(10, 0);
    EXPECT_EQ(host->port().ReadInputReport(small.data(), small.size()), 8);
    // A byte no command starts with is dropped and the next frame still works.
    ASSERT_EQ(host->Send({0x99}), 0);
    EXPECT_EQ(host->Exchange({0x22}, 2), (Bytes{12, 0}));
    // A JTAG frame whose length byte is short reads zeros, not past its end.
    AddAdapter(dir.path(), "SIM0002", 0, 0, "JTAG");
    Host jtag(dir.path(), "SIM0002");
    EXPECT_EQ(jtag.Ack({13, 0}), 0x0D);
}

TEST_F(Framing, NothingQueuedIsStatus4)
{
    Open(64);
    Bytes report;
    EXPECT_EQ(host->ReadReport(&report), 4);
}

TEST_F(Framing, StreamReportsCarryACounterAndTheStopAcknowledgeIsAReportOfItsOwn)
{
    Open(16);
    ASSERT_EQ(host->Ack({0x44, 0x0C, 0xFE}), 0x0D);
    Bytes data = host->Read(40);
    ASSERT_EQ(data.size(), 40u);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], static_cast<uint8_t>(i)) << i;
    Bytes report;
    ASSERT_EQ(host->ReadReport(&report), 0);
    EXPECT_EQ(report[0], 15);  // a full stream report
    ASSERT_EQ(host->Send({0xFF}), 0);
    ASSERT_EQ(host->ReadReport(&report), 0);
    EXPECT_EQ(report[0], 15);  // the stream report already on its way
    EXPECT_EQ(report[1], 60);  // the counter goes on after four reports of 15
    ASSERT_EQ(host->ReadReport(&report), 0);
    EXPECT_EQ(report[0], 1);
    EXPECT_EQ(report[1], 0x0D);
    EXPECT_TRUE(host->Quiet());
    EXPECT_EQ(host->Exchange({0x22}, 2), (Bytes{12, 0}));
}

}  // namespace
}  // namespace qlonsim::testing
