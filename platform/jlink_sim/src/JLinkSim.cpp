// The J-Link library as the tests need it: probes selected by serial number
// or network address, an open/close state, one core that halts, goes and
// steps, registers, a sparse memory, breakpoints and watchpoints. Every call
// is counted, so a test can tell which ones were made.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "jlink_sim/JLinkSim.h"

// Simulates a debug probe and its target in one global state, which test controls and J-Link calls
// both use under one mutex. A J-Link session selects a known probe, opens it, then connects;
// closing drops the selection too. J-Link calls are counted on entry, while the test controls are
// not. Tests preset results, and the matching J-Link call answers with them in place of its normal
// work. The macro exports the functions under unmangled names, so that dlsym can find them.
#define SIM_API extern "C" __attribute__((visibility("default")))

namespace {

typedef void (*Log)(const char*);
typedef int (*Dialog)(const char*, const char*, unsigned);

struct Breakpoint {
  uint32_t address;
  uint32_t mode;
};

struct Sim {
  std::set<uint32_t> serials;
  std::set<std::pair<std::string, int>> hosts;
  bool selected = false;
  bool open = false;
  bool connected = false;
  int connectResult = 0;
  std::string openError;  // empty: opening succeeds
  std::set<std::string> rejected;
  std::map<std::string, std::string> last;
  std::map<std::string, int> calls;
  int totalCalls = 0;
  Log warn = nullptr;
  Dialog dialog = nullptr;
  uint32_t speed = 0;

  bool halted = true;
  int isHaltedResult = 0;
  int haltResult = 0;
  int stepResult = 0;
  std::map<uint32_t, uint32_t> regs;
  std::map<uint32_t, unsigned char> memory;
  int readResult = 0;
  int writeLimit = -1;  // -1: no limit; other negative values: error code
  bool writeLimited = false;
  std::map<int, Breakpoint> breakpoints;
  int nextHandle = 1;
  bool setBPFails = false;
  int watchUnits = 2;
  std::map<uint32_t, JLinkSim_DataEvent> dataEvents;
  bool hasLastEvent = false;
  JLinkSim_DataEvent lastEvent{};
  uint32_t nextEvent = 1;
};

// Recursive because some J-Link calls use the test controls for memory, which lock again on the
// same thread.
std::recursive_mutex g_mutex;  // the monitor thread polls while tests command
Sim g_sim;

// Takes the lock, counts the call and hands the lock to the caller. The result must be kept in a
// named variable: a discarded one would unlock at once and leave the rest of the function
// unguarded. Calls that fail are counted as well.
std::unique_lock<std::recursive_mutex> Count(const char* name) {
  std::unique_lock<std::recursive_mutex> lock(g_mutex);
  ++g_sim.calls[name];
  ++g_sim.totalCalls;
  return lock;
}

// The first use creates the register with value 0. The caller must hold g_mutex.
uint32_t& Pc() { return g_sim.regs[kJLinkSimPcRegister]; }

// Going runs to the nearest breakpoint ahead, one at the PC included.
void Run() {
  // Bit 0 is ignored when comparing with the PC. With the PC at 0x100 and breakpoints at 0x101 and
  // 0x200, the core stops at 0x100. Going again stops there once more until that breakpoint is
  // cleared or the core steps past it. With none ahead, the core counts as running and the PC
  // stays put.
  const Breakpoint* next = nullptr;
  for (const auto& [handle, bp] : g_sim.breakpoints)
    if ((bp.address & ~1u) >= (Pc() & ~1u) && (!next || bp.address < next->address)) next = &bp;
  g_sim.halted = next != nullptr;
  if (next) Pc() = next->address & ~1u;
}

}  // namespace

// ---- control for tests ----

SIM_API void JLinkSim_Reset() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Also clears the call counts, preset results and handlers, and starts the handles again at 1.
  // Text pointers handed out earlier must not be used after this.
  g_sim = Sim();
}

SIM_API void JLinkSim_AddProbe(uint32_t serialNumber) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.serials.insert(serialNumber);
}

SIM_API void JLinkSim_AddNetworkProbe(const char* host, int port) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.hosts.insert({host ? host : "", port});
}

SIM_API int JLinkSim_Calls(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!name) return g_sim.totalCalls;
  // Uses find, so that asking about a function that was never called adds no entry.
  const auto it = g_sim.calls.find(name);
  return it == g_sim.calls.end() ? 0 : it->second;
}

// Generates one locked setter per field. For the bool setBPFails, any non-zero value becomes true.
#define SIM_SETTER(name, field) \
  SIM_API void name(int value) {                            \
    std::lock_guard<std::recursive_mutex> lock(g_mutex); \
    g_sim.field = value;                                 \
  }
SIM_SETTER(JLinkSim_SetConnectResult, connectResult)
SIM_SETTER(JLinkSim_SetReadResult, readResult)
SIM_SETTER(JLinkSim_SetIsHaltedResult, isHaltedResult)
SIM_SETTER(JLinkSim_SetHaltResult, haltResult)
SIM_SETTER(JLinkSim_SetStepResult, stepResult)
SIM_SETTER(JLinkSim_SetWatchpointUnits, watchUnits)
SIM_SETTER(JLinkSim_SetBPFails, setBPFails)

SIM_API void JLinkSim_SetWriteLimit(int value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // With a limit of 5, writing 8 bytes stores 5 and answers 5. A limit of -1 lets everything
  // through, and -2 or lower is returned as the error with nothing stored.
  g_sim.writeLimit = value;
  g_sim.writeLimited = true;
}

SIM_API void JLinkSim_SetOpenError(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.openError = text ? text : "";
}

SIM_API void JLinkSim_RejectCommand(const char* prefix) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.rejected.insert(prefix);
}

SIM_API const char* JLinkSim_Last(const char* what) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The pointer is used after the lock is gone, so it holds only until the same entry is set again
  // or the state is reset. A name with no recorded value gives an empty text.
  return g_sim.last[what].c_str();  // map nodes stay put
}

SIM_API void JLinkSim_WriteMemory(uint32_t address, const unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  for (uint32_t i = 0; i < count; ++i) g_sim.memory[address + i] = data[i];
}

SIM_API void JLinkSim_ReadMemory(uint32_t address, unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  for (uint32_t i = 0; i < count; ++i) {
    const auto byte = g_sim.memory.find(address + i);
    // Bytes that were never written read as 0, and reading them adds nothing to the map.
    data[i] = byte == g_sim.memory.end() ? 0x00 : byte->second;
  }
}

SIM_API uint32_t JLinkSim_GetReg(uint32_t id) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_sim.regs[id];
}

SIM_API void JLinkSim_SetReg(uint32_t id, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.regs[id] = value;
}

SIM_API void JLinkSim_StopAt(uint32_t pc) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Pc() = pc;
  g_sim.halted = true;
}

SIM_API bool JLinkSim_LastDataEvent(JLinkSim_DataEvent* event) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // *event is left untouched when no watchpoint has been set.
  if (g_sim.hasLastEvent) *event = g_sim.lastEvent;
  return g_sim.hasLastEvent;
}

// ---- the J-Link functions ----

SIM_API uint8_t JLINKARM_IsOpen() {
  auto lock = Count("JLINKARM_IsOpen");
  return g_sim.open ? 1 : 0;
}

SIM_API void JLINKARM_Close() {
  auto lock = Count("JLINKARM_Close");
  // The probe must be selected again before the next open. Registers, memory and breakpoints
  // survive a close.
  g_sim.open = g_sim.connected = g_sim.selected = false;
}

SIM_API int JLINKARM_EMU_SelectByUSBSN(uint32_t serialNumber) {
  auto lock = Count("JLINKARM_EMU_SelectByUSBSN");
  g_sim.last["serial"] = std::to_string(serialNumber);
  // An unknown serial number also undoes an earlier successful selection, so a later open fails.
  g_sim.selected = g_sim.serials.count(serialNumber) != 0;
  return g_sim.selected ? 0 : -1;
}

SIM_API uint8_t JLINKARM_SelectIP(const char* host, int port) {
  auto lock = Count("JLINKARM_SelectIP");
  g_sim.last["host"] = std::string(host ? host : "") + ":" + std::to_string(port);
  g_sim.selected = g_sim.hosts.count({host ? host : "", port}) != 0;
  return g_sim.selected ? 0 : 1;
}

SIM_API void JLINKARM_SetWarnOutHandler(Log handler) {
  auto lock = Count("JLINKARM_SetWarnOutHandler");
  g_sim.warn = handler;
}

// Null means success; any other result is the error text. The missing selection is reported before
// a preset open error, and neither failure changes the open state.
SIM_API const char* JLINKARM_OpenEx(Log, Log) {
  auto lock = Count("JLINKARM_OpenEx");
  if (!g_sim.selected) return "No emulator selected";
  if (!g_sim.openError.empty()) return g_sim.openError.c_str();
  g_sim.open = true;
  return nullptr;
}

SIM_API int JLINKARM_ExecCommand(const char* command, char* error, int errorSize) {
  auto lock = Count("JLINKARM_ExecCommand");
  const std::string text = command ? command : "";
  g_sim.last["command"] = text;
  // "device = " is 9 characters long, so "device = ABC" records "ABC". This happens before the
  // rejection test, so a refused command is recorded too.
  if (text.rfind("device = ", 0) == 0) g_sim.last["device"] = text.substr(9);
  bool rejected = false;
  // rfind with position 0 matches only at the start of the text. One matching prefix is enough to
  // reject the command.
  for (const auto& prefix : g_sim.rejected) rejected = rejected || text.rfind(prefix, 0) == 0;
  // A successful command writes an empty text, so the caller never sees an old error. Longer text
  // is cut to fit errorSize.
  if (error && errorSize > 0) std::snprintf(error, static_cast<size_t>(errorSize), "%s", rejected ? "Command rejected" : "");
  return rejected ? -1 : 0;
}

SIM_API int JLINKARM_CORESIGHT_Configure(const char* config) {
  auto lock = Count("JLINKARM_CORESIGHT_Configure");
  g_sim.last["coresight"] = config ? config : "";
  return 0;
}

SIM_API int JLINKARM_TIF_Select(int interface) {
  auto lock = Count("JLINKARM_TIF_Select");
  g_sim.last["tif"] = std::to_string(interface);
  return 0;
}

SIM_API int JLINK_SetHookUnsecureDialog(Dialog hook) {
  auto lock = Count("JLINK_SetHookUnsecureDialog");
  g_sim.dialog = hook;
  // The hook is called at once, and its answer is kept as text under "dialog". It runs with the
  // lock held.
  g_sim.last["dialog"] = hook ? std::to_string(hook("Unsecure", "Unlock the device?", 0)) : "";
  return 0;
}

SIM_API void JLINKARM_SetSpeed(uint32_t kHz) {
  auto lock = Count("JLINKARM_SetSpeed");
  g_sim.speed = kHz;
  g_sim.last["speed"] = std::to_string(kHz);
}

SIM_API uint32_t JLINKARM_GetSpeed() {
  auto lock = Count("JLINKARM_GetSpeed");
  return g_sim.speed;
}

SIM_API void JLINKARM_SetMaxSpeed() {
  auto lock = Count("JLINKARM_SetMaxSpeed");
  // JLINKARM_GetSpeed then answers 12000, while the recorded "speed" reads "max", which lets a
  // test tell this call from JLINKARM_SetSpeed.
  g_sim.speed = 12000;
  g_sim.last["speed"] = "max";
}

SIM_API int JLINKARM_Connect() {
  auto lock = Count("JLINKARM_Connect");
  // Connecting before a successful open fails with this code, whatever result was preset.
  if (!g_sim.open) return -258;
  g_sim.connected = g_sim.connectResult == 0;
  return g_sim.connectResult;
}

SIM_API int8_t JLINKARM_IsHalted() {
  auto lock = Count("JLINKARM_IsHalted");
  // A preset result hides the real halted state until it is set back to 0. The signed return type
  // keeps a value such as -1 negative.
  if (g_sim.isHaltedResult != 0) return static_cast<int8_t>(g_sim.isHaltedResult);
  return g_sim.halted ? 1 : 0;
}

SIM_API uint8_t JLINKARM_Halt() {
  auto lock = Count("JLINKARM_Halt");
  // A preset failure returns before the core is touched, so a running core keeps running.
  if (g_sim.haltResult != 0) return static_cast<uint8_t>(g_sim.haltResult);
  g_sim.halted = true;
  return 0;
}

SIM_API uint8_t JLINKARM_Step() {
  auto lock = Count("JLINKARM_Step");
  if (g_sim.stepResult != 0) return static_cast<uint8_t>(g_sim.stepResult);
  // A step from 0x100 ends at 0x102. It ignores breakpoints, and the core is halted afterwards
  // even if it was running.
  Pc() += kJLinkSimStepSize;
  g_sim.halted = true;
  return 0;
}

SIM_API void JLINKARM_Go() {
  auto lock = Count("JLINKARM_Go");
  // The run completes within this call, so the next JLINKARM_IsHalted already shows whether a
  // breakpoint was reached.
  Run();
}

SIM_API int JLINKARM_SetResetType(int type) {
  auto lock = Count("JLINKARM_SetResetType");
  g_sim.last["resetType"] = std::to_string(type);
  return 0;
}

SIM_API int JLINKARM_Reset() {
  auto lock = Count("JLINKARM_Reset");
  // Only the PC and the halted state change; other registers, memory and breakpoints are kept.
  Pc() = 0;
  g_sim.halted = true;
  return 0;
}

SIM_API void JLINKARM_ClrRESET() {
  auto lock = Count("JLINKARM_ClrRESET");
  g_sim.last["resetLine"] = "low";
}

SIM_API void JLINKARM_SetRESET() {
  auto lock = Count("JLINKARM_SetRESET");
  g_sim.last["resetLine"] = "high";
  // Releasing the line puts the PC at 0 but leaves the halted state as it was.
  Pc() = 0;
}

SIM_API uint32_t JLINKARM_ReadReg(uint32_t id) {
  auto lock = Count("JLINKARM_ReadReg");
  return g_sim.regs[id];
}

SIM_API uint8_t JLINKARM_WriteReg(uint32_t id, uint32_t value) {
  auto lock = Count("JLINKARM_WriteReg");
  g_sim.regs[id] = value;
  return 0;
}

SIM_API int JLINKARM_ReadMem(uint32_t address, uint32_t count, void* data) {
  auto lock = Count("JLINKARM_ReadMem");
  auto* out = static_cast<unsigned char*>(data);
  if (g_sim.readResult != 0) {
    std::memset(out, 0xA5, count);  // a failing probe leaves garbage
    return g_sim.readResult;
  }
  // Reaches the control function directly, which locks again but does not add to the call counts.
  JLinkSim_ReadMemory(address, out, count);
  return 0;
}

SIM_API int JLINKARM_WriteMem(uint32_t address, uint32_t count, const void* data) {
  auto lock = Count("JLINKARM_WriteMem");
  // The test is below -1 because -1 stands for no limit and must go on to the full write.
  if (g_sim.writeLimited && g_sim.writeLimit < -1) return g_sim.writeLimit;
  uint32_t n = count;
  if (g_sim.writeLimited && g_sim.writeLimit >= 0 && static_cast<uint32_t>(g_sim.writeLimit) < n)
    n = static_cast<uint32_t>(g_sim.writeLimit);
  JLinkSim_WriteMemory(address, static_cast<const unsigned char*>(data), n);
  return static_cast<int>(n);
}

SIM_API int JLINKARM_SetBPEx(uint32_t address, uint32_t mode) {
  auto lock = Count("JLINKARM_SetBPEx");
  if (g_sim.setBPFails) return 0;
  // Handles start at 1, since 0 is the answer for failure. Two breakpoints at one address get
  // separate handles and are cleared separately.
  const int handle = g_sim.nextHandle++;
  g_sim.breakpoints[handle] = {address, mode};
  g_sim.last["bpMode"] = std::to_string(mode);
  return handle;
}

SIM_API int JLINKARM_ClrBPEx(int handle) {
  auto lock = Count("JLINKARM_ClrBPEx");
  // erase gives the number of entries removed, so clearing a handle twice answers 0 and then 1.
  return g_sim.breakpoints.erase(handle) ? 0 : 1;
}

SIM_API int JLINKARM_GetNumWPUnits() {
  auto lock = Count("JLINKARM_GetNumWPUnits");
  return g_sim.watchUnits;
}

SIM_API int JLINKARM_SetDataEvent(const JLinkSim_DataEvent* event, uint32_t* handle) {
  auto lock = Count("JLINKARM_SetDataEvent");
  // With the default 2 units, a third watchpoint is refused until one is cleared. The count is
  // compared as a signed number, so a unit count of 0 or below refuses all of them. A refused
  // record does not replace the last one.
  if (!event || event->SizeOfStruct != static_cast<int>(sizeof(JLinkSim_DataEvent)) ||
      static_cast<int>(g_sim.dataEvents.size()) >= g_sim.watchUnits)
    return -1;
  g_sim.lastEvent = *event;
  g_sim.hasLastEvent = true;
  const uint32_t id = g_sim.nextEvent++;
  g_sim.dataEvents[id] = *event;
  if (handle) *handle = id;
  return 0;
}

SIM_API int JLINKARM_ClrDataEvent(uint32_t handle) {
  auto lock = Count("JLINKARM_ClrDataEvent");
  // Frees the unit for a new watchpoint. The record shown by JLinkSim_LastDataEvent stays, so a
  // test can still look at it.
  return g_sim.dataEvents.erase(handle) ? 0 : -1;
}
