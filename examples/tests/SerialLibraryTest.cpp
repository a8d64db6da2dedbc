// The serial example through the library's exports as a user drives it:
// download, feed the chip's line, go to the `finished` breakpoint and read
// what the program received and measured. Bytes arrive one frame apart at
// the baud rate the program set, both receive idioms see every byte, bytes
// that arrive while RI is still set are lost, and TI rises a frame's data
// bits after SBUF was written, at either baud rate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ExampleImage.h"
#include "LibrarySimFolder.h"
#include "QLON8051.h"
#include "QlonExamples.h"
#include "SerialExample.h"
#include "qlonsim/SimTestApi.h"

namespace {

class SerialThroughLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { folder_.emplace("qlon-serial", "SIMS1", GetParam()); }
    void TearDown() override { folder_.reset(); }
    uint32_t Symbol(const char* name)
    {
        const auto address = qlontest::MapSymbol(qlonexamples::kSerialMap, name);
        EXPECT_TRUE(address) << name;
        return address ? *address : 0;
    }
    std::optional<qlontest::LibrarySimFolder> folder_;
};

TEST_P(SerialThroughLibrary, BytesComeInAFrameApartAndGoOutInFrameTime)
{
    const std::string description = GetParam();
    ASSERT_EQ(ConnectUSB("SIMS1", description.find("\"C2\"") != std::string::npos ? 1 : 0, 1, true), 0);
    std::string hex = qlonexamples::kSerialHex;
    ASSERT_EQ(Download(hex.data(), nullptr, nullptr, 1, 0, -1, 0, 1, 0), 0);
    ASSERT_EQ(TargetReset(), 0);
    ASSERT_EQ(SetClrBP(1, Symbol("_finished")), 0);
    auto control = qlonsim::FindOpenSimAdapter("SIMS1");
    ASSERT_TRUE(control);
    const std::string& line = qlontest::kSerialExampleLine;
    control->FeedSerial(std::vector<uint8_t>(line.begin(), line.end()));

    ASSERT_EQ(SetTargetGo(), 0);
    int state = 0;
    for (int poll = 0; poll < 100 && state == 0; ++poll) ASSERT_EQ(GetTargetStatus(&state), 0);
    ASSERT_EQ(state, 1) << "the program reached finished";
    DWORD pc = 0;
    ASSERT_EQ(ReadPC(&pc), 0);
    EXPECT_EQ(pc, Symbol("_finished"));

    qlontest::ExpectSerialExampleResults([](uint32_t address, unsigned length) {
        std::string bytes(length, '\0');
        EXPECT_EQ(GetRAMMemory(reinterpret_cast<BYTE*>(bytes.data()), address, length), 0);
        return bytes;
    });
    EXPECT_EQ(control->SerialOutput(), (std::vector<uint8_t>{'!', '?'}));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SerialThroughLibrary,
    ::testing::Values(R"({"serial": "SIMS1", "interface": "C2", "hardwareId": 12, "derivativeId": 103})",
                      R"({"serial": "SIMS1", "interface": "JTAG", "hardwareId": 1, "derivativeId": 16})"),
    [](const ::testing::TestParamInfo<const char*>& row) { return row.index == 0 ? "PagedC2" : "PlainJtag"; });

}  // namespace
