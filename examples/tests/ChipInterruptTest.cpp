// The ticker program (two timer interrupts) on simulated chips, run in the
// adapter's slices of virtual time to a breakpoint: what the user sees at
// the halt (the registers the debug firmware saved, RAM, the peripherals'
// SFRs) is what s51 shows at the same breakpoint; and the interrupt state
// survives a halt in a handler, so going on from there ends as s51 does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Chip.h"
#include "DeviceProfile.h"
#include "ExampleImage.h"
#include "QlonExamples.h"
#include "S51Runner.h"

namespace {

using qlonsim::Chip;

struct ChipCase {
    const char* name;
    uint16_t hardwareId;
    uint8_t derivative;
    const char* breakpoint;
    unsigned passes;     // breakpoint hits before the comparison
    unsigned minTicks;   // timer 0 interrupts counted by then, at least
};

const ChipCase kCases[] = {
    {"plain_jtag_part_to_timer0_handler", 1, 0x10, "_timer0_isr", 1, 0},
    {"plain_jtag_part_to_finished", 1, 0x10, "_finished", 1, 100},
    {"paged_c2_part_to_timer2_handler", 12, 0x67, "_timer2_isr", 1, 5000 / 200 - 1},
    {"paged_c2_part_to_finished_through_handler_halts", 12, 0x67, "_timer2_isr", 3, 100},
};

constexpr uint8_t kPeripheralSfrs[] = {0x80, 0x81, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x90, 0x98, 0xA0,
                                       0xA8, 0xB0, 0xB8, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD, 0xF0};

std::unique_ptr<Chip> ChipWithTicker(uint16_t hardwareId, uint8_t derivative)
{
    const auto profile = qlonsim::FindDeviceProfile(hardwareId, derivative);
    if (!profile) return nullptr;
    auto chip = std::make_unique<Chip>(*profile, 0, derivative, 0);
    std::ifstream in(qlonexamples::kTickerBin, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.empty()) return nullptr;
    for (uint32_t a = 0; a < image.size(); ++a) chip->PokeCode(a, static_cast<uint8_t>(image[a]));
    chip->UseJtagBreakpoints(true);
    chip->Reset();
    return chip;
}

class TickerOnChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(TickerOnChip, HaltsAtTheBreakpointInTheStateS51Reaches)
{
    const ChipCase& c = GetParam();
    auto chip = ChipWithTicker(c.hardwareId, c.derivative);
    ASSERT_TRUE(chip);
    const auto address = qlontest::MapSymbol(qlonexamples::kTickerMap, c.breakpoint);
    ASSERT_TRUE(address);
    chip->SetJtagBreakpoint(0, *address);
    chip->SetJtagBreakpointEnable(0x01);
    for (unsigned pass = 0; pass < c.passes; ++pass) {
        chip->Go();
        // Slices of an odd size, so halts and slice ends fall anywhere.
        for (int slice = 0; slice < 1000 && !chip->Halted(); ++slice) chip->Advance(777);
        ASSERT_TRUE(chip->Halted()) << "pass " << pass;
        ASSERT_EQ(chip->Pc(), *address);
    }
    if (c.passes > 1) {
        // The rest of the way to the end, through the handlers' halts above.
        const auto finished = qlontest::MapSymbol(qlonexamples::kTickerMap, "_finished");
        ASSERT_TRUE(finished);
        chip->SetJtagBreakpoint(0, *finished);
        chip->Go();
        for (int slice = 0; slice < 1000 && !chip->Halted(); ++slice) chip->Advance(777);
        ASSERT_TRUE(chip->Halted());
    }

    // s51 stops at the first hit of `finished` too; a handler breakpoint hit
    // more than once was followed by that.
    qlontest::S51Stop stop;
    stop.breakpoint = static_cast<uint16_t>(c.passes > 1 ? *qlontest::MapSymbol(qlonexamples::kTickerMap, "_finished")
                                                         : *address);
    std::string error;
    const auto s51 = qlontest::RunS51(qlonexamples::kTickerHex, stop, &error);
    ASSERT_TRUE(s51) << error;

    const auto& p = chip->Profile();
    EXPECT_EQ(chip->Pc(), s51->pc);
    EXPECT_EQ(chip->PrivateRam(p.accSave), s51->sfr[0xE0]);
    EXPECT_EQ(chip->PrivateRam(p.pswSave), s51->sfr[0xD0]);
    EXPECT_EQ(chip->PrivateRam(p.dptrSave), s51->sfr[0x82]);
    EXPECT_EQ(chip->PrivateRam(p.dptrSave + 1), s51->sfr[0x83]);
    const uint8_t saved[] = {p.r0Save, p.r1Save, p.r2Save};
    for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(chip->PrivateRam(saved[r]), s51->iram[r]) << "R" << r;
    for (unsigned a = 3; a < 256; ++a) EXPECT_EQ(chip->Iram(static_cast<uint8_t>(a)), s51->iram[a]) << "RAM " << a;
    for (uint8_t sfr : kPeripheralSfrs)
        EXPECT_EQ(chip->SfrOnPage(0, sfr), s51->sfr[sfr]) << "SFR 0x" << std::hex << int{sfr};
    const auto ticks = qlontest::MapSymbol(qlonexamples::kTickerMap, "_ticks");
    ASSERT_TRUE(ticks);
    EXPECT_GE(chip->Iram(static_cast<uint8_t>(*ticks)) | chip->Iram(static_cast<uint8_t>(*ticks + 1)) << 8,
              static_cast<int>(c.minTicks));
}

INSTANTIATE_TEST_SUITE_P(Ticker, TickerOnChip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ChipCase>& row) { return std::string(row.param.name); });

}  // namespace
