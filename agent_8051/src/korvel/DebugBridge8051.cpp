#include "DebugBridge8051.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "LibraryErrorText.h"
#include "MemoryErrorText.h"
#include "MemoryType8051.h"
#include "SharedAdapter.h"
#include "SharedBreakpoints.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/Logging.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/PropertyUtils.h"
#include "agent_framework/RegisterInAgent.h"

namespace {
// Register addresses above the SFR space, and RAM registers outside the
// cached register banks.
constexpr QLON8051_STATUS kInvalidAddress = 487;
constexpr unsigned long kSfrFirst = 0x80;
constexpr unsigned long kSfrLast = 0xFF;
constexpr DWORD kPSW = 0xD0;
constexpr long long kBankWindow = 0x8000;
constexpr unsigned long kBankWindowSize = 0x8000;
// The library's refusal of a breakpoint past the end of the code space.
constexpr QLON8051_STATUS kBreakpointBeyondCode = 130;
// The widest address the spaces and the adapter take.
constexpr unsigned long long kLastAddress = 0xFFFFFFFF;
constexpr int kNoPage = 256;

// The connections whose step-to-addresses run is on: the chip runs for all
// of them, although it is halted between the steps.
std::atomic<int> sStepRuns{0};

ERROR_STRING Text(QLON8051_STATUS status) { return LibraryErrorText(status); }

// A range that runs past the 32 bits every space and the adapter address
// with: cut to them, it would name other bytes.
bool BeyondAddressWidth(unsigned long address, unsigned size) {
  return static_cast<unsigned long long>(address) + (size ? size - 1 : 0) > kLastAddress;
}

// A register without "MemoryContext" is not backed by memory.
bool IsBankedCoreRegister(RegisterInAgent* reg) {
  // The context test keeps out registers such as PC, which is created without these properties,
  // whatever an absent address reads as.
  return reg->GetProperty("MemoryAddress").GetULong() <= 7 && !reg->GetProperty("MemoryContext").GetString().empty();
}

RegisterInAgent* CreateRegister8051(const char* name, unsigned size, const std::string& groupID, const char* role,
                                    const char* description, unsigned long address, const std::string& memoryContext) {
  RegisterInAgent* reg = RegisterInAgent::CreateRegister(name, size, groupID, role, description);
  // With kNoPage the register is accessed under whatever page is selected, even on a paged device.
  reg->SetProperty("Page", kNoPage);
  reg->SetProperty("MemoryAddress", address);
  reg->SetProperty("MemoryContext", memoryContext);
  return reg;
}
}  // namespace

// The factory makes a bridge once the adapter connection is open (or shared).
DebugBridge8051::DebugBridge8051(Channel* channel, bool isDebugging)
    : DebugBridge(channel, isDebugging), m_regCache(this) {
  std::lock_guard<std::recursive_mutex> lock(BridgeLock());
  SharedAdapter::AddUser();
}

DebugBridge8051::~DebugBridge8051() {
  SetSteppingToAddresses(false);
  std::lock_guard<std::recursive_mutex> lock(BridgeLock());
  LeaveAdapterLocked();
}

void DebugBridge8051::LeaveAdapterLocked() {
  SharedBreakpoints::ReleaseAll(this);
  if (m_usesAdapter) SharedAdapter::RemoveUser();
  m_usesAdapter = false;
}

bool DebugBridge8051::SetSteppingToAddresses(bool on) {
  const bool was = m_isSteppingToAddresses.exchange(on);
  if (was != on) sStepRuns += on ? 1 : -1;
  return was;
}

void DebugBridge8051::StartMonitor() {
  m_suspendNotified = false;
  StartMonitorThread();
}

std::vector<DebugBridge8051*> DebugBridge8051::OthersOnTheChip() {
  std::vector<DebugBridge8051*> others;
  for (DebugBridge* b : AllBridges()) {
    auto* other = dynamic_cast<DebugBridge8051*>(b);
    if (other && other != this && other->m_usesAdapter && other->IsDebugging()) others.push_back(other);
  }
  return others;
}

// Each other context on the chip runs with it: its clients hear so, and its
// monitor reports the stop, with the reason given.
void DebugBridge8051::OthersRunLocked(const char* reason) {
  for (DebugBridge8051* other : OthersOnTheChip()) {
    other->SetSuspendReason(reason);
    // Told already (the steps of one command): its monitor is watching.
    if (!other->m_suspendNotified) continue;
    if (DeviceContext* device = other->GetConnectedContext())
      EventClientNotifier::SendEvent("RunControl", "contextResumed", {Json::Value(device->GetID())});
    other->StartMonitor();
  }
}

// The chip was halted for a client: every other context on it is stopped for
// the same reason, reported now, before the command's reply.
void DebugBridge8051::OthersStopLocked(const char* reason) {
  for (DebugBridge8051* other : OthersOnTheChip()) {
    other->SetSuspendReason(reason);
    // Its step-to-addresses run ends with the chip's run.
    other->SetSteppingToAddresses(false);
    other->ReportStopIfHalted();
  }
}

// --- run control -------------------------------------------------------

// The adapter connection ends with the last bridge that uses it; the others
// go on with their own contexts.
ERROR_STRING DebugBridge8051::Disconnect() {
  Locker lock(this);
  PreShutdownLocked();
  if (m_usesAdapter && SharedAdapter::LastUser()) {
    if (QLON8051_STATUS s = DisconnectUSB(true)) return Text(s);
    SharedAdapter::Closed();
  }
  LeaveAdapterLocked();
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING DebugBridge8051::Reset(const std::string&) {
  Locker lock(this);
  SetSuspendReason("Suspended");
  const QLON8051_STATUS reset = TargetReset();
  SharedAdapter::TargetChanged();
  if (reset) return Text(reset);
  OthersRunLocked("Suspended");
  // The adapter forgets its breakpoints on reset.
  SharedBreakpoints::Restore([](DWORD, QLON8051_STATUS s) {
    if (log_file) print_trace(LOG_AGENT, "Error restoring breakpoints after reset: %s.", GetErrorMsg(s));
  });
  StartMonitor();
  return nullptr;
}

ERROR_STRING DebugBridge8051::Resume() {
  Locker lock(this);
  const QLON8051_STATUS go = SetTargetGo();
  SharedAdapter::TargetChanged();
  if (go) return Text(go);
  OthersRunLocked("Suspended");
  StartMonitor();
  return nullptr;
}

ERROR_STRING DebugBridge8051::Suspend() {
  // A step-to-addresses run ends before its next step; the target is halted
  // between steps anyway.
  if (SetSteppingToAddresses(false)) {
    SetSuspendReason("Suspended");
    for (DebugBridge8051* other : OthersOnTheChip()) other->SetSuspendReason("Suspended");
    return nullptr;
  }
  // A connection that has ended leaves the chip as it is to the clients
  // still on it (the framework asks so as it stops the monitor).
  if (IsShutDown()) return nullptr;
  Locker lock(this);
  SetSuspendReason("Suspended");
  if (QLON8051_STATUS s = SetTargetHalt()) return Text(s);
  FireStateChanged();
  OthersStopLocked("Suspended");
  return nullptr;
}

ERROR_STRING DebugBridge8051::Halt() {
  Locker lock(this);
  PreShutdownLocked();
  SetSuspendReason("Halt");
  if (QLON8051_STATUS s = SetTargetHalt()) return Text(s);
  FireStateChanged();
  OthersStopLocked("Suspended");
  // The adapter stays connected, for this agent's next connection.
  LeaveAdapterLocked();
  ShutdownLocked();
  return nullptr;
}

ERROR_STRING DebugBridge8051::Step() {
  Locker lock(this);
  SetSuspendReason("Step");
  const QLON8051_STATUS step = TargetStep();
  SharedAdapter::TargetChanged();
  if (step) return Text(step);
  OthersRunLocked("Step");
  StartMonitor();
  return nullptr;
}

ERROR_STRING DebugBridge8051::StepToAddresses(std::vector<unsigned long>& addresses) {
  Locker lock(this);
  m_stepToAddresses.assign(addresses.begin(), addresses.end());
  SetSteppingToAddresses(true);
  SetSuspendReason("Step");
  OthersRunLocked("Step");
  StartMonitor();
  return nullptr;
}

ERROR_STRING DebugBridge8051::DoStepToAddresses() {
  if (!m_isSteppingToAddresses) return nullptr;
  bool stop = false;
  while (!stop && m_isSteppingToAddresses) {
    Locker lock(this);
    if (m_stepToAddresses.empty() || !m_isSteppingToAddresses) break;
    const QLON8051_STATUS step = TargetStep();
    SharedAdapter::TargetChanged();
    if (step) {
      SetSteppingToAddresses(false);
      return Text(step);
    }
    int pc = 0;
    if (ERROR_STRING e = GetPCLocked(&pc)) return e;
    const uint32_t at = static_cast<uint32_t>(pc);
    stop = std::find(m_stepToAddresses.begin(), m_stepToAddresses.end(), at) != m_stepToAddresses.end();
    for (auto it = sBreakPointMap.begin(); !stop && it != sBreakPointMap.end(); ++it) {
      if (IsBreakpointMatch(&it->second, static_cast<unsigned long>(pc))) {
        stop = true;
        SetSuspendReason("Breakpoint");
      }
    }
  }
  SetSteppingToAddresses(false);
  return nullptr;
}

// --- operations under the lock -------------------------------------------

ERROR_STRING DebugBridge8051::IsRunningLocked(bool& isRunning) {
  if (sStepRuns > 0) {
    isRunning = true;
    return nullptr;
  }
  int state = 255;
  // An adapter that stops answering fails every poll of the monitor: the
  // failure is logged when it begins and when it ends, not on each poll.
  if (QLON8051_STATUS s = GetTargetStatus(&state)) {
    const bool goesOn = m_pollFailure == s;
    m_pollFailure = s;
    m_pollFailureGoesOn = goesOn;
    if (!goesOn && log_file) print_trace(LOG_AGENT, "Error from GetTargetStatus: %s.", GetErrorMsg(s));
    return Text(s);
  }
  m_pollFailureGoesOn = false;
  const QLON8051_STATUS ended = std::exchange(m_pollFailure, 0);
  if (ended && log_file) print_trace(LOG_AGENT, "GetTargetStatus answers again; it had failed with: %s", GetErrorMsg(ended));
  isRunning = state == 0;
  return nullptr;
}

// The monitor may report a step run's failure without the lock; the
// library's text of a status is read under it.
void DebugBridge8051::WriteLogMessage(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(BridgeLock());
  if (text && m_pollFailure && m_pollFailureGoesOn) {
    ERROR_STRING failure = Text(m_pollFailure);
    if (failure && std::strcmp(text, failure) == 0) return;
  }
  DebugBridge::WriteLogMessage(text);
}

// Code that ran may have changed any register, so the images are dropped, along with changes not
// yet saved.
void DebugBridge8051::OnSuspendedLocked() { m_regCache.clear(); }

bool DebugBridge8051::SuspendIfRunningLocked() {
  // Between the steps of a step-to-addresses run the chip is halted: nothing
  // to halt, and nothing to let run after.
  if (sStepRuns > 0) return false;
  bool running = false;
  if (IsRunningLocked(running) || !running) return false;
  return SetTargetHalt() == 0;
}

void DebugBridge8051::ResumeIfRunningLocked(bool wasRunning) {
  if (!wasRunning || m_isSteppingToAddresses) return;
  SetTargetGo();
  SharedAdapter::TargetChanged();
}

// The library reads the bank register only on the parts it reaches it on
// itself and leaves the bank as it was on the others: there the bridge reads
// the device's bank register, or, without one, takes the window as bank 1,
// where the CPU address is the linear one.
ERROR_STRING DebugBridge8051::GetActiveCodeBankLocked(BYTE& bank) {
  constexpr BYTE kNotRead = 0xFF;
  BYTE active = kNotRead;
  if (QLON8051_STATUS s = GetCurrentActiveBank(active)) return Text(s);
  if (active == kNotRead) {
    const PropertyValue reg = PropertyUtils::Get(m_deviceProperties, "BankRegisterAddress");
    if (reg.IsEmpty()) {
      active = 1;
    } else {
      BYTE value = 0;
      if (QLON8051_STATUS s = GetSFRMemory(&value, static_cast<DWORD>(reg.GetULong()), 1)) return Text(s);
      active = value & 0x03;  // the bank instructions are fetched from
    }
  }
  bank = active;
  return nullptr;
}

ERROR_STRING DebugBridge8051::GetPCLocked(int* pc) {
  DWORD raw = 0;
  if (QLON8051_STATUS s = ReadPC(&raw)) return Text(s);
  int banks = 0;
  if (QLON8051_STATUS s = ISupportBanking(&banks)) return Text(s);
  long long linear = raw;
  if (banks > 0 && raw > 0x7FFF) {
    BYTE bank = 0;
    if (ERROR_STRING e = GetActiveCodeBankLocked(bank)) return e;
    linear += (static_cast<long long>(bank) - 1) * kBankWindow;
  }
  *pc = static_cast<int>(linear);
  return nullptr;
}

ERROR_STRING DebugBridge8051::WritePCLocked(unsigned long value) {
  int banks = 0;
  if (QLON8051_STATUS s = ISupportBanking(&banks)) return Text(s);
  long long cpu = static_cast<long long>(value);
  if (banks > 0 && value > 0x7FFF) {
    BYTE bank = 0;
    if (ERROR_STRING e = GetActiveCodeBankLocked(bank)) return e;
    cpu -= (static_cast<long long>(bank) - 1) * kBankWindow;
  }
  // A value the CPU cannot address is no PC; the library refuses it.
  if (cpu < 0 || cpu > 0xFFFFFFFFLL) return Text(48);
  return Text(WritePC(static_cast<DWORD>(cpu)));
}

// --- sticky device contexts ----------------------------------------------

void DebugBridge8051::MarkSticky(DeviceContext* device, bool sticky) {
  if (!device) return;
  for (Context* child : device->GetChildren()) {
    const bool isSticky = child->GetProperty("Sticky").GetBool();
    // The Sticky property records that a lock was taken here, so a second call with the same value
    // neither locks nor unlocks again. A child already in the wanted state is skipped and causes
    // no event.
    if (sticky && !isSticky) {
      child->SetProperty("Sticky", true);
      child->Lock();
    } else if (!sticky && isSticky && child->IsLocked()) {
      child->UnsetProperty("Sticky");
      child->Unlock();
    } else {
      continue;
    }
    EventClientNotifier::SendContextChanged("DeviceSupport", child);
  }
}

void DebugBridge8051::PreStartupLocked() {
  DebugBridge::PreStartupLocked();
  MarkSticky(getDeviceContext(GetConnectedContext()), true);
}

void DebugBridge8051::PreShutdownLocked() {
  // Looked up before the base class step, so the result does not depend on what that step does to
  // the connected context.
  DeviceContext* device = getDeviceContext(GetConnectedContext());
  DebugBridge::PreShutdownLocked();
  MarkSticky(device, false);
}

// --- SFR paging ----------------------------------------------------------

unsigned long DebugBridge8051::SFRPageAddr() {
  return PropertyUtils::Get(m_descriptionProperties, "SFRPageAddr").GetULong();
}

int DebugBridge8051::GetSFRPage(RegisterInAgent* reg) {
  // On a device without pages, the Page property of the register is not consulted at all.
  if (!PropertyUtils::Get(m_deviceProperties, "Paged").GetBool()) return kNoPage;
  return reg->GetProperty("Page").GetInt();
}

QLON8051_STATUS DebugBridge8051::ReadSFRPageLocked(BYTE& page) { return GetSFRByte(static_cast<DWORD>(SFRPageAddr()), &page); }

QLON8051_STATUS DebugBridge8051::WriteSFRPageLocked(int page) {
  // Must come before the mask below: 256 & 0xFF is 0, which would select page 0 instead of leaving
  // the page alone.
  if (page == kNoPage) return 0;
  return SetSFRByte(static_cast<DWORD>(SFRPageAddr()), static_cast<BYTE>(page & 0xFF));
}

// The live page register is the page the debugger reaches; the library's SFR
// space shows the program's page and writes it where the part keeps it. The
// live write first, so that the library's write-back finds the target on the
// new page and leaves it there.
QLON8051_STATUS DebugBridge8051::ReadProgramSFRPageLocked(BYTE& page) {
  return GetSFRMemory(&page, static_cast<DWORD>(SFRPageAddr()), 1);
}

QLON8051_STATUS DebugBridge8051::WriteProgramSFRPageLocked(BYTE page) {
  if (QLON8051_STATUS s = WriteSFRPageLocked(page)) return s;
  return SetSFRMemory(&page, static_cast<DWORD>(SFRPageAddr()), 1);
}

// --- registers -------------------------------------------------------------

void DebugBridge8051::CreateCoreRegisterContexts(Context* parent) {
  RegisterGroupInAgent* group = RegisterGroupInAgent::findOrCreateRegisterGroup("Core", "KCORE_0", parent->GetID());
  group->SetProperty("Name", "Core");
  group->SetProperty("Description", "General 8051 Registers");
  group->SetProperty("Role", "CORE");
  static const char* const kRegisterNames[] = {"R0", "R1", "R2", "R3", "R4", "R5", "R6", "R7"};
  const std::string ram = parent->GetID() + ".m.R";
  // Addresses 0 to 7 are relative to the register bank. The real address is worked out at each
  // access from PSW, so these contexts stay valid when the bank changes.
  for (unsigned long i = 0; i < 8; ++i) CreateRegister8051(kRegisterNames[i], 1, group->GetID(), nullptr, nullptr, i, ram);
  // PC gets no memory address; the register methods recognise it by its name.
  RegisterInAgent::CreateRegister("PC", 4, group->GetID(), "PC", "Program Counter");
  CreateRegister8051("SP", 1, group->GetID(), "SP", "Stack Pointer", 0x81, parent->GetID() + ".m.S");
}

ERROR_STRING DebugBridge8051::GetPSWBankSelectAddr(unsigned long& address) {
  BYTE psw = 0;
  if (QLON8051_STATUS s = GetSFRMemory(&psw, kPSW, 1)) return Text(s);
  // Bits 3 and 4 of PSW give the bank, and each bank has 8 bytes. With PSW 0x10 the bank is 2 and
  // 16 is added, so R3 is found at 0x13. The caller must pass a bank-relative address, since a
  // second call would add the offset again.
  address += ((psw & 0x18u) >> 3) * 8u;
  return nullptr;
}

ERROR_STRING DebugBridge8051::CachedBytes(RegisterInAgent* reg, unsigned long address, unsigned size,
                                          unsigned char*& bytes, int& key) {
  // The chip ran or was written since the images were filled (by this
  // bridge or another on the same connection): they are read anew.
  if (m_seenTargetChanges != SharedAdapter::TargetChanges()) {
    m_regCache.clear();
    m_seenTargetChanges = SharedAdapter::TargetChanges();
  }
  const bool sfr = address >= kSfrFirst;
  if (ERROR_STRING e = m_regCache.getMemKey(sfr ? CachedRegisterMemory::SFR : CachedRegisterMemory::RAM, reg, key))
    return e;
  CachedRegisterMemory::BufOfs* image = nullptr;
  if (ERROR_STRING e = m_regCache.get(key, image)) return e;
  // A register whose bytes leave the cached area (RAM beyond the register
  // banks, an SFR running past 0xFF) cannot be served from it.
  const unsigned long first = static_cast<unsigned long>(image->second);
  if (address < first || address - first + size > image->first.size()) return Text(kInvalidAddress);
  bytes = image->first.data() + (address - first);
  return nullptr;
}

ERROR_STRING DebugBridge8051::GetRegisterLocked(RegisterInAgent* reg, void* data) {
  const unsigned size = reg->GetSize();
  auto* out = static_cast<unsigned char*>(data);
  if (reg->GetProperty("Name").GetString() == "PC") {
    int pc = 0;
    if (ERROR_STRING e = GetPCLocked(&pc)) return e;
    const uint32_t value = static_cast<uint32_t>(pc);
    for (unsigned i = 0; i < size; ++i) out[i] = i < 4 ? static_cast<unsigned char>(value >> (8 * i)) : 0;
    return nullptr;
  }
  unsigned long address = reg->GetProperty("MemoryAddress").GetULong();
  if (address > kSfrLast) return Text(kInvalidAddress);
  if (address >= kSfrFirst && address == SFRPageAddr()) {
    BYTE page = 0;
    if (QLON8051_STATUS s = ReadProgramSFRPageLocked(page)) return Text(s);
    std::memset(out, 0, size);
    if (size) out[0] = page;
    return nullptr;
  }
  if (address < kSfrFirst)
    if (ERROR_STRING e = GetPSWBankSelectAddr(address)) return e;
  unsigned char* bytes = nullptr;
  int key = 0;
  if (ERROR_STRING e = CachedBytes(reg, address, size, bytes, key)) return e;
  std::memcpy(out, bytes, size);
  return nullptr;
}

ERROR_STRING DebugBridge8051::SetRegisterLocked(RegisterInAgent* reg, const void* data) {
  const unsigned size = reg->GetSize();
  const auto* in = static_cast<const unsigned char*>(data);
  if (reg->GetProperty("Name").GetString() == "PC") {
    unsigned long value = 0;
    for (unsigned i = 0; i < size && i < sizeof value; ++i) value |= static_cast<unsigned long>(in[i]) << (8 * i);
    return WritePCLocked(value);
  }
  unsigned long address = reg->GetProperty("MemoryAddress").GetULong();
  if (address > kSfrLast) return Text(kInvalidAddress);
  if (address >= kSfrFirst && address == SFRPageAddr()) {
    // Pending writes belong to the page selected now.
    if (ERROR_STRING e = m_regCache.save()) return e;
    return Text(WriteProgramSFRPageLocked(size ? in[0] : 0));
  }
  if (address < kSfrFirst)
    if (ERROR_STRING e = GetPSWBankSelectAddr(address)) return e;
  unsigned char* bytes = nullptr;
  int key = 0;
  if (ERROR_STRING e = CachedBytes(reg, address, size, bytes, key)) return e;
  std::memcpy(bytes, in, size);
  m_regCache.touch(key, static_cast<int>(address), static_cast<int>(size));
  return nullptr;
}

void DebugBridge8051::SendMemoryChangedOnEveryConnection(const std::string& specifier, unsigned long address,
                                                         unsigned long size) {
  for (MemoryInAgent* m : ContextUtils::getMemoryContexts())
    if (m->GetSpecifier() == specifier) EventClientNotifier::SendMemoryChangedEvent(m, address, size);
}

void DebugBridge8051::SendRegisterChangedOnOtherConnections(RegisterInAgent* reg) {
  const DeviceContext* device = getDeviceContext(reg);
  if (!device || reg->GetID().compare(0, device->GetID().size(), device->GetID()) != 0) return;
  // Register IDs are the device's ID and the register's path below it.
  const std::string path = reg->GetID().substr(device->GetID().size());
  for (RegisterInAgent* r : ContextUtils::getRegisterContexts()) {
    const DeviceContext* other = getDeviceContext(r);
    if (other && other != device && r->GetID() == other->GetID() + path) EventClientNotifier::SendRegisterChangedEvent(r);
  }
}

void DebugBridge8051::WroteRegistersLocked() {
  const bool current = m_seenTargetChanges == SharedAdapter::TargetChanges();
  SharedAdapter::TargetChanged();
  if (current) m_seenTargetChanges = SharedAdapter::TargetChanges();
}

// R0-R7 of every core now show another bank.
void DebugBridge8051::SendRegisterChangedForBankedRegisters() {
  m_regCache.clear();
  for (RegisterInAgent* r : ContextUtils::getRegisterContexts())
    if (IsBankedCoreRegister(r)) EventClientNotifier::SendRegisterChangedEvent(r);
}

ERROR_STRING DebugBridge8051::GetRegister(RegisterInAgent* reg, void* data) {
  SuspenderLocker lock(this);
  return GetRegisterLocked(reg, data);
}

ERROR_STRING DebugBridge8051::GetRegisters(std::vector<TLocation>& locations, void* data) {
  SuspenderLocker lock(this);
  // One lock covers the whole list. The first failure ends it and leaves the output of the
  // remaining registers unfilled.
  for (TLocation& l : locations)
    if (ERROR_STRING e = GetRegisterLocked(l.reg, static_cast<unsigned char*>(data) + l.offset)) return e;
  return nullptr;
}

ERROR_STRING DebugBridge8051::SetRegister(RegisterInAgent* reg, const void* data) {
  SuspenderLocker lock(this);
  ERROR_STRING written = SetRegisterLocked(reg, data);
  ERROR_STRING saved = m_regCache.save();
  WroteRegistersLocked();
  if (written) return written;
  if (saved) return saved;
  SendRegisterChangedOnOtherConnections(reg);
  if (IsBankRegister(reg)) SendBankWindowChanged();
  if (reg->GetProperty("Name").GetString() == "PSW") SendRegisterChangedForBankedRegisters();
  return nullptr;
}

bool DebugBridge8051::IsBankRegister(RegisterInAgent* reg) {
  return reg->GetProperty("Banked").GetBool() && reg->HasProperty("MemoryAddress") &&
         m_deviceProperties.count("BankRegisterAddress") &&
         reg->GetProperty("MemoryAddress").GetULong() ==
             PropertyUtils::Get(m_deviceProperties, "BankRegisterAddress").GetULong();
}

bool DebugBridge8051::CoversBankRegister(MemoryInAgent* memory, unsigned long address, unsigned size) {
  if (memory->GetSpecifier() != "io" || !m_deviceProperties.count("BankRegisterAddress")) return false;
  const unsigned long at = PropertyUtils::Get(m_deviceProperties, "BankRegisterAddress").GetULong();
  return address <= at && at - address < size;
}

// The bank register picks the bank the CPU's view shows above 0x8000: that
// window of every execution view changed; the flash itself, and so the code
// space and the bank spaces, did not.
void DebugBridge8051::SendBankWindowChanged() {
  SendMemoryChangedOnEveryConnection("exec", kBankWindow, kBankWindowSize);
}

ERROR_STRING DebugBridge8051::SetRegisters(std::vector<TLocation>& locations, const void* data) {
  SuspenderLocker lock(this);
  ERROR_STRING written = nullptr;
  for (TLocation& l : locations) {
    if ((written = SetRegisterLocked(l.reg, static_cast<const unsigned char*>(data) + l.offset))) break;
    // The registers after a PSW write belong to the bank it selects: the
    // target must hold it before their addresses are worked out.
    if (l.reg->GetProperty("Name").GetString() == "PSW" && (written = m_regCache.save())) break;
  }
  ERROR_STRING saved = m_regCache.save();
  WroteRegistersLocked();
  if (written || saved) return written ? written : saved;
  std::set<RegisterInAgent*> changed;
  bool bankWritten = false;
  for (TLocation& l : locations) {
    if (changed.insert(l.reg).second) SendRegisterChangedOnOtherConnections(l.reg);
    bankWritten = bankWritten || IsBankRegister(l.reg);
  }
  if (bankWritten) SendBankWindowChanged();
  return nullptr;
}

// --- memory ----------------------------------------------------------------

ERROR_STRING DebugBridge8051::GetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) {
  SuspenderLocker lock(this);
  std::unique_ptr<MemoryType8051> space(MemoryType8051::GetMemoryType8051(memory));
  if (!space) return Text(kInvalidAddress);
  const QLON8051_STATUS status =
      BeyondAddressWidth(address, size)
          ? MemoryType8051::ERROR_INVALID_ADDRESS
          : space->GetMemory(memory, static_cast<BYTE*>(data), static_cast<DWORD>(address), size);
  return MemoryErrorText(memory, status, false, address, size);
}

// An SFR write that covers the page register: the bytes before it go to the
// page selected now, the page register is written as the program's page (a
// plain write-back of it would put back the page it found), the bytes after it
// go to the page it selects.
QLON8051_STATUS DebugBridge8051::SetSFRMemoryAcrossPageLocked(MemoryType8051& space, MemoryInAgent* memory,
                                                              BYTE* bytes, unsigned long address, unsigned size) {
  const unsigned long pageAt = SFRPageAddr();
  const unsigned before = static_cast<unsigned>(pageAt - address);
  if (before > 0)
    if (QLON8051_STATUS s = space.SetMemory(memory, bytes, static_cast<DWORD>(address), before)) return s;
  if (QLON8051_STATUS s = WriteProgramSFRPageLocked(bytes[before])) return s;
  const unsigned after = size - before - 1;
  if (after == 0) return 0;
  return space.SetMemory(memory, bytes + before + 1, static_cast<DWORD>(pageAt + 1), after);
}

bool DebugBridge8051::CoversPageRegister(MemoryInAgent* memory, unsigned long address, unsigned size) {
  if (memory->GetSpecifier() != "io" || !PropertyUtils::Get(m_deviceProperties, "Paged").GetBool()) return false;
  const unsigned long pageAt = SFRPageAddr();
  return pageAt >= kSfrFirst && pageAt <= kSfrLast && address <= pageAt && pageAt - address < size;
}

ERROR_STRING DebugBridge8051::SetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) {
  SuspenderLocker lock(this);
  std::unique_ptr<MemoryType8051> space(MemoryType8051::GetMemoryType8051(memory));
  if (!space) return Text(kInvalidAddress);
  if (BeyondAddressWidth(address, size))
    return MemoryErrorText(memory, MemoryType8051::ERROR_INVALID_ADDRESS, true, address, size);
  auto* bytes = static_cast<BYTE*>(data);
  const QLON8051_STATUS status = CoversPageRegister(memory, address, size)
                                     ? SetSFRMemoryAcrossPageLocked(*space, memory, bytes, address, size)
                                     : space->SetMemory(memory, bytes, static_cast<DWORD>(address), size);
  // Also a failed write may have changed some of the bytes.
  SharedAdapter::TargetChanged();
  if (status) return MemoryErrorText(memory, status, true, address, size);
  if (!space->SendsMemoryChangedEvent()) SendMemoryChangedOnEveryConnection(memory->GetSpecifier(), address, size);
  if (CoversBankRegister(memory, address, size)) SendBankWindowChanged();
  // Any register the write covered may be cached: the next read fetches anew.
  m_regCache.clear();
  // A write of PSW may select another register bank: R0-R7 of every core show it.
  if (memory->GetSpecifier() == "io" && address <= kPSW && kPSW - address < size)
    SendRegisterChangedForBankedRegisters();
  return SendRegisterChangedForCoveredRegisters(memory, address, size);
}

// A register changed when the write covered one of its bytes in the space it
// lives in (the same space of every connection: they share the target).
ERROR_STRING DebugBridge8051::SendRegisterChangedForCoveredRegisters(MemoryInAgent* memory, unsigned long address,
                                                                     unsigned size) {
  const std::string specifier = memory->GetSpecifier();
  const unsigned long long end = static_cast<unsigned long long>(address) + size;
  bool bankKnown = false;
  unsigned long bankOffset = 0;
  for (RegisterInAgent* r : ContextUtils::getRegisterContexts()) {
    const std::string home = r->GetProperty("MemoryContext").GetString();
    if (home.empty()) continue;
    auto* homeMemory = dynamic_cast<MemoryInAgent*>(ContextManager::findContext(home));
    if (!homeMemory || homeMemory->GetSpecifier() != specifier) continue;
    unsigned long at = r->GetProperty("MemoryAddress").GetULong();
    if (at <= 7) {
      if (!bankKnown)
        if (ERROR_STRING e = GetPSWBankSelectAddr(bankOffset)) return e;
      bankKnown = true;
      at += bankOffset;
    }
    const unsigned long long regEnd = static_cast<unsigned long long>(at) + std::max(1u, r->GetSize());
    if (at < end && address < regEnd) EventClientNotifier::SendRegisterChangedEvent(r);
  }
  return nullptr;
}

// --- breakpoints -----------------------------------------------------------

ERROR_STRING DebugBridge8051::SetSoftwareBreakpoint(TBreakpoint*) {
  SuspenderLocker lock(this);
  return "Software breakpoint not supported yet on 8051.";
}

ERROR_STRING DebugBridge8051::ClearSoftwareBreakpoint(TBreakpoint*) {
  SuspenderLocker lock(this);
  return "Software breakpoint not supported yet on 8051.";
}

ERROR_STRING DebugBridge8051::SetHardwareBreakpoint(unsigned long address, int& id) {
  SuspenderLocker lock(this);
  // Cut to the adapter's 32 bits it would stop at another address.
  if (address > kLastAddress) return Text(kBreakpointBeyondCode);
  if (QLON8051_STATUS s = SharedBreakpoints::Hold(this, static_cast<DWORD>(address))) return Text(s);
  id = static_cast<int>(address);
  return nullptr;
}

ERROR_STRING DebugBridge8051::ClearHardwareBreakpoint(unsigned long address, int) {
  SuspenderLocker lock(this);
  // Never planted (see SetHardwareBreakpoint).
  if (address > kLastAddress) return nullptr;
  return Text(SharedBreakpoints::Release(this, static_cast<DWORD>(address)));
}
