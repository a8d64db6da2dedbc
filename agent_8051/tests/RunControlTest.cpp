// Run control of the 8051 bridge on a simulated chip running the counter
// program: suspend, resume, steps, a breakpoint stop, reset.
#include <chrono>
#include <thread>
#include <utility>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

// Gives each test a connected client whose target is halted, with the first stop already taken out
// of the event list.
class RunControlTest : public AgentTest {
 protected:
  // The base SetUp has to run first, since Open needs the port of the started agent.
  void SetUp() override {
    AgentTest::SetUp();
    c = Open();
    id = Connect(*c, "Q8051-F12");
  }
  void AddBreakpoint(const std::string& bpId, uint32_t address) {
    // The location is sent as decimal text: address 0x123 becomes "291".
    const std::string props =
        R"({"ID":")" + bpId + R"(","Enabled":true,"Location":")" + std::to_string(address) + R"("})";
    ASSERT_EQ(Call(*c, "Breakpoints", "add", {props}).Field(2), "");
  }
  std::unique_ptr<TcfTestClient> c;
  std::string id;
};

// Shows the layout of a stop event that the other tests rely on: field 3 is the context, 4 the PC
// in decimal, 5 the reason with its JSON quotes, and 6 an object whose BPs list names the
// breakpoints hit.
TEST_F(RunControlTest, ARunStopsAtAHardwareBreakpointWithItsPC) {
  const uint32_t tick = Symbol("_tick");
  AddBreakpoint("tick", tick);
  // The first number is the resume mode: 0 runs on, and 2, used further down, steps one
  // instruction.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(3), Quoted(id));
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
  EXPECT_EQ(stop->Field(5), "\"Breakpoint\"");
  EXPECT_EQ(ParseJson(stop->Field(6))["BPs"][0].asString(), "tick");
  // Reading the register as well checks that the event and the chip agree.
  EXPECT_EQ(PC(*c, id), tick);
  // Once more round the loop: the same breakpoint again.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
}

// The target is let run for a moment, checked to be running, and then halted. A state of "false"
// in field 3 means not suspended.
TEST_F(RunControlTest, SuspendHaltsARunningTargetAndResumeRunsItOn) {
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextResumed"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  TcfMessage s = Call(*c, "RunControl", "getState", {Quoted(id)});
  EXPECT_EQ(s.Field(3), "false") << "running";
  // Clearing here makes sure that the stop found next belongs to the suspend command and not to
  // something earlier.
  c->Events().clear();
  ASSERT_EQ(Call(*c, "RunControl", "suspend", {Quoted(id)}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 5000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(5), "\"Suspended\"");
  // The program ends in finished() after its 40 rounds, or is still in them.
  const uint32_t pc = PC(*c, id);
  // The exact PC depends on timing, so only an upper bound for the program's code is checked, and
  // then that the event names the same address.
  EXPECT_LT(pc, 0x200u);
  EXPECT_EQ(stop->Field(4), std::to_string(pc));
}

// A step has to move the PC and report the new address with the reason "Step".
TEST_F(RunControlTest, AStepRunsOneInstruction) {
  const uint32_t before = PC(*c, id);
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "2", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 5000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(5), "\"Step\"");
  const uint32_t after = PC(*c, id);
  EXPECT_NE(after, before);
  EXPECT_EQ(stop->Field(4), std::to_string(after));
  // Writing the PC moves it.
  SetReg(*c, id + ".KCORE_0.PC", {static_cast<uint8_t>(before), static_cast<uint8_t>(before >> 8), 0, 0});
  EXPECT_EQ(PC(*c, id), before);
}

// Both addresses lie on the program's path, but tick() is reached before finished(), so the run
// must end there. The reason is "Step" and not "Breakpoint", as no breakpoint is set.
TEST_F(RunControlTest, AStepToAddressesRunStopsAtTheFirstAddressReached) {
  const uint32_t tick = Symbol("_tick");
  const std::string args = R"({"StepToAddresses":[)" + std::to_string(tick) + "," + std::to_string(Symbol("_finished")) + "]}";
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1", args}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 20000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
  EXPECT_EQ(stop->Field(5), "\"Step\"");
  EXPECT_EQ(PC(*c, id), tick);
  // An empty list ends the run at once where it is.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[]})"}).Field(2), "");
  stop = c->WaitEvent("RunControl", "contextSuspended", 5000);
  ASSERT_TRUE(stop);
  // The PC is still that of tick(), so the empty list did not let the target run away.
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
}

// 28672 is 0x7000, far above the 0x200 that bounds the program's PC in the suspend test, so only
// the suspend command can end this run.
TEST_F(RunControlTest, SuspendEndsAStepToAddressesRunBetweenSteps) {
  // An address the program never reaches.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[28672]})"}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextResumed"));
  c->Events().clear();
  ASSERT_EQ(Call(*c, "RunControl", "suspend", {Quoted(id)}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 5000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(5), "\"Suspended\"");
  const uint32_t pc = PC(*c, id);
  EXPECT_EQ(stop->Field(4), std::to_string(pc));
  // Halted for good: nothing moves.
  EXPECT_FALSE(c->WaitEvent("RunControl", "contextSuspended", 200));
  EXPECT_EQ(PC(*c, id), pc);
}

TEST_F(RunControlTest, ARemovedBreakpointNoLongerStopsTheRun) {
  const uint32_t tick = Symbol("_tick");
  AddBreakpoint("tick", tick);
  // The second breakpoint gives the run a certain end. Were the first one still planted, the stop
  // would come at tick() and BPs would name "tick".
  AddBreakpoint("end", Symbol("_finished"));
  ASSERT_EQ(Call(*c, "Breakpoints", "remove", {R"(["tick"])"}).Field(2), "");
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 20000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(Symbol("_finished"))) << "all 40 rounds ran past tick()";
  EXPECT_EQ(ParseJson(stop->Field(6))["BPs"][0].asString(), "end");
}

// The add command itself succeeds; the refusal arrives afterwards in a status event that names the
// breakpoint and carries the error text.
TEST_F(RunControlTest, SoftwareBreakpointsAreRefusedWhileTheTargetRunsOn) {
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextResumed"));
  const uint32_t tick = Symbol("_tick");
  ASSERT_EQ(Call(*c, "Breakpoints", "add",
                 {R"({"ID":"sw","Enabled":true,"BreakpointType":"Software","Location":")" + std::to_string(tick) +
                  R"("})"})
                .Field(2),
            "");
  std::optional<TcfMessage> status = c->WaitEvent("Breakpoints", "status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->Field(3), Quoted("sw"));
  EXPECT_EQ(ParseJson(status->Field(4))["Error"].asString(), "Software breakpoint not supported yet on 8051.");
  // Halted for the call and running again after it.
  EXPECT_EQ(Call(*c, "RunControl", "getState", {Quoted(id)}).Field(3), "false");
  // The brief halt must stay hidden from clients, so no stop event may appear.
  EXPECT_FALSE(c->WaitEvent("RunControl", "contextSuspended", 200));
}

TEST_F(RunControlTest, ResetStopsAtTheStartAndKeepsTheBreakpoints) {
  const uint32_t tick = Symbol("_tick");
  AddBreakpoint("tick", tick);
  // Three steps move the target on before the reset, so that the PC of 0 checked later comes from
  // the reset and not from the connect.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "2", "3"}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextSuspended", 5000));
  // Removes the stop reported for the steps, which would otherwise be taken for the one the reset
  // causes.
  c->Events().clear();
  ASSERT_EQ(Call(*c, "ContextReset", "reset", {Quoted(id), "\"default\"", "{}"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 5000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(5), "\"Suspended\"");
  EXPECT_EQ(PC(*c, id), 0u);
  // The breakpoint planted before the reset still stops the run.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
}

// Two clients on one chip, each with its own context: the chip's runs and
// stops, whoever caused them, reach both contexts as events.
TEST_F(RunControlTest, EveryContextOnTheChipIsToldOfItsRunsAndStops) {
  auto other = Open();
  const std::string otherId = Connect(*other, "Q8051-F12");
  auto heard = [](TcfTestClient& client, const char* event, const std::string& context, const char* reason) {
    return client.WaitFor(
        [&](const TcfMessage& m) {
          return m.Kind() == 'E' && m.Field(1) == "RunControl" && m.Field(2) == event &&
                 m.Field(3) == Quoted(context) && (!reason || m.Field(5) == reason);
        },
        10000);
  };
  // Everything sent so far has arrived and is put aside.
  auto settle = [&] {
    for (TcfTestClient* client : {c.get(), other.get()}) {
      ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");
      client->Events().clear();
    }
  };
  ASSERT_TRUE(heard(*c, "contextSuspended", otherId, nullptr)) << "the other context's first stop";
  settle();

  // One client runs the chip, the other suspends it.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  EXPECT_TRUE(heard(*other, "contextResumed", otherId, nullptr));
  ASSERT_EQ(Call(*other, "RunControl", "suspend", {Quoted(otherId)}).Field(2), "");
  bool stopBeforeReply = false;
  for (const TcfMessage& m : other->Events())
    stopBeforeReply |= m.Field(2) == "contextSuspended" && m.Field(3) == Quoted(otherId);
  EXPECT_TRUE(stopBeforeReply) << "the suspended context's stop comes before the suspend reply";
  EXPECT_TRUE(heard(*c, "contextSuspended", id, "\"Suspended\""));
  EXPECT_EQ(Call(*c, "RunControl", "getState", {Quoted(id)}).Field(3), "true");
  EXPECT_EQ(PC(*c, id), PC(*other, otherId));
  settle();

  // The other client steps.
  ASSERT_EQ(Call(*other, "RunControl", "resume", {Quoted(otherId), "2", "1"}).Field(2), "");
  EXPECT_TRUE(heard(*c, "contextResumed", id, nullptr));
  EXPECT_TRUE(heard(*c, "contextSuspended", id, "\"Step\""));
  // Its own stop is reported by its monitor, in its own time.
  EXPECT_TRUE(heard(*other, "contextSuspended", otherId, "\"Step\""));
  settle();

  // A reset, which starts the program again.
  ASSERT_EQ(Call(*c, "ContextReset", "reset", {Quoted(id), "\"default\"", "{}"}).Field(2), "");
  EXPECT_TRUE(heard(*other, "contextResumed", otherId, nullptr));
  EXPECT_TRUE(heard(*other, "contextSuspended", otherId, "\"Suspended\""));
  EXPECT_EQ(PC(*other, otherId), 0u);
  settle();

  // A run to a breakpoint.
  const uint32_t tick = Symbol("_tick");
  AddBreakpoint("tick", tick);
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  EXPECT_TRUE(heard(*other, "contextResumed", otherId, nullptr));
  std::optional<TcfMessage> stop = heard(*other, "contextSuspended", otherId, "\"Breakpoint\"");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(tick));
  EXPECT_EQ(ParseJson(stop->Field(6))["BPs"][0].asString(), "tick");
}

// A client that leaves the chip (its disconnect, its channel closing) leaves
// it running for the client that runs it.
TEST_F(RunControlTest, AnotherClientLeavingLeavesTheChipRunning) {
  for (bool closeChannel : {false, true}) {
    const char* how = closeChannel ? "channel closed" : "disconnect";
    auto other = Open();
    const std::string otherId = Connect(*other, "Q8051-F12");
    ASSERT_EQ(Call(*c, "Locator", "sync").Field(2), "");
    c->Events().clear();
    ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "") << how;
    if (closeChannel) {
      other.reset();
    } else {
      ASSERT_EQ(Call(*other, "DebugAdapter", "disconnect", {Quoted(otherId)}).Field(2), "") << how;
    }
    // The other context is gone: its connection has been torn down.
    ASSERT_TRUE(c->WaitFor(
        [&](const TcfMessage& m) { return m.Field(2) == "contextRemoved" && m.Field(3) == "[" + Quoted(otherId) + "]"; },
        10000))
        << how;
    EXPECT_EQ(Call(*c, "RunControl", "getState", {Quoted(id)}).Field(3), "false") << how << ": still running";
    for (const TcfMessage& m : c->Events())
      EXPECT_NE(m.Field(2), "contextSuspended") << how << ": " << m.Field(3) << " stopped";
    ASSERT_EQ(Call(*c, "RunControl", "suspend", {Quoted(id)}).Field(2), "") << how;
  }
}

// A step-to-addresses run through one context runs the chip for every
// context on it: the others see it running, cannot start it a second time,
// and a suspend through any of them ends the run.
TEST_F(RunControlTest, AStepToAddressesRunIsTheChipsRunForEveryContext) {
  auto other = Open();
  const std::string otherId = Connect(*other, "Q8051-F12");
  for (TcfTestClient* client : {c.get(), other.get()}) {
    ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");
    client->Events().clear();
  }
  auto stopOf = [](TcfTestClient& client, const std::string& context) {
    return client.WaitFor(
        [&](const TcfMessage& m) { return m.Field(2) == "contextSuspended" && m.Field(3) == Quoted(context); }, 10000);
  };
  // An address the program never reaches: the run goes on until suspended.
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[28672]})"}).Field(2), "");
  EXPECT_TRUE(other->WaitFor(
      [&](const TcfMessage& m) { return m.Field(2) == "contextResumed" && m.Field(3) == Quoted(otherId); }, 10000));
  EXPECT_EQ(Call(*other, "RunControl", "getState", {Quoted(otherId)}).Field(3), "false");
  EXPECT_EQ(Error(Call(*other, "RunControl", "resume", {Quoted(otherId), "0", "1"}))["Code"].asInt(), 12)
      << "the chip is already running";
  EXPECT_EQ(Error(Call(*other, "RunControl", "resume", {Quoted(otherId), "2", "1"}))["Code"].asInt(), 14)
      << "no step while it runs";

  ASSERT_EQ(Call(*other, "RunControl", "suspend", {Quoted(otherId)}).Field(2), "");
  std::optional<TcfMessage> stop = stopOf(*c, id);
  ASSERT_TRUE(stop) << "the run ended";
  EXPECT_EQ(stop->Field(5), "\"Suspended\"");
  ASSERT_TRUE(stopOf(*other, otherId));
  EXPECT_EQ(Call(*c, "RunControl", "getState", {Quoted(id)}).Field(3), "true");
  const uint32_t pc = PC(*c, id);
  EXPECT_EQ(Call(*c, "Locator", "sync").Field(2), "");
  EXPECT_EQ(PC(*other, otherId), pc) << "halted for good";
}

using BreakpointAddressTest = BothAgentsTest;

// A breakpoint's location is a 64-bit number on the wire, the chip's
// breakpoint address 32 bits wide: one beyond them is not planted (cut to 32
// bits it would stop the chip elsewhere) and its status says why.
TEST_P(BreakpointAddressTest, ABreakpointFrom4GBOnIsNotPlantedAndItsStatusSaysWhy) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  const uint32_t loop = WriteLoop(*c, id);
  const unsigned long long wide = 0x100000000ull + loop + 1;  // 4 GB above the INC R0
  for (const auto& [bp, location] : {std::pair<std::string, unsigned long long>{"wide", wide}, {"jump", loop + 2}})
    ASSERT_EQ(Call(*c, "Breakpoints", "add",
                   {R"({"ID":")" + bp + R"(","Enabled":true,"Location":)" + std::to_string(location) + "}"})
                  .Field(2),
              "");
  const Json::Value status = ParseJson(Call(*c, "Breakpoints", "getStatus", {Quoted("wide")}).Field(3));
  EXPECT_EQ(status["Error"].asString(), "A breakpoint may not be set beyond the Code Space range.")
      << status.toStyledString();
  EXPECT_FALSE(status.isMember("Instances")) << status.toStyledString();
  EXPECT_TRUE(ParseJson(Call(*c, "Breakpoints", "getStatus", {Quoted("jump")}).Field(3)).isMember("Instances"));

  SetReg(*c, id + ".KCORE_0.PC", {static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), 0, 0});
  c->Events().clear();
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(loop + 2)) << "the run went past the INC R0";
  EXPECT_EQ(stop->Field(5), "\"Breakpoint\"");
  EXPECT_EQ(ParseJson(stop->Field(6))["BPs"], ParseJson(R"(["jump"])"));
}

INSTANTIATE_FOR_BOTH_AGENTS(BreakpointAddressTest);

}  // namespace
}  // namespace agent8051
