#include "agent_framework/DebugBridge.h"

#include <algorithm>
#include <memory>

#include "BridgeListeners.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/Events.h"
#include "agent_framework/Logging.h"
#include "agent_framework/MemoryInAgent.h"

// The monitor thread walks this map under the bridge lock when it matches a stop to breakpoints,
// so a change from another thread needs that lock too.
std::map<std::string, TBreakpoint> DebugBridge::sBreakPointMap;

std::vector<BridgeListener>& BridgeListeners() {
  static std::vector<BridgeListener> listeners;
  return listeners;
}

namespace {
// Owns the bridges: entries come in through AddBridge and leave through ReapShutDownBridges.
std::vector<std::unique_ptr<DebugBridge>>& Bridges() {
  static std::vector<std::unique_ptr<DebugBridge>> bridges;
  return bridges;
}

void UnlockSubtree(Context* c) {
  while (c->IsLocked()) c->Unlock();
  for (Context* child : c->GetChildren()) UnlockSubtree(child);
}

// Removes a connection's device context and everything below it, telling
// the clients of each service whose contexts go.
void RemoveConnectionContexts(DeviceContext* device) {
  // The ID and the memory IDs are copied before the removal because the events sent after it still
  // need them.
  const std::string id = device->GetID();
  Json::Value memories(Json::arrayValue);
  for (MemoryInAgent* m : ContextUtils::getMemoryContexts(device)) memories.append(m->GetID());
  // The connection is over: locks taken for it no longer hold anything.
  UnlockSubtree(device);
  // When nothing was removed, no client is told.
  if (!ContextManager::removeContext(id)) return;
  if (!memories.empty()) EventClientNotifier::SendEvent("Memory", "contextRemoved", {memories});
  EventClientNotifier::SendContextRemoved("RunControl", id);
  EventClientNotifier::SendEvent("Registers", "contextChanged", {});
}

// Listeners hear of it while the bridge and its contexts are still whole. The monitor stops before
// the contexts go, since it reads the device's ID when it reports a stop. The channel lock taken
// in AddBridge is released last, and the bridge dies with the parameter.
void Teardown(std::unique_ptr<DebugBridge> bridge) {
  for (BridgeListener& l : BridgeListeners())
    if (l.removed) l.removed(bridge.get());
  bridge->StopMonitorThread();
  if (DeviceContext* device = bridge->GetConnectedContext()) RemoveConnectionContexts(device);
  if (Channel* channel = bridge->GetChannel()) channel_unlock(channel);
}

void ReapEvent(void*) { DebugBridge::ReapShutDownBridges(); }
}  // namespace

DebugBridge::DebugBridge(Channel* channel, bool debugging) : m_channel(channel), m_debugging(debugging) {}

// The framework stops the monitor before it deletes a bridge; this only
// makes sure no thread outlives the object.
DebugBridge::~DebugBridge() { JoinMonitorThread(); }

ERROR_STRING DebugBridge::SetBreakpoint(TBreakpoint* bp) {
  // Only pure data access becomes a watchpoint. Read combined with execute is handled as a
  // breakpoint, and the type then picks software or hardware. ClearBreakpoint must choose the same
  // way, or it would clear something that was never set.
  const bool data = (bp->accessMode & (eAccessRead | eAccessWrite | eAccessChange)) != 0;
  if (data && !(bp->accessMode & eAccessExecute)) return SetWatchpoint(bp);
  if (bp->type == eBP_TYPE_SOFTWARE) return SetSoftwareBreakpoint(bp);
  return SetHardwareBreakpoint(bp->address, bp->bpID);
}

ERROR_STRING DebugBridge::ClearBreakpoint(TBreakpoint* bp) {
  const bool data = (bp->accessMode & (eAccessRead | eAccessWrite | eAccessChange)) != 0;
  if (data && !(bp->accessMode & eAccessExecute)) return ClearWatchpoint(bp);
  if (bp->type == eBP_TYPE_SOFTWARE) return ClearSoftwareBreakpoint(bp);
  return ClearHardwareBreakpoint(bp->address, bp->bpID);
}

ERROR_STRING DebugBridge::SetWatchpoint(TBreakpoint*) { return "Watchpoints are not supported by this target"; }
ERROR_STRING DebugBridge::ClearWatchpoint(TBreakpoint*) { return "Watchpoints are not supported by this target"; }

ERROR_STRING DebugBridge::IsRunning(bool& isRunning) {
  Locker lock(this);
  return IsRunningLocked(isRunning);
}

// Returns a copy under its own mutex, so the caller does not need the bridge lock.
std::string DebugBridge::GetSuspendReason() {
  std::lock_guard<std::mutex> guard(m_reasonMutex);
  return m_suspendReason;
}

void DebugBridge::SetSuspendReason(const char* reason) {
  std::lock_guard<std::mutex> guard(m_reasonMutex);
  m_suspendReason = reason ? reason : "";
}

void DebugBridge::WriteLogMessage(const char* text) {
  if (log_file && text) print_trace(LOG_AGENT, "%s: %s", GetFamily(), text);
}

void DebugBridge::PostHandleAbnormalDisconnection() {}
void DebugBridge::PreStartupLocked() {}
void DebugBridge::PreShutdownLocked() {}

// Matches on the exact address; a null or disabled breakpoint never matches.
bool DebugBridge::IsBreakpointMatch(TBreakpoint* bp, unsigned long pc) {
  return bp && bp->enabled && bp->address == pc;
}

DeviceContext* DebugBridge::getDeviceContext(const Context* context) {
  return ContextUtils::getDeviceContext(context);
}

ERROR_STRING DebugBridge::GetState(bool& suspended, int& pc, std::string& reason,
                                   std::vector<std::string>& breakpoints) {
  Locker lock(this);
  bool running = false;
  if (ERROR_STRING e = IsRunningLocked(running)) return e;
  suspended = !running;
  pc = 0;
  reason.clear();
  breakpoints.clear();
  if (running) return nullptr;
  if (ERROR_STRING e = GetPCLocked(&pc)) return e;
  reason = m_suspendNotified ? m_lastStopReason : GetSuspendReason();
  if (m_suspendNotified) breakpoints = m_lastStopBreakpoints;
  return nullptr;
}

void DebugBridge::ShutdownLocked() {
  // The exchange lets only the first caller through, so repeated shutdowns post one reap.
  if (m_shutDown.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(m_monitorMutex);
    // Set under the monitor's mutex so that the thread cannot miss the wake-up between testing the
    // flag and going to sleep.
    m_monitorStop = true;
  }
  m_monitorWake.notify_all();
  // The bridge cannot be removed from inside its own operation.
  post_event(&ReapEvent, nullptr);
}

void DebugBridge::AttachToContext(DeviceContext* device, const Properties& descriptionProperties) {
  m_connectedContext = device;
  m_deviceProperties = device->GetProperties();
  m_descriptionProperties = descriptionProperties;
}

void DebugBridge::BeginDebugging() {
  // A bridge created without debugging gets neither the startup hook nor a monitor, so its stops
  // are not watched.
  if (!m_debugging) return;
  {
    Locker lock(this);
    PreStartupLocked();
  }
  StartMonitorThread();
}

DebugBridge* DebugBridge::FindBridge(const Context* context) {
  DeviceContext* device = getDeviceContext(context);
  if (!device) return nullptr;
  // A shut-down bridge is passed over even while it awaits reaping, so no new command reaches it.
  for (auto& b : Bridges())
    if (b->m_connectedContext == device && !b->m_shutDown) return b.get();
  return nullptr;
}

std::vector<DebugBridge*> DebugBridge::AllBridges() {
  std::vector<DebugBridge*> all;
  for (auto& b : Bridges())
    if (!b->m_shutDown) all.push_back(b.get());
  return all;
}

void DebugBridge::AddBridge(DebugBridge* bridge) {
  // Keeps the channel alive as long as the bridge points to it; Teardown releases it.
  if (Channel* channel = bridge->GetChannel()) channel_lock(channel);
  Bridges().emplace_back(bridge);
  for (BridgeListener& l : BridgeListeners())
    if (l.added) l.added(bridge);
}

void DebugBridge::ReapShutDownBridges() {
  auto& bridges = Bridges();
  // The index stays put after an erase because the next bridge slides into its place: with two
  // bridges and the first shut down, the second is then at index 0.
  for (size_t i = 0; i < bridges.size();) {
    if (!bridges[i]->m_shutDown) {
      ++i;
      continue;
    }
    // The bridge leaves the list before its teardown, so a nested reap or lookup from a listener
    // cannot meet it again.
    std::unique_ptr<DebugBridge> bridge = std::move(bridges[i]);
    bridges.erase(bridges.begin() + static_cast<long>(i));
    Teardown(std::move(bridge));
  }
}

void DebugBridge::DisconnectChannel(Channel* channel) {
  // Walks a copy of the list and reaps only after the loop, so the pointers stay valid throughout.
  for (DebugBridge* b : AllBridges()) {
    if (b->m_channel != channel) continue;
    if (ERROR_STRING e = b->Disconnect()) print_trace(LOG_ALWAYS, "disconnecting %s: %s", b->GetFamily(), e);
    b->m_shutDown = true;  // the client is gone, whatever the target said
  }
  ReapShutDownBridges();
}

void DebugBridge::RemoveAllBridges() {
  for (DebugBridge* b : AllBridges()) {
    b->Disconnect();
    b->m_shutDown = true;
  }
  ReapShutDownBridges();
}

// Sets flags and wakes the monitors without taking the bridge lock or talking to a target, so it
// does not wait for an operation in progress.
void DebugBridge::AbandonAll() {
  for (auto& b : Bridges()) {
    b->m_shutDown = true;
    b->m_monitorStop = true;
    b->m_monitorWake.notify_all();
  }
  // Should the process live on, the dispatch thread removes them.
  post_event(&ReapEvent, nullptr);
}

// One lock serves all bridges, so work on one holds up the others. It is recursive so that a
// thread holding it can call a method that locks again.
std::recursive_mutex& DebugBridge::BridgeLock() {
  static std::recursive_mutex lock;
  return lock;
}

Locker::Locker(DebugBridge* bridge) : m_bridge(bridge) { DebugBridge::BridgeLock().lock(); }
Locker::~Locker() { DebugBridge::BridgeLock().unlock(); }

SuspenderLocker::SuspenderLocker(DebugBridge* bridge) : Locker(bridge) {
  // Remembers whether the target was running, so that one already halted stays halted afterwards.
  m_wasRunning = bridge->SuspendIfRunningLocked();
  if (m_wasRunning) bridge->OnSuspendedLocked();
}

// This body runs before the base destructor unlocks, so the target is resumed while the lock is
// still held.
SuspenderLocker::~SuspenderLocker() { m_bridge->ResumeIfRunningLocked(m_wasRunning); }
