// The ticker program through libQLON8051.so as a user's program drives it:
// download onto a simulated chip, go, halt, and the tick counter its timer
// interrupt keeps has advanced; on again, and it advances further. Each
// poll of the target's state is a slice of the chip's virtual time.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ExampleImage.h"
#include "LibrarySimFolder.h"
#include "QLON8051.h"
#include "QlonExamples.h"

namespace {

class TickerThroughLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { folder_.emplace("qlon-ticker", "SIMT1", GetParam()); }
    void TearDown() override { folder_.reset(); }
    // Runs the chip for `polls` slices of virtual time, then halts it.
    void RunFor(int polls)
    {
        ASSERT_EQ(SetTargetGo(), 0);
        for (int i = 0; i < polls; ++i) {
            int state = -1;
            ASSERT_EQ(GetTargetStatus(&state), 0);
            ASSERT_EQ(state, 0) << "running";
        }
        ASSERT_EQ(SetTargetHalt(), 0);
    }
    unsigned Word(uint32_t address)
    {
        BYTE bytes[2] = {0, 0};
        EXPECT_EQ(GetRAMMemory(bytes, address, 2), 0);
        return bytes[0] | bytes[1] << 8;
    }

    std::optional<qlontest::LibrarySimFolder> folder_;
};

TEST_P(TickerThroughLibrary, TheTickCounterAdvancesWhileTheChipRuns)
{
    const std::string description = GetParam();
    const int protocol = description.find("\"C2\"") != std::string::npos ? 1 : 0;
    ASSERT_EQ(ConnectUSB("SIMT1", protocol, 1, true), 0);
    std::string hex = qlonexamples::kTickerHex;
    ASSERT_EQ(Download(hex.data(), nullptr, nullptr, 1, 0, -1, 0, 1, 0), 0);
    ASSERT_EQ(TargetReset(), 0);
    const auto ticks = qlontest::MapSymbol(qlonexamples::kTickerMap, "_ticks");
    const auto slow = qlontest::MapSymbol(qlonexamples::kTickerMap, "_slowTicks");
    ASSERT_TRUE(ticks && slow);
    EXPECT_EQ(Word(*ticks), 0u);

    RunFor(3);
    const unsigned first = Word(*ticks);
    EXPECT_GT(first, 0u);
    BYTE slowTicks = 0;
    ASSERT_EQ(GetRAMMemory(&slowTicks, *slow, 1), 0);
    EXPECT_GT(slowTicks, 0) << "the high-priority timer 2 interrupt ran too";

    RunFor(3);
    EXPECT_GT(Word(*ticks), first);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, TickerThroughLibrary,
    ::testing::Values(R"({"serial": "SIMT1", "interface": "C2", "hardwareId": 12, "derivativeId": 103})",
                      R"({"serial": "SIMT1", "interface": "JTAG", "hardwareId": 1, "derivativeId": 16})"),
    [](const ::testing::TestParamInfo<const char*>& row) { return row.index == 0 ? "PagedC2" : "PlainJtag"; });

}  // namespace
