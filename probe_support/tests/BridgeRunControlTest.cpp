// Run control of the J-Link bridge on the stand-in core, with the
// framework's run-state monitor reporting the stops.
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "TestFamilyBridge.h"

namespace {

using RunControl = BridgeTest;

// What a family bridge's destruction and its monitor's calls did, kept
// outside the bridge so it can be read after the bridge is gone.
struct MonitorGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = true;       // the monitor's next pass waits at the gate
  bool waiting = false;    // the monitor is at the gate
  bool queried = false;    // another thread asked the bridge for its state meanwhile
  bool destroying = false;  // the family's destructor has begun
  bool familyRanWhileDestroyed = false;
  std::thread::id monitor;
};

// A family bridge that stops nothing itself when it goes. Its monitor's
// first pass waits in the family's code until another thread asks for the
// run state (as stopping the monitor does) or the family's destructor has
// begun (which it must never see).
class UnstoppedFamilyBridge : public TestFamilyBridge {
 public:
  explicit UnstoppedFamilyBridge(std::shared_ptr<MonitorGate> gate) : m_gate(std::move(gate)) {}
  ~UnstoppedFamilyBridge() override {
    std::lock_guard<std::mutex> hold(m_gate->mutex);
    m_gate->destroying = true;
    m_gate->changed.notify_all();
  }

 protected:
  ERROR_STRING DoStepToAddresses() override {
    {
      std::unique_lock<std::mutex> hold(m_gate->mutex);
      Note();
      if (m_gate->armed) {
        m_gate->armed = false;
        m_gate->monitor = std::this_thread::get_id();
        m_gate->waiting = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(hold, [this] { return m_gate->queried || m_gate->destroying; });
        m_gate->waiting = false;
        Note();
      }
    }
    return TestFamilyBridge::DoStepToAddresses();
  }
  ERROR_STRING IsRunningLocked(bool& isRunning) override {
    {
      std::lock_guard<std::mutex> hold(m_gate->mutex);
      Note();
      if (m_gate->waiting && std::this_thread::get_id() != m_gate->monitor) {
        m_gate->queried = true;
        m_gate->changed.notify_all();
      }
    }
    return TestFamilyBridge::IsRunningLocked(isRunning);
  }

 private:
  void Note() {
    if (m_gate->destroying) m_gate->familyRanWhileDestroyed = true;
  }
  std::shared_ptr<MonitorGate> m_gate;
};

TEST_F(RunControl, DeletingABridgeStopsItsMonitorBeforeAnyPartOfItGoes) {
  auto gate = std::make_shared<MonitorGate>();
  ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
  sim.SetReg(kJLinkSimPcRegister, 0x100);
  auto unstopped = std::make_unique<UnstoppedFamilyBridge>(gate);
  ASSERT_EQ(unstopped->Resume(), nullptr);
  {
    std::unique_lock<std::mutex> hold(gate->mutex);
    gate->changed.wait(hold, [&] { return gate->waiting; });
  }
  // Deleted through the framework's own type, as the framework deletes it.
  std::unique_ptr<DebugBridge> owned(unstopped.release());
  owned.reset();
  EXPECT_TRUE(gate->queried) << "the monitor was not stopped before the family's destructor";
  EXPECT_FALSE(gate->familyRanWhileDestroyed) << "the monitor ran the family's code while it was destroyed";
  EXPECT_EQ(JLINKARM_IsOpen(), 0) << "the bridge's own connection is closed";
}

TEST_F(RunControl, ResumeRunsUntilTheMonitorReportsTheHalt) {
  Connect(0x100);
  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Go"), 1);
  bool running = false;
  ASSERT_EQ(bridge->IsRunning(running), nullptr);
  EXPECT_TRUE(running);
  EXPECT_FALSE(bridge->StopReported());

  sim.StopAt(0x1234);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  bool suspended = false;
  int pc = 0;
  std::string reason;
  std::vector<std::string> breakpoints;
  ASSERT_EQ(bridge->GetState(suspended, pc, reason, breakpoints), nullptr);
  EXPECT_TRUE(suspended);
  EXPECT_EQ(pc, 0x1234);
  EXPECT_TRUE(breakpoints.empty()) << "no breakpoint there";
}

// The second Resume sees a running core and succeeds without another JLINKARM_Go.
TEST_F(RunControl, ResumeOnARunningTargetOnlyStartsTheMonitor) {
  Connect(0x100);
  ASSERT_EQ(bridge->Resume(), nullptr);
  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Go"), 1);
}

TEST_F(RunControl, ResumeStepsOffABreakpointAtThePc) {
  Connect(0x100);
  // The PC is 0x100 and the breakpoint is at 0x101. They match because bit 0 is left out of the
  // comparison, so Resume makes one step before it starts the core.
  Breakpoint("bp", 0x101);  // bit 0 plays no part
  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 1);
  // Without the step the core would stop on the breakpoint at once.
  bool running = false;
  ASSERT_EQ(bridge->IsRunning(running), nullptr);
  EXPECT_TRUE(running);

  // The entry stays in the map with its flag off. The core is then stopped at 0x100 again, so only
  // the flag can account for the missing step.
  DebugBridge::sBreakPointMap["bp"].enabled = false;
  sim.StopAt(0x100);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 1) << "a disabled breakpoint needs no step";
}

// The breakpoint has to be out of the way during the step. When the step fails, it is put back
// before the error is returned, and the core is not started.
TEST_F(RunControl, AFailedStepOffABreakpointKeepsTheTargetHalted) {
  Connect(0x100);
  Breakpoint("bp", 0x100);
  sim.Set("JLinkSim_SetStepResult", 1);
  EXPECT_STREQ(bridge->Resume(), "Failed to step the device");
  EXPECT_EQ(sim.Calls("JLINKARM_Go"), 0);
  EXPECT_EQ(sim.Calls("JLINKARM_SetBPEx"), 1) << "the breakpoint is planted again";
}

TEST_F(RunControl, SuspendHaltsOnlyARunningTarget) {
  Connect(0x100);
  // Suspending a halted target is a success that needs no call to JLINKARM_Halt.
  EXPECT_EQ(bridge->Suspend(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Halt"), 0);

  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(bridge->Suspend(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Halt"), 1);
  EXPECT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(bridge->GetSuspendReason(), "Suspended");

  // The core has to be running again here, or Suspend would return early and never meet the
  // failing halt.
  ASSERT_EQ(bridge->Resume(), nullptr);
  sim.Set("JLinkSim_SetHaltResult", 1);
  EXPECT_STREQ(bridge->Suspend(), "Failed to halt the device");
}

TEST_F(RunControl, StepAdvancesThePc) {
  Connect(0x100);
  ASSERT_EQ(bridge->Step(), nullptr);
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x100 + kJLinkSimStepSize);
  EXPECT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(bridge->GetSuspendReason(), "Step");

  sim.Set("JLinkSim_SetStepResult", 1);
  EXPECT_STREQ(bridge->Step(), "Failed to step the device");
}

// Stepping compares the PC with every stop address, whatever their order. From 0x100 it passes
// 0x102 and 0x104 and stops at 0x106, which is three steps, though 0x300 comes first in the list.
// In the second part a breakpoint ends the walk before the stop address is reached.
TEST_F(RunControl, StepToAddressesStopsAtAStopAddressOrABreakpoint) {
  Connect(0x100);
  std::vector<unsigned long> stops = {0x300, 0x106};
  ASSERT_EQ(bridge->StepToAddresses(stops), nullptr);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x106u);
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 3);

  Breakpoint("bp", 0x10A);
  stops = {0x300};
  ASSERT_EQ(bridge->StepToAddresses(stops), nullptr);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x10Au);
  EXPECT_EQ(bridge->GetSuspendReason(), "Breakpoint");
}

// The stand-in reports even PCs; a stop address with bit 0 set means the
// same instruction.
TEST_F(RunControl, StepToAnAddressWithBitZeroSetStopsThere) {
  Connect(0x100);
  std::vector<unsigned long> stops = {0x105};
  ASSERT_EQ(bridge->StepToAddresses(stops), nullptr);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x104u);
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 2);
}

TEST_F(RunControl, StepToAddressesEndsWithAStopWhenThePCCannotBeRead) {
  Connect(0x100);
  bridge->pcError = "PC unreadable";
  std::vector<unsigned long> stops = {0x300};
  ASSERT_EQ(bridge->StepToAddresses(stops), nullptr);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 1) << "no step after the PC failed";
  bool running = true;
  ASSERT_EQ(bridge->IsRunning(running), nullptr);
  EXPECT_FALSE(running);
}

// An empty list is not an error: the stop is still reported, with the PC unchanged, so a waiting
// caller is released.
TEST_F(RunControl, StepToNoAddressesMakesNoStep) {
  Connect(0x100);
  std::vector<unsigned long> none;
  ASSERT_EQ(bridge->StepToAddresses(none), nullptr);
  ASSERT_TRUE(bridge->WaitForReportedStop());
  EXPECT_EQ(sim.Calls("JLINKARM_Step"), 0);
  EXPECT_EQ(sim.Reg(kJLinkSimPcRegister), 0x100u);
}

// A numeric type such as "03" is passed on as its number, and "default" and "reboot" both select
// type 0. Type "02" selects no library reset type but drives the reset line low and then high, so
// the last level recorded is high.
TEST_F(RunControl, ResetTypes) {
  struct Case {
    const char* type;
    const char* resetType;  // empty: the reset line was pulsed
    const char* line;
  };
  const Case cases[] = {{"default", "0", ""}, {"03", "3", ""}, {"reboot", "0", ""}, {"02", "", "high"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    Connect(0x100);
    ASSERT_EQ(bridge->Reset(c.type), nullptr);
    EXPECT_EQ(fresh.Last("resetType"), c.resetType);
    EXPECT_EQ(fresh.Last("resetLine"), c.line);
    EXPECT_EQ(fresh.Calls("JLINKARM_ClrRESET"), c.line[0] ? 1 : 0);
    EXPECT_TRUE(bridge->WaitForReportedStop());
    // Destroying the bridge closes the connection, which the next round needs to open its own, and
    // it happens while this round's simulator still exists.
    bridge.reset();
  }
}

TEST_F(RunControl, IsHaltedErrorsAreReportedAsText) {
  Connect(0x100);
  // The monitor also watches the run state, so it is stopped first to leave this call as the one
  // that meets the error.
  bridge->StopMonitorThread();
  sim.Set("JLinkSim_SetIsHaltedResult", -3);
  // It starts as true so that an output cleared on failure would show.
  bool running = true;
  Locker lock(bridge.get());
  EXPECT_STREQ(bridge->IsRunningLocked(running), "Unknown error code");
  EXPECT_TRUE(running) << "left as it was";
}

// Both calls shut the debug session down, but Halt leaves the probe connection open while
// Disconnect closes it as well.
TEST_F(RunControl, HaltAndDisconnectEndTheDebugConnection) {
  Connect(0x100);
  ASSERT_EQ(bridge->Resume(), nullptr);
  EXPECT_EQ(bridge->Halt(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Halt"), 1);
  EXPECT_TRUE(bridge->IsShutDown());
  EXPECT_NE(JLINKARM_IsOpen(), 0);
  // Halt left the library open, so the bridge is destroyed to close it before the next Connect.
  bridge.reset();

  Connect(0x100);
  EXPECT_EQ(bridge->Disconnect(), nullptr);
  EXPECT_TRUE(bridge->IsShutDown());
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
}

TEST_F(RunControl, AbnormalDisconnectionEndsTheProcessWithStatus5) {
  // The bridge runs a monitor thread, and forking a process with threads is unreliable. In this
  // style the child runs the test binary afresh up to the statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit happens in the child process, so the test run itself goes on. The empty pattern puts
  // no condition on the error output.
  EXPECT_EXIT(
      {
        JLinkSimTarget again;
        again.AddProbe(kSerial);
        Connect(0x100);
        bridge->PostHandleAbnormalDisconnection();
      },
      ::testing::ExitedWithCode(5), "");
}

}  // namespace
