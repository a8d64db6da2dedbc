// Connection, disconnection and run control of the J-Link bridge.
#include "segger/DebugBridgeSegger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "JLinkConnection.h"
#include "agent_framework/DebugAdapterService.h"
#include "agent_framework/Logging.h"
#include "agent_framework/PropertyUtils.h"
#include "segger/SeggerUtils.h"
#include "segger/JLinkDll.h"

namespace {
constexpr int kResetPulseType = 2;
constexpr useconds_t kResetPulseMicroseconds = 50000;
constexpr int kLockedPartAnswer = 2;
constexpr int kAbnormalDisconnectionExit = 5;

// The session ends and the target keeps its program without us: the
// instructions planted for software breakpoints go first. The breakpoints
// stay with their clients, to be planted again on the next connection.
void LiftSoftwareBreakpoints(DebugBridgeSegger& bridge) {
  if (!JLINKARM_IsOpen()) return;
  for (auto& [id, bp] : DebugBridge::sBreakPointMap) {
    if (bp.type != eBP_TYPE_SOFTWARE || bp.bpID <= 0) continue;
    if (ERROR_STRING error = bridge.ClearSoftwareBreakpoint(&bp))
      print_trace(LOG_ALWAYS, "breakpoint %s at 0x%lx left in the target: %s", id.c_str(), bp.address, error);
  }
}
}  // namespace

ERROR_STRING StepTarget() { return JLINKARM_Step() != 0 ? "Failed to step the device" : nullptr; }

int _lockedPartCallback(const char*, const char*, unsigned) { return kLockedPartAnswer; }

DebugBridgeSegger::DebugBridgeSegger(Channel* channel, bool debugging)
    : DebugBridge(channel, debugging), m_connection(probe_support::OpenJLinkConnection()) {}

void* DebugBridgeSegger::operator new(std::size_t size) { return ::operator new(size); }

void DebugBridgeSegger::operator delete(void* storage) { ::operator delete(storage); }

void DebugBridgeSegger::operator delete(DebugBridgeSegger* bridge, std::destroying_delete_t) {
  bridge->StopMonitorThread();
  // The whole object's storage: the bridge need not be the family's first base.
  void* whole = dynamic_cast<void*>(bridge);
  bridge->~DebugBridgeSegger();
  ::operator delete(whole);
}

DebugBridgeSegger::~DebugBridgeSegger() {
  // A bridge that was not deleted (one of automatic or static storage) gets
  // the monitor stopped here at least, before this class's members go.
  StopMonitorThread();
  if (OwnsConnection()) SeggerUtils::AdapterDisconnect();
  FlushRegisterCache();
}

bool DebugBridgeSegger::OwnsConnection() const {
  return m_connection != 0 && m_connection == probe_support::OpenJLinkConnection();
}

bool DebugBridgeSegger::IsApplicableForSegger(Properties&) { return true; }

ERROR_STRING DebugBridgeSegger::ConnectToDevice(Properties& props) {
  if (JLINKARM_IsOpen()) return "Device in use";
  if (ERROR_STRING error = SeggerUtils::AdapterConnect(props)) return error;
  if (ERROR_STRING error = SetAccessPointIndex(props)) {
    DoDisconnect();
    return error;
  }
  const std::string targetInterface = PropertyUtils::GetTargetInterface(props);
  if (targetInterface == "swd")
    JLINKARM_TIF_Select(1);
  else if (targetInterface == "jtag")
    JLINKARM_TIF_Select(0);
  else if (targetInterface == "c2")
    JLINKARM_TIF_Select(6);
  JLINK_SetHookUnsecureDialog(_lockedPartCallback);
  if (props["noDebugging"].GetBool()) return nullptr;

  print_trace(0x10, "DebugBridgeSegger::ConnectToDevice: JLINKARM_SetSpeed()");
  const auto speed = props.find("jlinkspeed");
  if (speed == props.end())
    JLINKARM_SetMaxSpeed();
  else
    SetJLinkSpeed(speed->second.GetString());  // a bad speed leaves the probe's own

  print_trace(0x10, "DebugBridgeSegger::ConnectToDevice: JLINKARM_Connect()");
  const int result = JLINKARM_Connect();
  if (result == 0) return nullptr;
  DoDisconnect();
  return result == kJLinkNoTargetPower ? "Chip is not powered" : "Failed to connect to target system";
}

// The property is optional: without it no command is sent and the library keeps its own choice of
// access point.
ERROR_STRING DebugBridgeSegger::SetAccessPointIndex(Properties& props) {
  print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::start");
  const auto index = props.find("ahbap.index");
  if (index != props.end()) {
    print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::found");
    const int value = index->second.GetInt();
    print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::index=%d", value);
    char command[64];
    std::snprintf(command, sizeof command, "CORESIGHT_SetIndexAHBAPToUse=%d", value);
    // The command reports failure through this text, so the buffer starts empty and any content
    // afterwards counts as an error.
    char error[256] = "";
    JLINKARM_ExecCommand(command, error, sizeof error);
    if (error[0]) {
      print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::JLINKARM_ExecCommand(%s): Error returned: %s",
                  command, error);
      return "Failed to set Debug Access Point index";
    }
    JLINKARM_CORESIGHT_Configure("");
    print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::JLINKARM_ExecCommand(%s)", command);
  }
  print_trace(0x10, "DebugBridgeSegger::SetAccessPointIndex()::end");
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::DoDisconnect() {
  print_trace(0x10, "DebugBridgeSegger::DoDisconnect()\n");
  // The test lets error paths and Disconnect call this even when the connection is already closed.
  if (JLINKARM_IsOpen()) JLINKARM_Close();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Disconnect() {
  Locker lock(this);
  PreShutdownLocked();
  // A connection opened since this bridge's own closed is another bridge's,
  // with that bridge's breakpoints planted.
  if (OwnsConnection()) {
    LiftSoftwareBreakpoints(*this);
    DoDisconnect();
  }
  m_connection = 0;
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Reset(const std::string& type) {
  Locker lock(this);
  SetSuspendReason("Suspended");
  if (ERROR_STRING error = DoResetLocked(type)) return error;
  // Cleared before the monitor thread starts, so the previous stop does not count as notification
  // of the next one.
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::DoResetLocked(const std::string& type) {
  // "default" gives 0 and "2" the pin pulse. Text without leading digits also gives 0, because
  // strtol then returns 0.
  const int index = type == "default" ? 0 : static_cast<int>(std::strtol(type.c_str(), nullptr, 10));
  if (index == kResetPulseType) {
    JLINKARM_ClrRESET();
    // Holds the reset pin low for 50 ms before releasing it.
    usleep(kResetPulseMicroseconds);
    JLINKARM_SetRESET();
  } else {
    JLINKARM_SetResetType(index);
    JLINKARM_Reset();
  }
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Halt() {
  Locker lock(this);
  PreShutdownLocked();
  if (JLINKARM_IsHalted() == 0) {
    SetSuspendReason("Halt");
    if (JLINKARM_Halt() != 0) return "Failed to halt the device";
    FireStateChanged();
  }
  LiftSoftwareBreakpoints(*this);
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Suspend() {
  // A step-to-addresses run stops before its next step; it holds the lock
  // only pass by pass, so this must not wait for it.
  if (m_isSteppingToAddresses.exchange(false)) {
    // The exchange tests and clears the flag in one atomic step, so if the run has just ended by
    // itself, control goes on to the ordinary halt below.
    SetSuspendReason("Suspended");
    return nullptr;
  }
  Locker lock(this);
  if (JLINKARM_IsHalted() != 0) return nullptr;
  SetSuspendReason("Suspended");
  if (JLINKARM_Halt() != 0) return "Failed to halt the device";
  FireStateChanged();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Resume() {
  Locker lock(this);
  if (JLINKARM_IsHalted() != 0) {
    // Has to come before JLINKARM_Go, or the core would stop at once on the breakpoint it is
    // standing on. If the step fails, the core is not started.
    if (ERROR_STRING error = StepPastBreakIfNecessaryLocked()) return error;
    JLINKARM_Go();
  }
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::StepPastBreakIfNecessaryLocked() {
  int pc = 0;
  if (ERROR_STRING error = GetPCLocked(&pc)) return error;
  for (auto& [id, bp] : sBreakPointMap) {
    // The PC arrives as a signed int. Going through unsigned keeps 0x80000000 from being
    // sign-extended to 0xFFFFFFFF80000000 where long has 64 bits, which would match no breakpoint.
    if (!IsBreakpointMatch(&bp, static_cast<unsigned long>(static_cast<unsigned>(pc)))) continue;
    ERROR_STRING error = StepTarget();
    if (error) SetBreakpoint(&bp);
    return error;
  }
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::Step() {
  Locker lock(this);
  if (ERROR_STRING error = StepTarget()) return error;
  SetSuspendReason("Step");
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

// Does no stepping itself: it stores the targets, raises the flag and starts the monitor thread.
// DoStepToAddresses makes the steps while the flag is up.
ERROR_STRING DebugBridgeSegger::StepToAddresses(std::vector<unsigned long>& addresses) {
  Locker lock(this);
  m_stepToAddresses.assign(addresses.begin(), addresses.end());
  m_isSteppingToAddresses = true;
  SetSuspendReason("Step");
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::DoStepToAddresses() {
  if (!m_isSteppingToAddresses) return nullptr;
  if (m_stepToAddresses.empty()) {
    m_isSteppingToAddresses = false;
    return nullptr;
  }
  bool stop = false;
  while (!stop && m_isSteppingToAddresses) {
    Locker lock(this);
    if (ERROR_STRING error = StepTarget()) {
      m_isSteppingToAddresses = false;
      return error;
    }
    // A PC that cannot be read would step on forever unseen: the run ends,
    // and the stop it reports carries the error.
    int pc = 0;
    if (ERROR_STRING error = GetPCLocked(&pc)) {
      m_isSteppingToAddresses = false;
      return error;
    }
    const auto at = static_cast<uint32_t>(pc);
    // Bit 0 is ignored as for breakpoints: a target that marks its
    // instruction set there never reports it in the PC.
    stop = std::any_of(m_stepToAddresses.begin(), m_stepToAddresses.end(),
                       [at](uint32_t address) { return (address & ~1u) == (at & ~1u); });
    for (auto it = sBreakPointMap.begin(); !stop && it != sBreakPointMap.end(); ++it) {
      if (IsBreakpointMatch(&it->second, at)) {
        stop = true;
        SetSuspendReason("Breakpoint");
      }
    }
  }
  m_isSteppingToAddresses = false;
  return nullptr;
}

bool DebugBridgeSegger::IsBreakpointMatch(TBreakpoint* bp, unsigned long pc) {
  // Bit 0 is ignored on both sides, so a breakpoint at 0x1001 matches a PC of 0x1000.
  return bp->enabled && (bp->address & ~1ul) == (pc & ~1ul);
}

ERROR_STRING DebugBridgeSegger::IsRunningLocked(bool& isRunning) {
  if (m_isSteppingToAddresses) {
    isRunning = true;
    return nullptr;
  }
  const int8_t halted = JLINKARM_IsHalted();
  if (halted == 0 || halted == 1) {
    isRunning = halted == 0;
    return nullptr;
  }
  print_trace(0, "Error from JLINKARM_IsHalted %d.", halted);
  return SeggerUtils::GetErrorMsg(halted);
}

// True only if the core counted as running and the halt succeeded. The caller hands the result to
// ResumeIfRunningLocked, so a core that was already stopped is not set going.
bool DebugBridgeSegger::SuspendIfRunningLocked() {
  bool running = false;
  if (IsRunningLocked(running) || !running) return false;
  return JLINKARM_Halt() == 0;
}

void DebugBridgeSegger::ResumeIfRunningLocked(bool wasRunning) {
  // During a stepping run the loop moves the core on by itself; a free run here would carry it
  // past the targets.
  if (wasRunning && !m_isSteppingToAddresses) JLINKARM_Go();
}

// Values cached before the core ran may be stale at the new stop, so they are dropped.
void DebugBridgeSegger::OnSuspendedLocked() { FlushRegisterCache(); }

void DebugBridgeSegger::FlushRegisterCache() {
  // The map holds raw new[] buffers, so each is freed before the entries that point to them are
  // cleared.
  for (auto& [id, buffer] : m_MMRegGroupValueCache) delete[] buffer;
  m_MMRegGroupValueCache.clear();
}

void DebugBridgeSegger::PostHandleAbnormalDisconnection() {
  print_trace(0, "DebugBridgeSegger::PostHandleAbnormalDisconnection(): exiting to avoid hangup");
  DebugAdapterService::unlockAgent();
  // Static destructors must not run under monitor threads that still touch
  // the bridges, so only the buffered output is kept.
  std::fflush(nullptr);
  std::_Exit(kAbnormalDisconnectionExit);
}

// Writing flash depends on the device family. Without an override the write fails with this text
// rather than appearing to succeed.
ERROR_STRING DebugBridgeSegger::WriteFlashLocked(unsigned long, void*, unsigned) { return "Not implemented"; }
