// The run-state monitor: one thread per bridge that drives step-to-address
// runs, polls the run state while the target runs and reports each stop once.
#include <chrono>

#include "agent_framework/Context.h"
#include "agent_framework/DebugBridge.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/Logging.h"

namespace {
// How often a running target's state is polled, and how long the monitor
// waits after the state could not be read (a failing link is not hammered).
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kRetryInterval = std::chrono::milliseconds(250);
}  // namespace

void DebugBridge::StartMonitorThread() {
  {
    std::lock_guard<std::mutex> guard(m_monitorMutex);
    if (m_monitorStop) return;
    m_monitorWoken = true;
    if (!m_monitor.joinable()) m_monitor = std::thread([this] { MonitorLoop(); });
  }
  m_monitorWake.notify_all();
}

void DebugBridge::FireStateChanged() {
  {
    std::lock_guard<std::mutex> guard(m_monitorMutex);
    m_monitorWoken = true;
  }
  m_monitorWake.notify_all();
}

void DebugBridge::StopMonitorThread() {
  // A step-to-addresses run only ends between steps: end it, so the thread
  // can finish.
  bool running = false;
  if (m_monitor.joinable() && !IsRunning(running) && running) Suspend();
  JoinMonitorThread();
}

void DebugBridge::JoinMonitorThread() {
  {
    std::lock_guard<std::mutex> guard(m_monitorMutex);
    m_monitorStop = true;
  }
  m_monitorWake.notify_all();
  if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id()) m_monitor.join();
}

void DebugBridge::MonitorLoop() {
  std::unique_lock<std::mutex> guard(m_monitorMutex);
  while (!m_monitorStop) {
    m_monitorWoken = false;
    guard.unlock();
    const Look look = MonitorPass();
    guard.lock();
    if (m_monitorStop) break;
    // Halted and reported: nothing to watch until a command starts the
    // target again. Otherwise look again shortly, or at once when woken.
    auto woken = [this] { return m_monitorStop || m_monitorWoken; };
    if (look == Look::Reported) m_monitorWake.wait(guard, woken);
    else m_monitorWake.wait_for(guard, look == Look::Failed ? kRetryInterval : kPollInterval, woken);
  }
}

// One look at the target: a step-to-addresses run first, then the state.
DebugBridge::Look DebugBridge::MonitorPass() {
  if (ERROR_STRING e = DoStepToAddresses()) WriteLogMessage(e);
  Locker lock(this);
  if (m_monitorStop) return Look::Reported;
  bool running = false;
  if (ERROR_STRING e = IsRunningLocked(running)) {
    WriteLogMessage(e);
    return Look::Failed;
  }
  if (running) return Look::Running;
  ReportStopLocked();
  return Look::Reported;
}

bool DebugBridge::ReportStopIfHalted() {
  Locker lock(this);
  bool running = false;
  if (IsRunningLocked(running) || running) return false;
  ReportStopLocked();
  return true;
}

// Sends contextSuspended for a stop not yet reported; false when it was.
bool DebugBridge::ReportStopLocked() {
  if (m_suspendNotified.exchange(true)) return false;
  OnSuspendedLocked();
  int pc = 0;
  ERROR_STRING pcError = GetPCLocked(&pc);
  std::string reason = GetSuspendReason();
  Json::Value state(Json::objectValue);
  m_lastStopBreakpoints.clear();
  if (!pcError) {
    Json::Value hits(Json::arrayValue);
    for (auto& [id, bp] : sBreakPointMap)
      if (IsBreakpointMatch(&bp, static_cast<unsigned long>(pc))) {
        hits.append(id);
        m_lastStopBreakpoints.push_back(id);
      }
    if (!hits.empty()) {
      reason = "Breakpoint";
      state["BPs"] = hits;
    }
  }
  if (pcError) {
    Json::Value error(Json::objectValue);
    error["Code"] = 1;
    error["Format"] = pcError;
    state["PCError"] = error;
  }
  m_lastStopReason = reason;
  const std::string id = m_connectedContext ? m_connectedContext->GetID() : std::string();
  EventClientNotifier::SendEvent("RunControl", "contextSuspended",
                                 {Json::Value(id), pcError ? Json::Value() : Json::Value(pc), Json::Value(reason), state});
  return true;
}
