// The full-space erase of the debug-firmware download against scripted
// adapters (answers the simulated chip never gives: other device ids, a
// missing erase-done bit), and the id lists at their edges.
#include <gtest/gtest.h>

#include "ProtocolLink.h"

namespace {

using qlontest::Bytes;
using qlontest::ProtocolLink;

struct EraseCase {
    const char* name;
    BYTE deviceId;        // what the chip's device id register reads
    BYTE pageRegister;    // 0: no page switch around the erase command
    BYTE finalFlags;      // the status read after the busy bit fell
    QLON8051_STATUS status;
};

TEST(DSRErase, SequenceAndResultFollowTheIdReadFromTheChip) {
    const EraseCase cases[] = {
        {"flash part, erase done", 12, 0, 0x40, 0},
        {"flash part, no erase done", 12, 0, 0x00, 100},
        {"page register 0xBF", 40, 0xBF, 0x40, 0},
        {"page register 0x97", 11, 0, 0x40, 0},  // 11 erases without a page switch
        {"page switch on 0xA7", 57, 0xA7, 0x00, 100},
        {"one-time-programmable code", 16, 0, 0x00, 0},
        {"id 30 reports no erase done", 30, 0xA7, 0x00, 0},
        {"id 35 reports no erase done", 35, 0, 0x00, 0},
        {"id 45 is a flash part", 45, 0, 0x00, 100},
    };
    const auto keys = qlon::settings::FlashKeys();
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLink link;
        std::vector<Bytes> want{{0x38, 0x00}, {0x3B}, {0x38, 0x02}, {0x3A, 0x02}, {0x3A, 0x05},
                                {0x38, 0xB7}, {0x3A, keys[0]}, {0x3A, keys[1]}};
        if (c.pageRegister) want.insert(want.end(), {{0x38, c.pageRegister}, {0x3A, 0x01}});
        want.insert(want.end(), {{0x38, 0xDF}, {0x3A, 0xAD}});
        if (c.pageRegister) want.insert(want.end(), {{0x38, c.pageRegister}, {0x3A, 0x00}});
        want.insert(want.end(), {{0x39}, {0x39}, {0x39}});

        link.Ack();
        link.adapter->Answer({c.deviceId});
        for (size_t i = 2; i + 3 < want.size(); ++i) link.Ack();
        link.adapter->Answer({0x80});  // busy once
        link.adapter->Answer({0x00});
        link.adapter->Answer({c.finalFlags});

        EXPECT_EQ(link.t->C2FullSpaceErase(), c.status);
        EXPECT_EQ(link.Frames(), want);
    }
}

TEST(DSRErase, FirstFailingStepEndsTheErase) {
    ProtocolLink link;
    link.Ack();
    link.adapter->Answer({12});
    link.Ack();
    link.Ack(0x02);  // the first data write is refused
    EXPECT_EQ(link.t->C2FullSpaceErase(), 53);
    EXPECT_EQ(link.Frames(), (std::vector<Bytes>{{0x38, 0x00}, {0x3B}, {0x38, 0x02}, {0x3A, 0x02}}));
}

TEST(DSRErase, BusyPollEndsWithTheFailedRead) {
    ProtocolLink link;
    link.Ack();
    link.adapter->Answer({12});
    for (int i = 0; i < 8; ++i) link.Ack();
    link.adapter->Answer({0x80});
    link.adapter->TimeOut();
    EXPECT_EQ(link.t->C2FullSpaceErase(), 4);
}

// Ids at the edges of each list; a slip in a range shows here.
struct IdRow {
    BYTE id;
    BOOL c2;
    BOOL pageSwitch;
    BYTE pageSfr;
    int codeType;
};

TEST(DSRIdLists, EdgesOfEachList) {
    const IdRow rows[] = {
        {3, 0, 0, 0xA7, 0},   {4, 1, 0, 0xA7, 0},   {7, 0, 0, 0xA7, 0},   {8, 1, 0, 0xA7, 0},
        {11, 1, 0, 0x97, 0},  {14, 1, 0, 0xA7, 0},  {15, 1, 1, 0xBF, 0},  {16, 1, 0, 0xA7, 1},
        {23, 1, 0, 0xA7, 1},  {24, 1, 1, 0xBF, 1},  {27, 1, 0, 0xA7, 1},  {29, 1, 0, 0xA7, 0},
        {30, 1, 1, 0xA7, 0},  {35, 1, 0, 0xA7, 0},  {36, 0, 0, 0xA7, 0},  {37, 1, 1, 0xA7, 0},
        {39, 1, 0, 0xA7, 1},  {40, 1, 1, 0xBF, 0},  {44, 1, 1, 0xBF, 1},  {45, 1, 0, 0xA7, 0},
        {49, 1, 1, 0xA7, 1},  {51, 0, 0, 0xA7, 0},  {52, 1, 1, 0xA7, 0},  {53, 0, 0, 0xA7, 0},
        {55, 0, 0, 0xA7, 0},  {57, 1, 1, 0xA7, 0},  {60, 1, 1, 0xA7, 0},  {61, 0, 0, 0xA7, 0},
        {255, 0, 0, 0xA7, 0},
    };
    for (const IdRow& r : rows) {
        SCOPED_TRACE(int{r.id});
        EXPECT_EQ(CMainFrame::C2_Derivative(r.id), r.c2);
        EXPECT_EQ(CMainFrame::DeviceErasePage(r.id), r.pageSwitch);
        EXPECT_EQ(CMainFrame::GetPageSFR(r.id), r.pageSfr);
        EXPECT_EQ(CMainFrame::GetCodeType(r.id), r.codeType);
    }
}

TEST(DSRIdLists, SetMCUDescribesKnownIdsOnly) {
    qlontest::TestFrame t;
    EXPECT_EQ(t->SetMCU(5, 0), 0);  // a JTAG-only device is known too
    EXPECT_NE(t->SetMCU(200, 0), 0);
}

}  // namespace
