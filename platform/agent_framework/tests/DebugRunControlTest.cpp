// RunControl and ContextReset over the test bridge: run, stop, steps,
// step-to-address runs, the monitor's reports, terminate and reset.
#include "DebugTestSupport.h"

namespace {

// The stops the client is told of: the first within a few seconds, then
// every further one that comes within ms.
std::vector<TcfMessage> Stops(TcfTestClient& c, int ms) {
  // The call returns only after ms without a further stop, so a result of exactly one also shows
  // that no duplicate followed. If no stop comes at all, it returns an empty list after five
  // seconds.
  std::vector<TcfMessage> stops;
  // The event is declared in the loop's condition, so an empty wait ends the loop. The step
  // expression then replaces the long first timeout with ms.
  for (int wait = 5000; std::optional<TcfMessage> m = c.WaitEvent("RunControl", "contextSuspended", wait); wait = ms)
    stops.push_back(*m);
  return stops;
}

// No stop is reported within ms.
bool NoStop(TcfTestClient& c, int ms) { return !c.WaitEvent("RunControl", "contextSuspended", ms); }

TEST_F(DebugWireTest, ARunStopsAtABreakpointAndEveryClientHearsOfItOnce) {
  auto a = Open();
  auto b = Open();
  const std::string id = Connect(*a);
  Settle(*b);
  // The program goes through addresses 0, 1 and 3 and back to 0. From 0 the target runs two
  // instructions and stops at 3 before the jump, which is why A is 1 below.
  Call(*a, "Breakpoints", "add", {R"({"ID":"loop","Enabled":true,"Location":"3","BreakpointType":"Hardware"})"});
  // Sent without waiting, because the run may stop again very soon. The reply is collected only
  // after both clients' events have been checked.
  std::string token = a->Command("RunControl", "resume", {Quoted(id), "0", "1"});
  for (TcfTestClient* c : {a.get(), b.get()}) {
    std::optional<TcfMessage> resumed = c->WaitEvent("RunControl", "contextResumed");
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->Field(3), Quoted(id));
    std::vector<TcfMessage> stops = Stops(*c, 300);
    ASSERT_EQ(stops.size(), 1u);
    // The details object lists the IDs of the breakpoints that were hit, as the client gave them
    // when adding them.
    EXPECT_EQ(stops[0].fields, (std::vector<std::string>{"E", "RunControl", "contextSuspended", Quoted(id), "3",
                                                         "\"Breakpoint\"", R"({"BPs":["loop"]})"}));
  }
  ASSERT_TRUE(a->Reply(token));
  TcfMessage s = Call(*b, "RunControl", "getState", {Quoted(id)});
  // getState answers with the suspended flag, the program counter, the reason and the details. b
  // gets the same three values that the event carried.
  EXPECT_EQ(s.fields,
            (std::vector<std::string>{"R", s.Field(1), "", "true", "3", "\"Breakpoint\"", R"({"BPs":["loop"]})"}))
      << "the state the stop was reported with";
  Json::Value report = Report(*a);
  EXPECT_EQ(report["a"].asInt(), 1) << "one pass of the loop";
  // At least two, since the connect reports a stop of its own before this one.
  EXPECT_GE(report["onSuspended"].asInt(), 2);
}

TEST_F(DebugWireTest, SuspendHaltsARunningTargetAndReportsTheStopBeforeItsReply) {
  auto a = Open();
  const std::string id = Connect(*a);
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  EXPECT_TRUE(a->WaitEvent("RunControl", "contextResumed"));
  // The resume's reply alone is not relied on: the test waits until the target runs, so that
  // suspend has something to halt.
  ASSERT_TRUE(WaitRunning(*a, true));
  // With the older events gone, whatever is kept when the reply arrives was sent between the
  // suspend and its reply.
  a->Events().clear();
  std::string token = a->Command("RunControl", "suspend", {Quoted(id)});
  ASSERT_TRUE(a->Reply(token));
  // Reply returns the answer itself and keeps the events that came before it. Exactly one kept
  // event therefore proves both the order and that there was a single stop.
  ASSERT_EQ(a->Events().size(), 1u) << "the stop comes before the reply";
  EXPECT_EQ(a->Events()[0].Field(2), "contextSuspended");
  EXPECT_EQ(a->Events()[0].Field(5), "\"Suspended\"");
  a->Events().clear();
  EXPECT_TRUE(NoStop(*a, 200)) << "reported once";
  EXPECT_FALSE(Report(*a)["running"].asBool());
  // Suspending a halted target changes nothing.
  EXPECT_EQ(Call(*a, "RunControl", "suspend", {Quoted(id)}).Field(2), "");
  EXPECT_TRUE(NoStop(*a, 100));
}

TEST_F(DebugWireTest, StepsRunTheirCountAndReportOneStop) {
  auto a = Open();
  const std::string id = Connect(*a);
  // Mode 2 steps and mode 0 runs; the last argument is the count. Three steps go from 0 to 1, to 3
  // and back to 0, with one stop at the end and none in between.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "2", "3"}).Field(2), "");
  std::vector<TcfMessage> stops = Stops(*a, 300);
  ASSERT_EQ(stops.size(), 1u);
  // INC A (0), STORE A (1), JMP (3) back to 0.
  EXPECT_EQ(stops[0].Field(4), "0");
  EXPECT_EQ(stops[0].Field(5), "\"Step\"");
  EXPECT_EQ(Report(*a)["steps"].asInt(), 3);
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "2", "1"}).Field(2), "");
  stops = Stops(*a, 300);
  ASSERT_EQ(stops.size(), 1u);
  // One more step starts where the last one ended, so the target goes from 0 to 1.
  EXPECT_EQ(stops[0].Field(4), "1");
}

TEST_F(DebugWireTest, RunControlRefusesWhatTheStateOrTheArgumentsDoNotAllow) {
  auto a = Open();
  const std::string id = Connect(*a);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
  };
  // These are refused while the target is halted. The row with an argument missing has no text, so
  // only its code is checked.
  const Case halted[] = {
      {{Quoted(id), "5", "1"}, 23, "Resume mode 5 is not supported"},
      {{Quoted(id), "2", "-1"}, 20, "Invalid resume count -1"},
      {{Quoted(id), "0", "1", R"({"StepToAddresses":"3"})"}, 19, "StepToAddresses must be an array"},
      {{"\"nothing\"", "0", "1"}, 16, "Unknown context nothing"},
      {{Quoted(id), "0"}, 3, ""},
  };
  for (const Case& c : halted) {
    Json::Value error = Error(Call(*a, "RunControl", "resume", c.args));
    EXPECT_EQ(error["Code"].asInt(), c.code) << c.text;
    EXPECT_NE(error["Format"].asString().find(c.text), std::string::npos) << error["Format"].asString();
  }
  FailNext(*a, "Step", "Target did not step");
  EXPECT_EQ(Error(Call(*a, "RunControl", "resume", {Quoted(id), "2", "1"}))["Format"].asString(), "Target did not step");
  // The failed step and the refused resumes before it must not announce a run that never began.
  EXPECT_FALSE(a->WaitEvent("RunControl", "contextResumed", 100));

  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  ASSERT_TRUE(WaitRunning(*a, true));
  // A running target refuses both a run and a step with the same text but different codes: 12 for
  // the run and 14 for the step.
  const Case running[] = {
      {{Quoted(id), "0", "1"}, 12, "The target is running"},
      {{Quoted(id), "2", "1"}, 14, "The target is running"},
  };
  for (const Case& c : running) {
    Json::Value error = Error(Call(*a, "RunControl", "resume", c.args));
    EXPECT_EQ(error["Code"].asInt(), c.code);
    EXPECT_EQ(error["Format"].asString(), c.text);
  }
  TcfMessage s = Call(*a, "RunControl", "getState", {Quoted(id)});
  // There is no program counter while the target runs, so null is sent in its place, and the
  // reason and details are empty. The number of fields stays the same as for a halted target.
  EXPECT_EQ(s.fields, (std::vector<std::string>{"R", s.Field(1), "", "false", "null", "\"\"", "{}"}));
  FailNext(*a, "Suspend", "Halt refused");
  EXPECT_EQ(Error(Call(*a, "RunControl", "suspend", {Quoted(id)}))["Format"].asString(), "Halt refused");
}

TEST_F(DebugWireTest, AStepToAddressesRunStopsAtAnAddressOrABreakpoint) {
  auto a = Open();
  const std::string id = Connect(*a);
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[3]})"}).Field(2), "");
  std::vector<TcfMessage> stops = Stops(*a, 500);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Field(4), "3");
  EXPECT_EQ(stops[0].Field(5), "\"Step\"");
  // From address 0 it takes two steps, to 1 and then to 3. Arriving at a requested address is
  // reported as a Step, not as a breakpoint.
  EXPECT_EQ(Report(*a)["steps"].asInt(), 2);
  EXPECT_EQ(Report(*a)["goes"].asInt(), 0) << "the run is made of steps";

  Call(*a, "Breakpoints", "add", {R"({"ID":"store","Enabled":true,"Location":"1"})"});
  // The run starts at 3 and jumps by way of 0 to 1, where the breakpoint ends it. Address 40000 is
  // never reached, so only the breakpoint can have caused the stop.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[40000]})"}).Field(2), "");
  stops = Stops(*a, 500);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Field(4), "1");
  EXPECT_EQ(stops[0].Field(5), "\"Breakpoint\"");
  EXPECT_EQ(stops[0].Field(6), R"({"BPs":["store"]})");

  // No address at all: the run ends at once.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[]})"}).Field(2), "");
  EXPECT_EQ(Stops(*a, 300).size(), 1u);
  // The target has not moved: it is still at 1, where the breakpoint left it, yet the client gets
  // the one stop that its resume leads it to expect.
  EXPECT_EQ(Report(*a)["pc"].asInt(), 1);
}

TEST_F(DebugWireTest, SuspendEndsAStepToAddressesRunWithoutHaltingTheTargetWhileCommandsStillRun) {
  auto a = Open();
  auto b = Open();
  const std::string id = Connect(*a);
  Settle(*b);
  // Address 40000 lies outside the program's loop, so only the suspend can end this run.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[40000]})"}).Field(2), "");
  EXPECT_TRUE(a->WaitEvent("RunControl", "contextResumed"));
  a->Events().clear();
  // Commands interleave with the run's steps.
  for (int i = 0; i < 5; ++i) {
    TcfMessage r = Call(*b, "Memory", "get", {Quoted(id + ".m.data"), "16", "1", "1", "0"});
    // For a Memory get, Field(3) is the error. The reads come from b, so the run a started must
    // let another client's commands in between its steps.
    EXPECT_EQ(r.Field(3), "") << "no error";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Json::Value during = Report(*a);
  EXPECT_TRUE(during["stepping"].asBool());
  EXPECT_GT(during["steps"].asInt(), 0);
  // Taken just before the suspend, so that the comparison below concerns the suspend alone and not
  // the accesses made during the run.
  const int halts = during["halts"].asInt();
  b->Events().clear();
  std::string token = a->Command("RunControl", "suspend", {Quoted(id)});
  ASSERT_TRUE(a->Reply(token));
  // Only what had arrived by the time of the reply is copied, so the stop must be in it already.
  // It is the only event, since the earlier ones were cleared.
  std::vector<TcfMessage> stops(a->Events().begin(), a->Events().end());
  ASSERT_EQ(stops.size(), 1u) << "the stop before the reply";
  EXPECT_EQ(stops[0].Field(5), "\"Suspended\"");
  a->Events().clear();
  EXPECT_TRUE(NoStop(*a, 200));
  EXPECT_EQ(Stops(*b, 200).size(), 1u);
  Json::Value after = Report(*a);
  EXPECT_FALSE(after["stepping"].asBool());
  // Between two steps the target is already halted, so the suspend only has to end the run. A
  // higher count would mean an extra halt.
  EXPECT_EQ(after["halts"].asInt(), halts) << "suspend did not halt the target";
  const int steps = after["steps"].asInt();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Two reports 50 ms apart must show the same count; a step still under way after the reply would
  // make them differ.
  EXPECT_EQ(Report(*a)["steps"].asInt(), steps) << "no step after the suspend";
}

TEST_F(DebugWireTest, TerminateHaltsTheTargetAndEndsTheDebugConnection) {
  auto a = Open();
  const std::string id = Connect(*a);
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  ASSERT_TRUE(WaitRunning(*a, true));
  std::string token = a->Command("RunControl", "terminate", {Quoted(id)});
  ASSERT_TRUE(a->Reply(token));
  // A timeout of 0 finds only an event that has already been received, which turns this wait into
  // a check of the order.
  EXPECT_TRUE(a->WaitEvent("RunControl", "contextRemoved", 0)) << "removed before the reply";
  EXPECT_EQ(ParseJson(Call(*a, "RunControl", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
}

TEST_F(DebugWireTest, ResetPlantsTheBreakpointsAgainAndRestartsTheMonitor) {
  auto a = Open();
  const std::string id = Connect(*a);
  Call(*a, "Breakpoints", "add", {R"({"ID":"jmp","Enabled":true,"Location":"3"})"});
  // Two steps take the target from 0 to 3, so the reset below has a program counter to bring back
  // to 0.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "2", "2"}).Field(2), "");
  // This takes the stop of the steps, so that the next count holds only what the reset reports.
  ASSERT_EQ(Stops(*a, 300).size(), 1u);
  ASSERT_EQ(Call(*a, "ContextReset", "reset", {Quoted(id), "\"default\"", "{}"}).Field(2), "");
  std::vector<TcfMessage> stops = Stops(*a, 300);
  ASSERT_EQ(stops.size(), 1u);
  // The stop reported after the reset is at address 0, so clients learn the new position without
  // asking for it.
  EXPECT_EQ(stops[0].Field(4), "0");
  Json::Value report = Report(*a);
  EXPECT_EQ(report["pc"].asInt(), 0);
  // The breakpoint is still planted in the target after the reset, not merely kept in the agent's
  // list.
  EXPECT_EQ(report["hardwareBreakpoints"], ParseJson("[3]"));

  // "run" leaves it running until the breakpoint.
  ASSERT_EQ(Call(*a, "ContextReset", "reset", {Quoted(id), "\"run\"", "{}"}).Field(2), "");
  stops = Stops(*a, 300);
  ASSERT_EQ(stops.size(), 1u);
  // From 0 the target runs to address 3. The stop there shows that the breakpoint also works after
  // a reset that lets the target go.
  EXPECT_EQ(stops[0].Field(5), "\"Breakpoint\"");

  Json::Value error = Error(Call(*a, "ContextReset", "reset", {Quoted(id), "\"cold\"", "{}"}));
  // The error names both the refused type and the context, so it can be shown to a user as it is.
  EXPECT_EQ(error["Format"].asString(), "Unknown reset type \"cold\" for " + id);
  FailNext(*a, "Reset", "Reset line stuck");
  EXPECT_EQ(Error(Call(*a, "ContextReset", "reset", {Quoted(id), "\"default\"", "{}"}))["Format"].asString(),
            "Reset line stuck");
  EXPECT_EQ(ParseJson(Call(*a, "ContextReset", "getCapabilities", {"\"\""}).Field(3)), Json::Value(Json::arrayValue));
}

TEST_F(DebugWireTest, AResetAskedToSuspendLeavesTheTargetHalted) {
  auto a = Open();
  const std::string id = Connect(*a);
  // The run type alone lets the target go, as the test above shows. The Suspend parameter takes
  // precedence over that.
  ASSERT_EQ(Call(*a, "ContextReset", "reset", {Quoted(id), "\"run\"", R"({"Suspend":true})"}).Field(2), "");
  EXPECT_FALSE(Report(*a)["running"].asBool());
  std::vector<TcfMessage> stops = Stops(*a, 300);
  ASSERT_EQ(stops.size(), 1u);
  // The halt is reported once and as Suspended, so clients can tell it from a stop at a
  // breakpoint.
  EXPECT_EQ(stops[0].Field(5), "\"Suspended\"");
}

}  // namespace
