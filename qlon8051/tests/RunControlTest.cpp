// Halt, step, run, reset and the state poll through the exports, with the
// program counter as the simulated core executes.
#include "BPIF.h"
#include "SimConnection.h"

namespace conntest {
namespace {

// INC 30h; SJMP back to it: two instructions at 0 and 2 that count in RAM.
const Bytes kCountingLoop = {0x05, 0x30, 0x80, 0xFC};

// Each test starts on a connected simulated chip with the counting loop at 0, RAM 30h at 0 and the
// program counter at 0, so expected values follow from the number of instructions run.
class RunControl : public ::testing::TestWithParam<SimChip> {
protected:
    // Code, counter and program counter are set after the connect, so whatever it does to them
    // cannot shift the expected values.
    void SetUp() override {
        c = std::make_unique<SimConnection>(GetParam());
        c->ConnectQuietly();
        c->sim->WriteCode(0, kCountingLoop);
        c->sim->SetIram(0x30, 0);
        c->sim->SetPc(0);
    }
    // The start value -1 is neither running (0) nor halted (1), so a poll that leaves its output
    // untouched fails the caller's comparison.
    int State() {
        int state = -1;
        EXPECT_EQ(GetTargetStatus(&state), 0);
        return state;
    }
    std::unique_ptr<SimConnection> c;
};

TEST_P(RunControl, StepExecutesOneInstructionAtATime) {
    ASSERT_EQ(TargetStep(), 0);
    // INC takes two bytes, so the first step goes from 0 to 2. SJMP then adds 0xFC, that is -4, to
    // the address after it: 4 - 4 = 0. The third step is the second INC.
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
    // A halt falls between instructions, and the loop has two, so either start address is right.
    const uint16_t pc = c->sim->Pc();
    EXPECT_TRUE(pc == 0 || pc == 2) << pc;
    EXPECT_EQ(State(), 1);
    // Halted: every poll reads RAM byte 0 and nothing moves.
    const uint8_t counted = c->sim->Iram(0x30);
    // With the log emptied here, two frames at the end mean one frame per poll.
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

TEST_P(RunControl, ThePollSeesTheCoreStopAtABreakpoint) {
    // INC 30h; INC 31h; SJMP back to the start; a breakpoint on the second INC.
    c->sim->WriteCode(0, {0x05, 0x30, 0x05, 0x31, 0x80, 0xFA});
    ASSERT_EQ(c->frame().pBPIF->AddBreakPoint(2, -1, nullptr), 0);
    ASSERT_EQ(SetTargetGo(), 0);
    int state = 0;
    // The limit of 20 polls turns a missed breakpoint into a failed check on state instead of an
    // endless loop.
    for (int i = 0; i < 20 && state == 0; ++i) ASSERT_EQ(GetTargetStatus(&state), 0);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(c->sim->Halted());
    EXPECT_EQ(c->sim->Pc(), 2);
    // The stop comes before the instruction at the breakpoint runs: 30h has been counted once, 31h
    // not yet.
    EXPECT_EQ(c->sim->Iram(0x30), 1);
    EXPECT_EQ(c->sim->Iram(0x31), 0);
    // A reset removes every breakpoint; the loop then runs freely.
    ASSERT_EQ(TargetReset(), 0);
    EXPECT_EQ(c->frame().pBPIF->m_nBP, 0);
    ASSERT_EQ(SetTargetGo(), 0);
    EXPECT_EQ(State(), 0);
    EXPECT_EQ(State(), 0);
    ASSERT_EQ(SetTargetHalt(), 0);
    // The breakpoint was on the instruction that counts 31h, so more than one count shows the core
    // passing it repeatedly.
    EXPECT_GT(c->sim->Iram(0x31), 1);
}

TEST_P(RunControl, AConnectRemovesTheBreakpointsOfTheLastOne) {
    ASSERT_EQ(c->frame().pBPIF->AddBreakPoint(2, -1, nullptr), 0);
    ASSERT_EQ(c->frame().pBPIF->AddBreakPoint(0x10, -1, nullptr), 0);
    ASSERT_EQ(DisconnectUSB(false), 0);
    EXPECT_EQ(c->frame().pBPIF->m_nBP, 2);  // kept while disconnected
    ASSERT_EQ(c->Connect(), 0);
    EXPECT_EQ(c->frame().pBPIF->m_nBP, 0);
    EXPECT_EQ(c->frame().pBPIF->m_pBPstruct, nullptr);
}

// The interface string becomes the suffix of the test name, so it must differ between the chips
// and be a valid name part for googletest.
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
    // One frame starts the core and one polls it; while it runs, the poll sends 0x27 in place of
    // the RAM read.
    EXPECT_EQ(c.HostFrames(), (Frames{{0x24}, {0x27}}));
}

TEST(RunControlC2, AFailedHaltLeavesTheStateUnknown) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    ASSERT_EQ(SetTargetGo(), 0);
    // The halt command is answered with 0x02. After that the core may or may not run, so the state
    // becomes 255, neither 0 nor 1.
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

TEST(RunControlJtag, AGoTheAdapterRefusesLeavesTheStateUnknown) {
    SimConnection c(kPlainJtag);
    c.ConnectQuietly();
    c.sim->InjectFault({qlonsim::FaultKind::Ack, 11, 1, 0x02, 0});  // the run-state command
    EXPECT_EQ(SetTargetGo(), 53);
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
    // A null pointer gives 48 even without a connection, so it is checked before the connection,
    // which would give 112.
    EXPECT_EQ(GetTargetStatus(nullptr), 48);
}

}  // namespace
}  // namespace conntest
