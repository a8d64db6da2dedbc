// Runs of many instructions: where they stop and why, and the register view
// the chip's debug path uses.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Core8051.h"
#include "FlatBus.h"

namespace {

using qlonsim::BreakpointSet;
using qlonsim::Core8051;
using qlonsim::StopReason;

// 0000: INC A; 0001: INC A; 0002: INC A; 0003: SJMP 0000
constexpr uint8_t kCountingLoop[] = {0x04, 0x04, 0x04, 0x80, 0xFB};

struct RunFixture : ::testing::Test {
    std::unique_ptr<qlontest::FlatBus> bus = std::make_unique<qlontest::FlatBus>();
    Core8051 core{*bus};

    void LoadCountingLoop()
    {
        for (size_t i = 0; i < sizeof kCountingLoop; ++i) bus->code[i] = kCountingLoop[i];
    }
};

TEST_F(RunFixture, RunsTheWholeBudgetWithoutBreakpoints)
{
    LoadCountingLoop();
    const auto r = core.Run(400, BreakpointSet{});
    EXPECT_EQ(r.reason, StopReason::Budget);
    EXPECT_EQ(r.executed, 400u);
    EXPECT_EQ(core.Acc(), 300 % 256);  // 100 rounds of three INC A
    EXPECT_EQ(core.Pc(), 0x0000);
    EXPECT_EQ(core.Run(0, BreakpointSet{}).executed, 0u);
}

TEST_F(RunFixture, StopsBeforeTheBreakpointAndLeavesItOnTheNextRun)
{
    LoadCountingLoop();
    BreakpointSet bps;
    ASSERT_TRUE(bps.Add(0x0002));
    auto r = core.Run(100, bps);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(r.executed, 2u);
    EXPECT_EQ(core.Pc(), 0x0002);
    EXPECT_EQ(core.Acc(), 2);

    // The instruction at the breakpoint runs first, then the loop comes round.
    r = core.Run(100, bps);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(r.executed, 4u);
    EXPECT_EQ(core.Acc(), 5);

    // A budget that ends before the breakpoint wins.
    r = core.Run(3, bps);
    EXPECT_EQ(r.reason, StopReason::Budget);
    EXPECT_EQ(r.executed, 3u);
    EXPECT_EQ(core.Pc(), 0x0001);

    // One that ends on it reports it, so the next run cannot step over it.
    r = core.Run(1, bps);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(r.executed, 1u);
    EXPECT_EQ(core.Pc(), 0x0002);
}

TEST_F(RunFixture, TheChipCanRefuseABreakpointMatch)
{
    LoadCountingLoop();
    int asked = 0;
    bus->breakpointApplies = [&](uint16_t pc) {
        ++asked;
        EXPECT_EQ(pc, 0x0001);
        return asked == 3;  // say, the third time the right bank is mapped
    };
    BreakpointSet bps;
    bps.Add(0x0001);
    const auto r = core.Run(1000, bps);
    EXPECT_EQ(r.reason, StopReason::Breakpoint);
    EXPECT_EQ(r.executed, 1u + 4u + 4u);
    EXPECT_EQ(asked, 3);
}

TEST(CoreRun, HaltRequestedDuringAnInstructionEndsTheRunAfterIt)
{
    // Halted by the write of `value` to `sfr`: with nothing to keep time for,
    // with a timer running, and by the very write that arms an interrupt.
    const struct {
        const char* name;
        std::vector<uint8_t> program;
        uint8_t sfr, value;
        uint64_t executed;
        uint16_t pc;
    } cases[] = {
        // 0000: MOV P1,#01; 0003: MOV P1,#02; 0006: SJMP 0000
        {"quiet", {0x75, 0x90, 0x01, 0x75, 0x90, 0x02, 0x80, 0xF8}, 0x90, 0x02, 2, 0x0006},
        // 0000: SETB TR0; 0002: MOV P1,#01; 0005: MOV P1,#02; 0008: SJMP 0002
        {"timer running", {0xD2, 0x8C, 0x75, 0x90, 0x01, 0x75, 0x90, 0x02, 0x80, 0xF8}, 0x90, 0x02, 3, 0x0008},
        // 0000: MOV IE,#82; 0003: SJMP 0003
        {"arming write", {0x75, 0xA8, 0x82, 0x80, 0xFE}, 0xA8, 0x82, 1, 0x0003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_unique<qlontest::FlatBus>();
        Core8051 fresh(*local);
        for (size_t i = 0; i < c.program.size(); ++i) local->code[i] = c.program[i];
        local->onSfrWrite = [&](uint8_t address, uint8_t value) {
            if (address == c.sfr && value == c.value) fresh.RequestHalt();
        };
        const auto r = fresh.Run(1000, BreakpointSet{});
        EXPECT_EQ(r.reason, StopReason::Halt);
        EXPECT_EQ(r.executed, c.executed);
        EXPECT_EQ(fresh.Pc(), c.pc);

        // The request belonged to that run only.
        local->onSfrWrite = nullptr;
        EXPECT_EQ(fresh.Run(10, BreakpointSet{}).reason, StopReason::Budget);
    }
}

TEST(BreakpointSetTest, HoldsUpToItsCapacityWithoutDuplicates)
{
    BreakpointSet bps;
    EXPECT_TRUE(bps.Empty());
    for (unsigned i = 0; i < BreakpointSet::kCapacity; ++i) ASSERT_TRUE(bps.Add(static_cast<uint16_t>(0x100 + i)));
    EXPECT_TRUE(bps.Add(0x100));  // already there
    EXPECT_FALSE(bps.Add(0x2000));
    EXPECT_EQ(bps.Size(), BreakpointSet::kCapacity);
    EXPECT_TRUE(bps.Contains(0x10F));
    EXPECT_FALSE(bps.Contains(0x2000));
    bps.Clear();
    EXPECT_FALSE(bps.Contains(0x100));
}

TEST(Core8051Registers, DebugViewOfTheHeldSfrs)
{
    auto bus = std::make_unique<qlontest::FlatBus>();
    Core8051 core(*bus);
    const uint8_t held[] = {0x81, 0x82, 0x83, 0xD0, 0xE0, 0xF0};
    for (unsigned a = 0x80; a < 0x100; ++a) {
        bool isHeld = false;
        for (uint8_t h : held) isHeld = isHeld || h == a;
        EXPECT_EQ(Core8051::HoldsSfr(static_cast<uint8_t>(a)), isHeld) << a;
    }
    core.WriteHeldSfr(0xE0, 0x07);
    core.WriteHeldSfr(0xD0, 0x18);  // parity bit written as 0 while A has three bits set
    EXPECT_EQ(core.ReadHeldSfr(0xD0), 0x19);
    core.WriteHeldSfr(0x82, 0x34);
    core.WriteHeldSfr(0x83, 0x12);
    core.WriteHeldSfr(0x81, 0x60);
    core.WriteHeldSfr(0xF0, 0x99);
    EXPECT_EQ(core.Dpl(), 0x34);
    EXPECT_EQ(core.Dph(), 0x12);
    EXPECT_EQ(core.Sp(), 0x60);
    EXPECT_EQ(core.B(), 0x99);

    // Reset restores the registers but keeps RAM, as silicon does.
    core.SetRam(0x40, 0xAB);
    core.SetPc(0x1234);
    core.Reset();
    EXPECT_EQ(core.Pc(), 0x0000);
    EXPECT_EQ(core.Sp(), 0x07);
    EXPECT_EQ(core.Psw(), 0x00);
    EXPECT_EQ(core.Acc(), 0x00);
    EXPECT_EQ(core.Dpl() | core.Dph() | core.B(), 0x00);
    EXPECT_EQ(core.Ram(0x40), 0xAB);
}

}  // namespace
