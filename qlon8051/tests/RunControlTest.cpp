// Halt, step, run, reset and the state poll through the exports, with the
// program counter as the simulated core executes.
#include "SimConnection.h"

namespace conntest {
namespace {

// INC 30h; SJMP back to it: two instructions at 0 and 2 that count in RAM.
const Bytes kCountingLoop = {0x05, 0x30, 0x80, 0xFC};

class RunControl : public ::testing::TestWithParam<SimChip> {
protected:
    void SetUp() override {
        c = std::make_unique<SimConnection>(GetParam());
        c->ConnectQuietly();
        c->sim->WriteCode(0, kCountingLoop);
        c->sim->SetIram(0x30, 0);
        c->sim->SetPc(0);
    }
    int State() {
        int state = -1;
        EXPECT_EQ(GetTargetStatus(&state), 0);
        return state;
    }
    std::unique_ptr<SimConnection> c;
};

TEST_P(RunControl, StepExecutesOneInstructionAtATime) {
    ASSERT_EQ(TargetStep(), 0);
    EXPECT_EQ(c->sim->Pc(), 2);
    EXPECT_EQ(c->sim->Iram(0x30), 1);
    ASSERT_EQ(TargetStep(), 0);
    EXPECT_EQ(c->sim->Pc(), 0);
    ASSERT_EQ(TargetStep(), 0);
    EXPECT_EQ(c->sim->Iram(0x30), 2);
    EXPECT_EQ(State(), 1);
    EXPECT_TRUE(c->sim->Halted());
}

TEST_P(RunControl, GoRunsUntilHaltAndThePollFollows) {
    ASSERT_EQ(SetTargetGo(), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_FALSE(c->sim->Halted());
    ASSERT_EQ(SetTargetHalt(), 0);
    EXPECT_TRUE(c->sim->Halted());
    EXPECT_GT(c->sim->Iram(0x30), 2);  // the loop ran
    const uint16_t pc = c->sim->Pc();
    EXPECT_TRUE(pc == 0 || pc == 2) << pc;
    EXPECT_EQ(State(), 1);
    // Halted: every poll reads RAM byte 0 and nothing moves.
    const uint8_t counted = c->sim->Iram(0x30);
    c->sim->ClearWireLog();
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(c->sim->Iram(0x30), counted);
    EXPECT_EQ(c->HostFrames().size(), 2u);
}

TEST_P(RunControl, ResetPutsThePcBackAndHalts) {
    ASSERT_EQ(TargetStep(), 0);
    ASSERT_EQ(SetTargetGo(), 0);
    EXPECT_EQ(State(), 0);
    ASSERT_EQ(TargetReset(), 0);
    EXPECT_EQ(c->sim->Pc(), 0);
    EXPECT_TRUE(c->sim->Halted());
    EXPECT_EQ(State(), 1);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, RunControl, ::testing::Values(kPagedC2, kPlainJtag),
                         [](const auto& p) { return std::string(p.param.interface); });

TEST(RunControlC2, PollFramesWhileRunningAndHalted) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    int state = -1;
    ASSERT_EQ(GetTargetStatus(&state), 0);
    EXPECT_EQ(c.HostFrames(), (Frames{{0x2A, 0x00, 1}}));  // halted: RAM byte 0
    c.sim->ClearWireLog();
    ASSERT_EQ(SetTargetGo(), 0);
    ASSERT_EQ(GetTargetStatus(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(c.HostFrames(), (Frames{{0x24}, {0x27}}));
}

TEST(RunControlC2, AFailedHaltLeavesTheStateUnknown) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(SetTargetGo(), 0);
    c.sim->InjectFault({qlonsim::FaultKind::Ack, 0x25, 1, 0x02, 0});
    EXPECT_EQ(SetTargetHalt(), 53);
    EXPECT_EQ(c.frame().m_DUTState, 255);
}

TEST(RunControlJtag, AHaltTheCoreNeverConfirmsIs116AndUnknown) {
    SimConnection c(kPlainJtag);
    c.ConnectQuietly();
    ASSERT_EQ(SetTargetGo(), 0);
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 19, -1, 0, 0});  // out-ready never answers
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SetTargetHalt(), 116);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.frame().m_DUTState, 255);
}

TEST(RunControl, NotConnected) {
    SimConnection c(kPagedC2);
    int state = -1;
    EXPECT_EQ(SetTargetGo(), 112);
    EXPECT_EQ(TargetStep(), 112);
    EXPECT_EQ(TargetReset(), 112);
    EXPECT_EQ(GetTargetStatus(&state), 112);
    EXPECT_EQ(SetTargetHalt(), 0);
    EXPECT_EQ(GetTargetStatus(nullptr), 48);
}

}  // namespace
}  // namespace conntest
