// The ticker program (two timer interrupts) on simulated chips, run in the
// adapter's slices of virtual time to a breakpoint: what the user sees at
// the halt (the registers the debug firmware saved, RAM, the peripherals'
// SFRs) is what s51 shows at the same breakpoint; and the interrupt state
// survives a halt in a handler, so going on from there ends as s51 does.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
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
    unsigned slice = 777;  // instructions per adapter transaction: odd, so halts and slice ends fall anywhere
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

// However the transactions cut the run, the same interrupts come at the same
// instructions: every slicing ends in s51's state.
const ChipCase kCases[] = {
    {"plain_jtag_part_to_timer0_handler", 1, 0x10, "_timer0_isr", 1, 0},
    {"plain_jtag_part_to_finished", 1, 0x10, "_finished", 1, 100},
    {"plain_jtag_part_to_finished_one_instruction_a_transaction", 1, 0x10, "_finished", 1, 100, 1},
    {"paged_c2_part_to_timer2_handler", 12, 0x67, "_timer2_isr", 1, 5000 / 200 - 1},
    {"paged_c2_part_to_finished_through_handler_halts", 12, 0x67, "_timer2_isr", 3, 100},
    {"paged_c2_part_to_finished_in_long_transactions", 12, 0x67, "_finished", 1, 100, 100'000},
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

// Runs the chip in slices until it halts, at most a million instructions.
void RunToHalt(Chip& chip, unsigned slice)
{
    for (uint64_t done = 0; done < 1'000'000 && !chip.Halted(); done += slice) chip.Advance(slice);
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
        RunToHalt(*chip, c.slice);
        ASSERT_TRUE(chip->Halted()) << "pass " << pass;
        ASSERT_EQ(chip->Pc(), *address);
    }
    if (c.passes > 1) {
        // The rest of the way to the end, through the handlers' halts above.
        const auto finished = qlontest::MapSymbol(qlonexamples::kTickerMap, "_finished");
        ASSERT_TRUE(finished);
        chip->SetJtagBreakpoint(0, *finished);
        chip->Go();
        RunToHalt(*chip, c.slice);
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

struct ChipKind {
    const char* name;
    uint16_t hardwareId;
    uint8_t derivative;
};
const ChipKind kChipKinds[] = {{"plain JTAG part", 1, 0x10}, {"paged C2 part", 12, 0x67}};

constexpr uint8_t kTcon = 0x88, kTf0 = 0x20, kIe = 0xA8;
constexpr uint16_t kTimer0Vector = 0x000B;

// The ticker halted at `finished`: timer 0 still on, no handler in service.
std::unique_ptr<Chip> TickerHaltedAtFinished(const ChipKind& kind)
{
    auto chip = ChipWithTicker(kind.hardwareId, kind.derivative);
    const auto finished = qlontest::MapSymbol(qlonexamples::kTickerMap, "_finished");
    if (!chip || !finished) return nullptr;
    chip->SetJtagBreakpoint(0, *finished);
    chip->SetJtagBreakpointEnable(0x01);
    chip->Go();
    RunToHalt(*chip, 777);
    if (!chip->Halted() || chip->Pc() != *finished) return nullptr;
    return chip;
}

// A halted chip runs nothing: with timer 0 on and its request due, however
// many transactions pass, the save area, RAM, SFRs and interrupt state stay
// as the halt left them.
TEST(TickerHalted, TakesNoInterruptAndLeavesTheSaveAreaAlone)
{
    for (const ChipKind& kind : kChipKinds) {
        SCOPED_TRACE(kind.name);
        auto chip = TickerHaltedAtFinished(kind);
        ASSERT_TRUE(chip);
        ASSERT_EQ(chip->Interrupts().inService, 0);
        chip->SetSfrOnPage(0, kTcon, chip->SfrOnPage(0, kTcon) | kTf0);
        std::vector<uint8_t> before, after;
        auto snapshot = [&chip](std::vector<uint8_t>& out) {
            out.clear();
            for (unsigned a = 0x20; a < 0x40; ++a) out.push_back(chip->PrivateRam(static_cast<uint8_t>(a)));
            for (unsigned a = 0; a < 256; ++a) out.push_back(chip->Iram(static_cast<uint8_t>(a)));
            for (uint8_t sfr : kPeripheralSfrs) out.push_back(chip->SfrOnPage(0, sfr));
            out.push_back(chip->Interrupts().inService);
        };
        snapshot(before);
        const uint16_t pc = chip->Pc();
        for (int transaction = 0; transaction < 100; ++transaction) chip->Advance(10'000);
        snapshot(after);
        EXPECT_TRUE(chip->Halted());
        EXPECT_EQ(chip->Pc(), pc);
        EXPECT_EQ(after, before);
    }
}

// A step while timer 0's request is due enters its vector, as the core would
// between two instructions, with the halted PC stacked; the user's registers
// in the save area are the same, and the next step goes on into the handler.
TEST(TickerHalted, AStepWithTheTimerRequestDueEntersTheHandler)
{
    const auto isr = qlontest::MapSymbol(qlonexamples::kTickerMap, "_timer0_isr");
    ASSERT_TRUE(isr);
    for (const ChipKind& kind : kChipKinds) {
        SCOPED_TRACE(kind.name);
        auto chip = TickerHaltedAtFinished(kind);
        ASSERT_TRUE(chip);
        ASSERT_EQ(chip->SfrOnPage(0, kIe) & 0x82, 0x82) << "EA and ET0 on";
        const auto& p = chip->Profile();
        const uint8_t userSlots[] = {p.accSave, p.pswSave, p.dptrSave, static_cast<uint8_t>(p.dptrSave + 1),
                                     p.r0Save, p.r1Save, p.r2Save};
        std::vector<uint8_t> user;
        for (uint8_t slot : userSlots) user.push_back(chip->PrivateRam(slot));
        const uint16_t halted = chip->Pc();
        const uint8_t sp = chip->SfrOnPage(0, 0x81);
        chip->SetSfrOnPage(0, kTcon, chip->SfrOnPage(0, kTcon) | kTf0);

        chip->Step();
        ASSERT_TRUE(chip->Halted());
        EXPECT_EQ(chip->Pc(), kTimer0Vector);
        EXPECT_EQ(chip->SfrOnPage(0, 0x81), sp + 2);
        EXPECT_EQ(chip->Iram(static_cast<uint8_t>(sp + 1)) | chip->Iram(static_cast<uint8_t>(sp + 2)) << 8, halted);
        EXPECT_EQ(chip->SfrOnPage(0, kTcon) & kTf0, 0) << "vectoring clears TF0";
        EXPECT_EQ(chip->Interrupts().inService, 0x01);
        std::vector<uint8_t> userAfter;
        for (uint8_t slot : userSlots) userAfter.push_back(chip->PrivateRam(slot));
        EXPECT_EQ(userAfter, user);

        chip->Step();  // the vector's jump
        EXPECT_EQ(chip->Pc(), *isr);
    }
}

}  // namespace
