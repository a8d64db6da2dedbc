/*
 * Simulates a debug connection by carrying out each bridge operation on an in-memory target, under
 * the framework's locks. Operations that set the target going clear m_suspendNotified and start
 * the monitor thread, while Halt and Suspend fire the state change themselves. A step-to-addresses
 * run is only requested by its caller and then carried out step by step in DoStepToAddresses, with
 * an atomic flag that lets Suspend end it. Many operations first ask Injected for a planned
 * failure, and the counters they keep are read back through Report. Open bridges are also kept in
 * a list, so that the test service can find the newest.
 */
#include "PebbleBridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "agent_framework/AgentFramework.h"

namespace {
// Bridges are made on the connect's own thread and used on the dispatch thread.
std::mutex sOpenMutex;
// Callers hold sOpenMutex for as long as they use the returned reference.
std::vector<PebbleBridge*>& Open() {
  static std::vector<PebbleBridge*> open;
  return open;
}
}  // namespace

PebbleBridge::PebbleBridge(Channel* channel, bool debugging) : DebugBridge(channel, debugging) {
  std::lock_guard<std::mutex> lock(sOpenMutex);
  Open().push_back(this);
}

// Removal is by value, so bridges may close in any order and Latest falls back to the newest one
// left.
PebbleBridge::~PebbleBridge() {
  std::lock_guard<std::mutex> lock(sOpenMutex);
  Open().erase(std::remove(Open().begin(), Open().end(), this), Open().end());
}

// The mutex covers the lookup only; it does not keep the bridge alive for the caller afterwards.
PebbleBridge* PebbleBridge::Latest() {
  std::lock_guard<std::mutex> lock(sOpenMutex);
  return Open().empty() ? nullptr : Open().back();
}

// One failure is kept for each operation: a second call for the same name replaces the text still
// waiting.
void PebbleBridge::FailNext(const std::string& op, const std::string& text) {
  Locker lock(this);
  m_failures[op] = text;
}

// Call with the bridge lock held. The text moves to m_error because erasing the entry would free
// the characters the result points to; the pointer holds good until the next injected failure
// overwrites it.
ERROR_STRING PebbleBridge::Injected(const char* op) {
  auto it = m_failures.find(op);
  if (it == m_failures.end()) return nullptr;
  m_error = it->second;
  m_failures.erase(it);
  return m_error.c_str();
}

Json::Value PebbleBridge::Report() {
  Locker lock(this);
  Json::Value r(Json::objectValue);
  r["running"] = m_target.running;
  // During a step-to-addresses run this is true while "running" can be false, since the target
  // itself is halted between steps.
  r["stepping"] = m_isSteppingToAddresses.load();
  r["pc"] = m_target.pc;
  r["a"] = m_target.a;
  r["steps"] = static_cast<Json::UInt64>(m_target.steps);
  // Halts also counts the short stops of SuspendIfRunningLocked, and goes counts the restarts of
  // ResumeIfRunningLocked, so a test can see whether an access interrupted the target.
  r["halts"] = static_cast<Json::UInt64>(m_halts);
  r["goes"] = static_cast<Json::UInt64>(m_goes);
  r["onSuspended"] = static_cast<Json::UInt64>(m_onSuspended);
  r["connected"] = m_connected;
  r["reason"] = GetSuspendReason();
  Json::Value slots(Json::arrayValue);
  for (unsigned long a : m_target.hardwareBreakpoints) slots.append(static_cast<Json::UInt64>(a));
  r["hardwareBreakpoints"] = slots;
  // Read straight from the target, so a planted break shows here although GetMemory hides it.
  r["codeByte"] = m_target.code[0x0003];
  // What the framework handed over about the device.
  r["describedName"] = PropertyUtils::Get(m_descriptionProperties, "Name").GetString();
  r["deviceSerial"] = PropertyUtils::Get(m_deviceProperties, "SerialNumber").GetString();
  return r;
}

// An injected failure returns before any shutdown work, which leaves the bridge connected and its
// contexts sticky.
ERROR_STRING PebbleBridge::Disconnect() {
  Locker lock(this);
  if (ERROR_STRING e = Injected("Disconnect")) return e;
  PreShutdownLocked();
  m_connected = false;
  m_target.running = false;
  ++m_disconnects;
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING PebbleBridge::Reset(const std::string& type) {
  Locker lock(this);
  SetSuspendReason("Suspended");
  if (ERROR_STRING e = Injected("Reset")) return e;
  m_target.ResetCore();
  // Old entries would still count against kHardwareSlots when the breakpoints are set again below.
  m_target.hardwareBreakpoints.clear();  // the adapter forgets them on reset
  for (auto& [id, bp] : sBreakPointMap)
    if (ERROR_STRING e = SetBreakpoint(&bp)) WriteLogMessage(e);
  // Any other type leaves the target as ResetCore left it. The breakpoints are set again before
  // this point, so a target that runs at once can already hit them.
  if (type == "run") {
    m_target.running = true;
    ++m_goes;
  }
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

// Runs both halves of the shutdown as Disconnect does, but leaves m_connected true, and fires the
// state change between them.
ERROR_STRING PebbleBridge::Halt() {
  Locker lock(this);
  PreShutdownLocked();
  SetSuspendReason("Halt");
  if (ERROR_STRING e = Injected("Halt")) return e;
  m_target.running = false;
  ++m_halts;
  FireStateChanged();
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING PebbleBridge::Resume() {
  Locker lock(this);
  if (ERROR_STRING e = Injected("Resume")) return e;
  m_target.running = true;
  ++m_goes;
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

ERROR_STRING PebbleBridge::Suspend() {
  // A step-to-addresses run stops before its next step; the target is
  // halted between steps anyway.
  if (m_isSteppingToAddresses.exchange(false)) {
    SetSuspendReason("Suspended");
    return nullptr;
  }
  Locker lock(this);
  SetSuspendReason("Suspended");
  if (ERROR_STRING e = Injected("Suspend")) return e;
  m_target.running = false;
  ++m_halts;
  FireStateChanged();
  return nullptr;
}

ERROR_STRING PebbleBridge::Step() {
  Locker lock(this);
  SetSuspendReason("Step");
  if (ERROR_STRING e = Injected("Step")) return e;
  m_target.StepOne();
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

ERROR_STRING PebbleBridge::StepToAddresses(std::vector<unsigned long>& addresses) {
  Locker lock(this);
  // The list is stored before the flag is raised, because DoStepToAddresses tests the flag without
  // the lock and then reads the list.
  m_stepToAddresses = addresses;
  m_isSteppingToAddresses = true;
  SetSuspendReason("Step");
  m_suspendNotified = false;
  StartMonitorThread();
  return nullptr;
}

// Steps until the PC reaches a listed address or a breakpoint, or until the flag is cleared. A
// step comes before the first comparison, so a run that starts on a listed address does not end at
// once. Each way out leaves the flag false; otherwise IsRunningLocked would go on reporting a
// running target.
ERROR_STRING PebbleBridge::DoStepToAddresses() {
  if (!m_isSteppingToAddresses) return nullptr;
  if (m_stepToAddresses.empty()) {
    m_isSteppingToAddresses = false;
    return nullptr;
  }
  bool stop = false;
  while (!stop && m_isSteppingToAddresses) {
    // The time a step takes on a real link, outside the lock.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Locker lock(this);
    // Tested again because Suspend may have cleared the flag during the sleep or the wait for the
    // lock; without this one more step would be taken.
    if (!m_isSteppingToAddresses) break;
    if (ERROR_STRING e = Injected("Step")) {
      m_isSteppingToAddresses = false;
      return e;
    }
    // Disconnect can get the lock between two steps.
    if (!m_connected) {
      m_isSteppingToAddresses = false;
      return "Target not connected";
    }
    m_target.StepOne();
    const unsigned long pc = m_target.pc;
    // Listed addresses win over breakpoints: with 0x10 in both, the search below is skipped and
    // the reason stays "Step".
    stop = std::find(m_stepToAddresses.begin(), m_stepToAddresses.end(), pc) != m_stepToAddresses.end();
    for (auto it = sBreakPointMap.begin(); !stop && it != sBreakPointMap.end(); ++it) {
      if (IsBreakpointMatch(&it->second, pc)) {
        stop = true;
        SetSuspendReason("Breakpoint");
      }
    }
  }
  m_isSteppingToAddresses = false;
  return nullptr;
}

void PebbleBridge::MarkSticky(bool sticky) {
  DeviceContext* device = getDeviceContext(GetConnectedContext());
  if (!device) return;
  for (Context* child : device->GetChildren()) {
    // Skipping children already in the wanted state keeps each Lock paired with one Unlock. Halt
    // followed by Disconnect asks twice to clear the mark, and the second pass does nothing.
    if (sticky == child->GetProperty("Sticky").GetBool()) continue;
    if (sticky) {
      child->SetProperty("Sticky", true);
      child->Lock();
    } else {
      child->UnsetProperty("Sticky");
      child->Unlock();
    }
    EventClientNotifier::SendContextChanged("DeviceSupport", child);
  }
}

void PebbleBridge::PreStartupLocked() {
  DebugBridge::PreStartupLocked();
  MarkSticky(true);
}

void PebbleBridge::PreShutdownLocked() {
  DebugBridge::PreShutdownLocked();
  MarkSticky(false);
}

// A step-to-addresses run counts as running without touching the target or using up an injected
// failure. On an error isRunning is left unset, so callers give it a value first.
ERROR_STRING PebbleBridge::IsRunningLocked(bool& isRunning) {
  if (m_isSteppingToAddresses) {
    isRunning = true;
    return nullptr;
  }
  if (!m_connected) return "Target not connected";
  if (ERROR_STRING e = Injected("IsRunning")) return e;
  // Moves the simulated target on first, so that a stop it comes to by itself shows in the answer.
  m_target.Advance();
  isRunning = m_target.running;
  return nullptr;
}

void PebbleBridge::OnSuspendedLocked() { ++m_onSuspended; }

// An error counts as not running. Hand the result to ResumeIfRunningLocked, so that a target which
// was already stopped stays stopped.
bool PebbleBridge::SuspendIfRunningLocked() {
  bool running = false;
  if (IsRunningLocked(running) || !running) return false;
  m_target.running = false;
  ++m_halts;
  return true;
}

void PebbleBridge::ResumeIfRunningLocked(bool wasRunning) {
  // IsRunningLocked says true during a step-to-addresses run, so wasRunning is true then as well;
  // setting the target running here would let it go free between two steps.
  if (!wasRunning || m_isSteppingToAddresses) return;
  m_target.running = true;
  ++m_goes;
}

ERROR_STRING PebbleBridge::GetPCLocked(int* pc) {
  if (!m_connected) return "Target not connected";
  *pc = m_target.pc;
  return nullptr;
}

// --- registers ---------------------------------------------------------

void PebbleBridge::CreateCoreRegisterContexts(Context* parent) {
  // The names must match those RegisterBytes compares, and the two bytes of PC fill m_pcBytes
  // exactly.
  RegisterGroupInAgent* group = RegisterGroupInAgent::findOrCreateRegisterGroup("Core", "core", parent->GetID());
  RegisterInAgent::CreateRegister("A", 1, group->GetID(), nullptr, "Accumulator");
  RegisterInAgent::CreateRegister("X", 1, group->GetID(), nullptr, nullptr);
  RegisterInAgent::CreateRegister("PC", 2, group->GetID(), "PC", "Program Counter");
}

// Hands out a pointer to the register's storage and its size, for the caller to copy either way
// under the lock. PC is the exception: its pointer leads to a copy.
ERROR_STRING PebbleBridge::RegisterBytes(RegisterInAgent* reg, uint8_t*& bytes, unsigned& size) {
  const std::string name = reg->GetProperty("Name").GetString();
  size = reg->GetSize();
  if (name == "A") bytes = &m_target.a;
  else if (name == "X") bytes = &m_target.x;
  else if (name == "PC") bytes = m_pcBytes;
  else return "No such register on a Pebble";
  if (name == "PC") {
    // Low byte first: a pc of 0x1234 becomes 34 12.
    m_pcBytes[0] = static_cast<uint8_t>(m_target.pc);
    m_pcBytes[1] = static_cast<uint8_t>(m_target.pc >> 8);
  }
  return nullptr;
}

ERROR_STRING PebbleBridge::GetRegister(RegisterInAgent* reg, void* data) {
  SuspenderLocker lock(this);
  if (ERROR_STRING e = Injected("GetRegister")) return e;
  uint8_t* bytes = nullptr;
  unsigned size = 0;
  if (ERROR_STRING e = RegisterBytes(reg, bytes, size)) return e;
  std::memcpy(data, bytes, size);
  return nullptr;
}

ERROR_STRING PebbleBridge::SetRegister(RegisterInAgent* reg, const void* data) {
  SuspenderLocker lock(this);
  if (ERROR_STRING e = Injected("SetRegister")) return e;
  uint8_t* bytes = nullptr;
  unsigned size = 0;
  if (ERROR_STRING e = RegisterBytes(reg, bytes, size)) return e;
  std::memcpy(bytes, data, size);
  // Writing the copy does not change the target, so PC is put together again here: 34 12 gives
  // 0x1234.
  if (bytes == m_pcBytes) m_target.pc = static_cast<uint16_t>(m_pcBytes[0] | (m_pcBytes[1] << 8));
  return nullptr;
}

// The outer lock spans the whole list, so the values belong to one stop; GetRegister locks again
// inside it. The first failure ends the loop, with earlier values already copied.
ERROR_STRING PebbleBridge::GetRegisters(std::vector<TLocation>& locations, void* data) {
  SuspenderLocker lock(this);
  for (TLocation& l : locations)
    if (ERROR_STRING e = GetRegister(l.reg, static_cast<uint8_t*>(data) + l.offset)) return e;
  return nullptr;
}

// Registers written before a failure keep their new values.
ERROR_STRING PebbleBridge::SetRegisters(std::vector<TLocation>& locations, const void* data) {
  SuspenderLocker lock(this);
  for (TLocation& l : locations)
    if (ERROR_STRING e = SetRegister(l.reg, static_cast<const uint8_t*>(data) + l.offset)) return e;
  return nullptr;
}

// --- memory ------------------------------------------------------------

ERROR_STRING PebbleBridge::Space(MemoryInAgent* memory, unsigned long address, unsigned size, uint8_t*& bytes) {
  // The pointer returned is the start of the space; callers add the address themselves.
  const std::string specifier = memory->GetSpecifier();
  if (specifier == "code") bytes = m_target.code.data();
  else if (specifier == "data") bytes = m_target.data.data();
  else return "This memory space cannot be reached";
  // Comparing size - 1 with the room left avoids an overflow in address + size. With an end bound
  // of 0xFF and address 0xFE, size 2 passes (1 > 1 is false) and size 3 fails. The earlier tests
  // keep the subtraction from wrapping.
  if (address < memory->GetStartBound() || address > memory->GetEndBound() ||
      size - 1 > memory->GetEndBound() - address)
    return "Address range outside the memory space";
  return nullptr;
}

ERROR_STRING PebbleBridge::GetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) {
  {
    SuspenderLocker lock(this);
    if (ERROR_STRING e = Injected("GetMemory")) return e;
    uint8_t* bytes = nullptr;
    if (ERROR_STRING e = Space(memory, address, size, bytes)) return e;
    std::memcpy(data, bytes + address, size);
  }
  // The client sees the code without the planted breaks.
  if (memory->GetSpecifier() == "code") {
    // A read of 4 bytes at 0x10 with a break planted at 0x12 gets the original byte in data[2].
    // The target's memory is not changed.
    for (auto& [id, bp] : sBreakPointMap)
      if (bp.type == eBP_TYPE_SOFTWARE && bp.address >= address && bp.address < address + size)
        static_cast<uint8_t*>(data)[bp.address - address] = bp.originalBytes[0];
  }
  return nullptr;
}

ERROR_STRING PebbleBridge::SetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) {
  {
    SuspenderLocker lock(this);
    if (ERROR_STRING e = Injected("SetMemory")) return e;
    uint8_t* bytes = nullptr;
    if (ERROR_STRING e = Space(memory, address, size, bytes)) return e;
    std::memcpy(bytes + address, data, size);
  }
  // Sent after the inner block has ended, so this function's lock is released before clients are
  // told.
  EventClientNotifier::SendMemoryChangedEvent(memory, address, size);
  return nullptr;
}

// --- breakpoints -------------------------------------------------------

ERROR_STRING PebbleBridge::SetSoftwareBreakpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  if (bp->address >= m_target.code.size()) return "Software breakpoints go in code memory";
  // Planted again (after a reset): the break is already there, keep what it hides.
  if (m_target.code[bp->address] != PebbleTarget::BREAK || bp->originalBytesCount == 0) {
    // Saving BREAK as the original byte on a second planting would lose the instruction for good.
    // The count test still lets a program's own BREAK byte be saved the first time.
    bp->originalBytes[0] = m_target.code[bp->address];
    bp->originalBytesCount = 1;
  }
  m_target.code[bp->address] = PebbleTarget::BREAK;
  return nullptr;
}

ERROR_STRING PebbleBridge::ClearSoftwareBreakpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  // A breakpoint that was never planted has a count other than 1 and leaves memory alone.
  if (bp->address < m_target.code.size() && bp->originalBytesCount == 1) m_target.code[bp->address] = bp->originalBytes[0];
  return nullptr;
}

ERROR_STRING PebbleBridge::SetHardwareBreakpoint(unsigned long address, int& id) {
  SuspenderLocker lock(this);
  if (ERROR_STRING e = Injected("SetHardwareBreakpoint")) return e;
  auto& slots = m_target.hardwareBreakpoints;
  if (slots.size() >= PebbleTarget::kHardwareSlots) return "All hardware breakpoints are in use";
  slots.push_back(address);
  // The address serves as the id; ClearHardwareBreakpoint searches by address and ignores the id.
  id = static_cast<int>(address);
  return nullptr;
}

ERROR_STRING PebbleBridge::ClearHardwareBreakpoint(unsigned long address, int) {
  SuspenderLocker lock(this);
  auto& slots = m_target.hardwareBreakpoints;
  auto it = std::find(slots.begin(), slots.end(), address);
  // An address no longer in a slot, as after a reset, still counts as cleared.
  if (it != slots.end()) slots.erase(it);
  return nullptr;
}
