// The core against SDCC's simulator s51 on the non-banked example programs:
// the same program run for the same number of instructions, or to the same
// breakpoint, must leave the same internal RAM, PC, core SFRs, the standard
// peripherals' SFRs (timers, serial port, interrupt control, ports) and the
// first page of XRAM, where the sort program writes. The ticker program runs
// on timer interrupts; s51 counts an interrupt's entry and the handler's
// first instruction as one step, so it is compared at breakpoints only.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Core8051.h"
#include "ExampleImage.h"
#include "FlatBus.h"
#include "QlonExamples.h"
#include "S51Runner.h"

namespace {

using qlonsim::Core8051;

struct Program {
    const char* hex;
    const char* bin;
    const char* map;
};
const Program kCounter{qlonexamples::kCounterHex, qlonexamples::kCounterBin, qlonexamples::kCounterMap};
const Program kSort{qlonexamples::kSortHex, qlonexamples::kSortBin, qlonexamples::kSortMap};
const Program kTicker{qlonexamples::kTickerHex, qlonexamples::kTickerBin, qlonexamples::kTickerMap};
const Program kTimer100{qlonexamples::kTimer100Hex, qlonexamples::kTimer100Bin, qlonexamples::kTimer100Map};

// PCON, TCON, TMOD, TL0, TL1, TH0, TH1, P0-P3, SCON, IE, IP, T2CON, RCAP2, TL2, TH2.
constexpr uint8_t kPeripheralSfrs[] = {0x80, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x90, 0x98, 0xA0,
                                       0xA8, 0xB0, 0xB8, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD};

// One stopping point to compare at. Either `instructions` is above zero and `breakpoint` is null,
// or `breakpoint` names a symbol of the program's linker map and the count is ignored.
struct Case {
    const char* name;
    const Program* program;
    uint64_t instructions;  // 0: run to `breakpoint`
    const char* breakpoint;
};

const Case kCases[] = {
    {"counter_first_instruction", &kCounter, 1, nullptr},
    {"counter_startup", &kCounter, 300, nullptr},
    {"counter_mid_loop", &kCounter, 12345, nullptr},
    {"counter_to_tick", &kCounter, 0, "_tick"},
    {"counter_to_finished", &kCounter, 0, "_finished"},
    {"sort_copying", &kSort, 800, nullptr},
    {"sort_mid_sort", &kSort, 6000, nullptr},
    {"sort_to_finished", &kSort, 0, "_finished"},
    {"ticker_to_timer0_handler", &kTicker, 0, "_timer0_isr"},
    {"ticker_to_timer2_handler", &kTicker, 0, "_timer2_isr"},
    {"ticker_to_finished", &kTicker, 0, "_finished"},
    {"timer100_to_finished", &kTimer100, 0, "_finished"},
};

// A classic part out of reset as s51 models it: port latches high.
void ResetPorts(qlontest::FlatBus& bus)
{
    // FlatBus keeps SFRs from index 0, so port 0x90 is element 0x10. Its array starts at zero, so
    // without this step a program reading a port would see low pins on the core and high ones on
    // s51.
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) bus.sfr[port - 0x80] = 0xFF;
}

// The bus must stay declared before the core, since members are built in that order and the core's
// constructor takes `*bus`. The heap allocation keeps the bus's two 64 KiB arrays off the test's
// stack.
struct CoreRun {
    std::unique_ptr<qlontest::FlatBus> bus = std::make_unique<qlontest::FlatBus>();
    Core8051 core{*bus};
};

class S51CrossCheck : public ::testing::TestWithParam<Case> {};

TEST_P(S51CrossCheck, CoreEndsInTheStateS51Reaches)
{
    const Case& c = GetParam();
    qlontest::S51Stop stop;
    CoreRun run;
    std::string error;
    ASSERT_TRUE(qlontest::LoadBinaryImage(c.program->bin, run.bus->code, &error)) << error;
    ResetPorts(*run.bus);

    qlonsim::BreakpointSet breakpoints;
    uint64_t budget = c.instructions;
    if (c.breakpoint) {
        const auto address = qlontest::MapSymbol(c.program->map, c.breakpoint);
        ASSERT_TRUE(address) << c.breakpoint << " not in " << c.program->map;
        stop.breakpoint = static_cast<uint16_t>(*address);
        breakpoints.Add(static_cast<uint16_t>(*address));
        budget = 10'000'000;
    } else {
        stop.instructions = c.instructions;
    }
    const auto result = run.core.Run(budget, breakpoints);
    EXPECT_EQ(result.reason, c.breakpoint ? qlonsim::StopReason::Breakpoint : qlonsim::StopReason::Budget);

    const auto s51 = qlontest::RunS51(c.program->hex, stop, &error);
    ASSERT_TRUE(s51) << error;

    EXPECT_EQ(run.core.Pc(), s51->pc) << "after " << result.executed << " instructions";
    EXPECT_EQ(run.core.Acc(), s51->sfr[Core8051::kAcc]);
    EXPECT_EQ(run.core.B(), s51->sfr[Core8051::kB]);
    EXPECT_EQ(run.core.Psw(), s51->sfr[Core8051::kPsw]);
    EXPECT_EQ(run.core.Sp(), s51->sfr[Core8051::kSp]);
    EXPECT_EQ(run.core.Dpl(), s51->sfr[Core8051::kDpl]);
    EXPECT_EQ(run.core.Dph(), s51->sfr[Core8051::kDph]);
    for (uint8_t sfr : kPeripheralSfrs)
        EXPECT_EQ(run.bus->sfr[sfr - 0x80], s51->sfr[sfr]) << "SFR 0x" << std::hex << int{sfr};
    for (unsigned a = 0; a < 256; ++a) {
        EXPECT_EQ(run.core.Ram(static_cast<uint8_t>(a)), s51->iram[a]) << "RAM " << a;
        EXPECT_EQ(run.bus->xram[a], s51->xram[a]) << "XRAM " << a;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, S51CrossCheck, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The sort program's result on its own terms, so a fault that s51 and the
// core shared would still show.
TEST(SortExample, SortsTheTableIntoRamAndXram)
{
    CoreRun run;
    std::string error;
    ASSERT_TRUE(qlontest::LoadBinaryImage(kSort.bin, run.bus->code, &error)) << error;
    ResetPorts(*run.bus);
    const auto finished = qlontest::MapSymbol(kSort.map, "_finished");
    const auto table = qlontest::MapSymbol(kSort.map, "_table");
    const auto iram = qlontest::MapSymbol(kSort.map, "_iramSorted");
    const auto xram = qlontest::MapSymbol(kSort.map, "_xramSorted");
    const auto xramSigned = qlontest::MapSymbol(kSort.map, "_xramSigned");
    ASSERT_TRUE(finished && table && iram && xram && xramSigned);
    qlonsim::BreakpointSet bps;
    bps.Add(static_cast<uint16_t>(*finished));
    ASSERT_EQ(run.core.Run(10'000'000, bps).reason, qlonsim::StopReason::Breakpoint);

    constexpr unsigned n = 24;
    std::vector<uint8_t> expected(run.bus->code.begin() + *table, run.bus->code.begin() + *table + n);
    // The bytes arrive zero-extended, so 0xF0 is 240 at first; the cast to `int8_t` in the loop
    // below turns it into -16. This has to happen before sorting, because 0x80 is the middle of
    // the unsigned order but the smallest signed value.
    std::vector<int16_t> expectedSigned(expected.begin(), expected.end());
    for (auto& v : expectedSigned) v = static_cast<int8_t>(v);
    std::sort(expected.begin(), expected.end());
    std::sort(expectedSigned.begin(), expectedSigned.end());
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(run.core.Ram(static_cast<uint8_t>(*iram + i)), expected[i]) << i;
        EXPECT_EQ(run.bus->xram[*xram + i], expected[i]) << i;
        // The signed results are 16-bit words, low byte first: bytes 0xF0 and 0xFF combine to
        // 0xFFF0, which is -16.
        const auto word = static_cast<int16_t>(run.bus->xram[*xramSigned + 2 * i] | run.bus->xram[*xramSigned + 2 * i + 1] << 8);
        EXPECT_EQ(word, expectedSigned[i]) << i;
    }
}

}  // namespace
