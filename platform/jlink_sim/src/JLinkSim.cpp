// The J-Link library as the tests need it: probes selected by serial number
// or network address, each with its configuration memory, network values
// and network capability; an open/close state, one core that halts, goes
// and steps, registers, a sparse memory, breakpoints and watchpoints, speed
// information and reset types. Every call is counted, so a test can tell
// which ones were made.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "jlink_sim/JLinkSim.h"

// Plays the J-Link library in memory, with all its state in one global Sim guarded by one mutex.
// The JLinkSim_ functions let a test prepare and inspect that state without being counted; the
// JLINKARM_ and JLINK_ functions are the ones under count, and each holds the lock from Count
// until it returns. A caller selects a probe, then opens, then connects. Configuration memory,
// capability and network values need the open probe, while registers, memory, breakpoints and run
// control answer without one. The exports have C names and default visibility, so dlsym can find
// them.
#define SIM_API extern "C" __attribute__((visibility("default")))

namespace {

typedef void (*Log)(const char*);
typedef int (*Dialog)(const char*, const char*, unsigned);

// Only the software mode fills the saved bytes; for other modes they stay zero and memory is not
// touched.
struct Breakpoint {
  uint32_t address;
  uint32_t mode;
  unsigned char original[kJLinkSimStepSize];  // what a planted instruction replaced
};

// What a probe keeps of its own: its configuration memory outlives every
// connection (and, with a folder set, the process).
struct Probe {
  bool network = false;
  // A probe without a stored file starts with all 256 bytes at 0xFF.
  std::vector<uint8_t> config = std::vector<uint8_t>(kJLinkSimConfigSize, 0xFF);
  // Current values, first octet most significant.
  uint32_t info[4] = {0xC0000214, 0xFFFFFF00, 0xC0000201, 0xC0000235};  // 192.0.2.20/24, .1, .53
  std::string file;  // where the memory is kept; empty: nowhere
};

struct Sim {
  std::map<std::string, Probe> probes;  // by key: "usb:<serial>", "ip:<host>:<port>"
  std::string selected;                 // the selected probe's key; empty: none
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
  int acceptedSpeed = -1;  // -1: any; 0: none; else the fastest in kHz
  JLinkSim_SpeedInfo speedInfo = {12, 48000000, 4, 1};
  std::vector<std::string> resetTypes = {"Normal", "Core", "ResetPin"};
  std::string logText, errorText, warningText;  // replayed by opening
  int configReadResult = 0;
  int configWriteResult = 0;

  bool halted = true;
  int isHaltedResult = 0;
  int haltResult = 0;
  int stepResult = 0;
  // Registers are read with operator[], so one that was never written reads as 0.
  std::map<uint32_t, uint32_t> regs;
  std::map<uint32_t, unsigned char> memory;
  int readResult = 0;
  int writeLimit = -1;  // -1: no limit; other negative values: error code
  bool writeLimited = false;
  std::map<int, Breakpoint> breakpoints;
  // Starts at 1 because JLINKARM_SetBPEx answers 0 for failure.
  int nextHandle = 1;
  bool setBPFails = false;
  int watchUnits = 2;
  std::map<uint32_t, JLinkSim_DataEvent> dataEvents;
  bool hasLastEvent = false;
  JLinkSim_DataEvent lastEvent{};
  uint32_t nextEvent = 1;
};

// It has to be recursive: JLINKARM_ReadMem and others call exported control functions while
// holding it, and callbacks run under it may call back in on the same thread.
std::recursive_mutex g_mutex;  // the monitor thread polls while tests command
Sim g_sim;

// The caller must keep the returned lock in a named variable; dropping it would release the mutex
// before the function's body runs. A call is counted even when it then fails.
std::unique_lock<std::recursive_mutex> Count(const char* name) {
  std::unique_lock<std::recursive_mutex> lock(g_mutex);
  ++g_sim.calls[name];
  ++g_sim.totalCalls;
  return lock;
}

uint32_t& Pc() { return g_sim.regs[kJLinkSimPcRegister]; }

std::string UsbKey(uint32_t serial) { return "usb:" + std::to_string(serial); }
std::string IpKey(const std::string& host, int port) { return "ip:" + host + ":" + std::to_string(port); }

// With QLON_JLINK_SIM_DIR set, a probe's configuration memory is kept in
// that folder, so a test can see what a program wrote.
std::string ConfigFile(const std::string& key) {
  const char* dir = std::getenv("QLON_JLINK_SIM_DIR");
  if (!dir || !*dir) return {};
  // The key must become a single file name, so its separators are replaced: "ip:box:19020" gives
  // "ip_box_19020.cfg".
  std::string name = key;
  for (char& c : name)
    if (c == ':' || c == '/') c = '_';
  return std::string(dir) + "/" + name + ".cfg";
}

void SaveConfig(const Probe& probe) {
  if (probe.file.empty()) return;
  const std::string temporary = probe.file + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(probe.config.data()), static_cast<std::streamsize>(probe.config.size()));
  }
  // The block above has closed and flushed the stream by now. Renaming over the old file means
  // another process reading it finds either the old memory or the new, not a half-written one.
  std::rename(temporary.c_str(), probe.file.c_str());
}

Probe& AddProbe(const std::string& key) {
  // Adding a key that exists returns the same probe with its network flag and values kept; with a
  // folder set, its configuration is read again from the file.
  Probe& probe = g_sim.probes[key];
  probe.file = ConfigFile(key);
  if (!probe.file.empty()) {
    std::ifstream in(probe.file, std::ios::binary);
    // A file shorter than the memory replaces only the first bytes; the rest keep their value,
    // 0xFF for a new probe.
    if (in)
      in.read(reinterpret_cast<char*>(probe.config.data()), static_cast<std::streamsize>(probe.config.size()));
    else
      SaveConfig(probe);  // a new probe's memory lies in the folder from the start
  }
  return probe;
}

// QLON_JLINK_SIM_DIR/probes lists the probes of a program under test, one a
// line: "usb <serial> [network]" or "ip <host> <port> [network]".
void LoadProbes() {
  const char* dir = std::getenv("QLON_JLINK_SIM_DIR");
  if (!dir || !*dir) return;
  std::ifstream in(std::string(dir) + "/probes");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, first, rest;
    words >> kind >> first;
    std::string key;
    if (kind == "usb") {
      // "usb 123 network" gives the key "usb:123" and turns the capability on below.
      key = UsbKey(static_cast<uint32_t>(std::strtoul(first.c_str(), nullptr, 10)));
    } else if (kind == "ip") {
      int port = 0;
      // Without a number here the port is 0 and the stream has failed, so a following "network" is
      // not read either.
      words >> port;
      key = IpKey(first, port);
    } else {
      // Blank lines and lines that start with another word are skipped.
      continue;
    }
    Probe& probe = AddProbe(key);
    while (words >> rest)
      if (rest == "network") probe.network = true;
  }
}

// The selected probe while the connection is open; null otherwise.
Probe* OpenProbe() {
  if (!g_sim.open) return nullptr;
  // Selecting an unknown probe clears the selection but not the open flag, so the result can be
  // null while JLINKARM_IsOpen still says 1.
  const auto it = g_sim.probes.find(g_sim.selected);
  return it == g_sim.probes.end() ? nullptr : &it->second;
}

// A null key is looked up as an empty one, which matches no probe because keys begin with "usb:"
// or "ip:".
Probe* FindProbe(const char* key) {
  const auto it = g_sim.probes.find(key ? key : "");
  return it == g_sim.probes.end() ? nullptr : &it->second;
}

// Its constructor runs when the library is loaded, so a program that knows nothing of the control
// functions still finds its probes. It must stay below g_sim, since globals in one source file are
// built in order of definition.
struct ProbeLoader {
  ProbeLoader() { LoadProbes(); }
} g_loader;

// Going runs to the nearest breakpoint ahead, one at the PC included.
void Run() {
  const Breakpoint* next = nullptr;
  // Bit 0 is left out of the comparison, as code addresses may carry it. With the PC at 0x100 and
  // breakpoints at 0xF0, 0x105 and 0x200, the first lies behind and 0x105 wins, so the PC ends at
  // 0x104. A breakpoint at the PC stops at once; a caller has to step or clear it to get past.
  for (const auto& [handle, bp] : g_sim.breakpoints)
    if ((bp.address & ~1u) >= (Pc() & ~1u) && (!next || bp.address < next->address)) next = &bp;
  // With no breakpoint ahead the core counts as running and the PC stays where it was, until a
  // halt, step, reset or JLinkSim_StopAt.
  g_sim.halted = next != nullptr;
  if (next) Pc() = next->address & ~1u;
}

}  // namespace

// ---- control for tests ----

SIM_API void JLinkSim_Reset() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // This also ends the life of texts handed out earlier by JLinkSim_Last, JLINKARM_OpenEx and
  // JLINKARM_GetResetTypeDesc.
  g_sim = Sim();
  // With a folder set, its listed probes come back at once with their stored configuration, so the
  // desk is empty only without one.
  LoadProbes();
}

SIM_API void JLinkSim_AddProbe(uint32_t serialNumber) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  AddProbe(UsbKey(serialNumber));
}

SIM_API void JLinkSim_AddNetworkProbe(const char* host, int port) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  AddProbe(IpKey(host ? host : "", port));
}

SIM_API void JLinkSim_SetNetworkCapability(const char* key, bool network) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (Probe* probe = FindProbe(key)) probe->network = network;
}

// The caller must supply four words, since 16 bytes are copied whatever it has.
SIM_API void JLinkSim_SetNetworkInfo(const char* key, const uint32_t* values) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (Probe* probe = FindProbe(key)) std::memcpy(probe->info, values, sizeof probe->info);
}

SIM_API bool JLinkSim_ConfigRead(const char* key, uint32_t offset, unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Probe* probe = FindProbe(key);
  // Subtracting avoids 32-bit wrap: offset 16 with count 0xFFFFFFF8 would add up to 8 and pass,
  // but here the count is compared with 240. Offset 256 with count 0 is allowed.
  if (!probe || offset > kJLinkSimConfigSize || count > kJLinkSimConfigSize - offset) return false;
  std::memcpy(data, probe->config.data() + offset, count);
  return true;
}

// Needs no open connection and ignores the scripted write result, so a test can prepare the memory
// beforehand; the file is updated as well.
SIM_API bool JLinkSim_ConfigWrite(const char* key, uint32_t offset, const unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  Probe* probe = FindProbe(key);
  if (!probe || offset > kJLinkSimConfigSize || count > kJLinkSimConfigSize - offset) return false;
  std::memcpy(probe->config.data() + offset, data, count);
  SaveConfig(*probe);
  return true;
}

SIM_API void JLinkSim_SetSpeedInfo(const JLinkSim_SpeedInfo* info) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.speedInfo = *info;
}

SIM_API void JLinkSim_SetResetTypes(const char* const* names, int count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The names are copied, so the caller's array may go away afterwards.
  g_sim.resetTypes.assign(names, names + count);
}

SIM_API void JLinkSim_SetCallbackTexts(const char* log, const char* error, const char* warning) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_sim.logText = log ? log : "";
  g_sim.errorText = error ? error : "";
  g_sim.warningText = warning ? warning : "";
}

SIM_API int JLinkSim_Calls(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!name) return g_sim.totalCalls;
  const auto it = g_sim.calls.find(name);
  return it == g_sim.calls.end() ? 0 : it->second;
}

// Makes one exported setter for each use below. The value stays in force for all later calls until
// it is set again or JLinkSim_Reset runs.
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
SIM_SETTER(JLinkSim_SetAcceptedSpeed, acceptedSpeed)
SIM_SETTER(JLinkSim_SetConfigReadResult, configReadResult)
SIM_SETTER(JLinkSim_SetConfigWriteResult, configWriteResult)

SIM_API void JLinkSim_SetWriteLimit(int value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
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

// A name nothing was stored under gives an empty text, not null. The pointer leads into the stored
// string, so copy the text before another call stores a value under the same name.
SIM_API const char* JLinkSim_Last(const char* what) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_sim.last[what].c_str();  // map nodes stay put
}

SIM_API void JLinkSim_WriteMemory(uint32_t address, const unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Addresses wrap at 32 bits, so the byte after 0xFFFFFFFF goes to address 0. The write limit is
  // not applied here.
  for (uint32_t i = 0; i < count; ++i) g_sim.memory[address + i] = data[i];
}

SIM_API void JLinkSim_ReadMemory(uint32_t address, unsigned char* data, uint32_t count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  for (uint32_t i = 0; i < count; ++i) {
    // Looking up with find keeps the memory sparse: reading an unwritten byte gives 0 and adds no
    // entry.
    const auto byte = g_sim.memory.find(address + i);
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

// Leaves the caller's record untouched when it returns false. The last record stays available
// after its watchpoint is cleared.
SIM_API bool JLinkSim_LastDataEvent(JLinkSim_DataEvent* event) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (g_sim.hasLastEvent) *event = g_sim.lastEvent;
  return g_sim.hasLastEvent;
}

// ---- the J-Link functions ----

SIM_API uint8_t JLINKARM_IsOpen() {
  auto lock = Count("JLINKARM_IsOpen");
  return g_sim.open ? 1 : 0;
}

// The selection goes too, so a probe must be selected again before the next open. Registers,
// memory and breakpoints stay.
SIM_API void JLINKARM_Close() {
  auto lock = Count("JLINKARM_Close");
  g_sim.open = g_sim.connected = false;
  g_sim.selected.clear();
}

SIM_API int JLINKARM_EMU_SelectByUSBSN(uint32_t serialNumber) {
  auto lock = Count("JLINKARM_EMU_SelectByUSBSN");
  g_sim.last["serial"] = std::to_string(serialNumber);
  const std::string key = UsbKey(serialNumber);
  // An unknown serial number drops any earlier selection, so the next open fails instead of using
  // the previous probe.
  g_sim.selected = g_sim.probes.count(key) ? key : std::string();
  return g_sim.selected.empty() ? -1 : 0;
}

SIM_API uint8_t JLINKARM_SelectIP(const char* host, int port) {
  auto lock = Count("JLINKARM_SelectIP");
  g_sim.last["host"] = std::string(host ? host : "") + ":" + std::to_string(port);
  const std::string key = IpKey(host ? host : "", port);
  g_sim.selected = g_sim.probes.count(key) ? key : std::string();
  // Failure is 1 here, but -1 when selecting by USB serial number.
  return g_sim.selected.empty() ? 1 : 0;
}

// JLINKARM_OpenEx takes no warning callback, so this must be called before opening for a warning
// to be heard. The handler outlives JLINKARM_Close.
SIM_API void JLINKARM_SetWarnOutHandler(Log handler) {
  auto lock = Count("JLINKARM_SetWarnOutHandler");
  g_sim.warn = handler;
}

SIM_API const char* JLINKARM_OpenEx(Log log, Log error) {
  auto lock = Count("JLINKARM_OpenEx");
  // Null means success and a text means failure. This early way out runs none of the callbacks.
  if (g_sim.selected.empty()) return "No emulator selected";
  // The library talks through its callbacks while it opens.
  if (log && !g_sim.logText.empty()) log(g_sim.logText.c_str());
  if (g_sim.warn && !g_sim.warningText.empty()) g_sim.warn(g_sim.warningText.c_str());
  if (!g_sim.openError.empty()) {
    if (error) error(g_sim.openError.c_str());
    // The open flag is left as it was. The text belongs to the simulator and holds until the open
    // error is changed or everything is reset.
    return g_sim.openError.c_str();
  }
  // This error text goes only to the callback and the opening still succeeds, unlike the open
  // error above.
  if (error && !g_sim.errorText.empty()) error(g_sim.errorText.c_str());
  g_sim.open = true;
  return nullptr;
}

SIM_API int JLINKARM_ExecCommand(const char* command, char* error, int errorSize) {
  auto lock = Count("JLINKARM_ExecCommand");
  const std::string text = command ? command : "";
  g_sim.last["command"] = text;
  // The prefix is nine characters long, so "device = X1" stores "X1". This happens before the
  // rejection test, so a rejected command is recorded too.
  if (text.rfind("device = ", 0) == 0) g_sim.last["device"] = text.substr(9);
  bool rejected = false;
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  for (const auto& prefix : g_sim.rejected) rejected = rejected || text.rfind(prefix, 0) == 0;
  // The buffer is written on success as well, clearing an older message; a long text is cut to
  // errorSize, terminator included.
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
  // The hook is called as soon as it is installed, with the lock held, and its answer is kept as
  // text under "dialog".
  g_sim.last["dialog"] = hook ? std::to_string(hook("Unsecure", "Unlock the device?", 0)) : "";
  return 0;
}

SIM_API void JLINKARM_SetSpeed(uint32_t kHz) {
  auto lock = Count("JLINKARM_SetSpeed");
  // Auto and adaptive stand as asked; a frequency is what the probe accepts.
  if (kHz == 0 || kHz == 0xFFFF || g_sim.acceptedSpeed < 0)
    g_sim.speed = kHz;
  else
    g_sim.speed = kHz < static_cast<uint32_t>(g_sim.acceptedSpeed) ? kHz : static_cast<uint32_t>(g_sim.acceptedSpeed);
  // Keeps what was asked, while JLINKARM_GetSpeed tells what was accepted: with 4000 accepted,
  // asking for 8000 leaves "8000" here and a speed of 4000.
  g_sim.last["speed"] = std::to_string(kHz);
}

SIM_API uint32_t JLINKARM_GetSpeed() {
  auto lock = Count("JLINKARM_GetSpeed");
  return g_sim.speed;
}

SIM_API void JLINKARM_GetSpeedInfo(JLinkSim_SpeedInfo* info) {
  auto lock = Count("JLINKARM_GetSpeedInfo");
  // The caller must set the size field first; with any other size its record stays unchanged.
  if (!info || info->SizeOfStruct != sizeof(JLinkSim_SpeedInfo)) return;
  *info = g_sim.speedInfo;
}

SIM_API void JLINKARM_SetMaxSpeed() {
  auto lock = Count("JLINKARM_SetMaxSpeed");
  // A fixed value; the accepted speed is not consulted.
  g_sim.speed = 12000;
  g_sim.last["speed"] = "max";
}

SIM_API int JLINKARM_Connect() {
  auto lock = Count("JLINKARM_Connect");
  // Comes before the scripted result, so a closed library answers -258 even when connecting is set
  // to succeed.
  if (!g_sim.open) return -258;
  g_sim.connected = g_sim.connectResult == 0;
  return g_sim.connectResult;
}

SIM_API int8_t JLINKARM_IsHalted() {
  auto lock = Count("JLINKARM_IsHalted");
  // A scripted result hides the real state and is narrowed to 8 bits, so a value such as 256 would
  // come out as 0.
  if (g_sim.isHaltedResult != 0) return static_cast<int8_t>(g_sim.isHaltedResult);
  return g_sim.halted ? 1 : 0;
}

SIM_API uint8_t JLINKARM_Halt() {
  auto lock = Count("JLINKARM_Halt");
  // A failing halt leaves the core as it was, running or not.
  if (g_sim.haltResult != 0) return static_cast<uint8_t>(g_sim.haltResult);
  g_sim.halted = true;
  return 0;
}

SIM_API uint8_t JLINKARM_Step() {
  auto lock = Count("JLINKARM_Step");
  if (g_sim.stepResult != 0) return static_cast<uint8_t>(g_sim.stepResult);
  // No instruction is executed and breakpoints are not looked at; a step from 0x100 ends at 0x102,
  // halted.
  Pc() += kJLinkSimStepSize;
  g_sim.halted = true;
  return 0;
}

SIM_API void JLINKARM_Go() {
  auto lock = Count("JLINKARM_Go");
  // The run is complete before this returns, so the next JLINKARM_IsHalted already sees a
  // breakpoint that was reached.
  Run();
}

SIM_API int JLINKARM_SetResetType(int type) {
  auto lock = Count("JLINKARM_SetResetType");
  g_sim.last["resetType"] = std::to_string(type);
  return 0;
}

SIM_API int JLINKARM_Reset() {
  auto lock = Count("JLINKARM_Reset");
  // Only the PC and the run state change; other registers, memory and breakpoints survive the
  // reset.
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
  // Releasing the line puts the PC at 0 but, unlike JLINKARM_Reset, leaves the halted state alone.
  Pc() = 0;
}

SIM_API int JLINKARM_GetResetTypeDesc(int index, const char** name, const char** description) {
  auto lock = Count("JLINKARM_GetResetTypeDesc");
  const int count = static_cast<int>(g_sim.resetTypes.size());
  // An index out of range writes nothing and still returns the count, so a caller can ask for the
  // count with -1. Name and description are the same text.
  if (index >= 0 && index < count) {
    if (name) *name = g_sim.resetTypes[static_cast<size_t>(index)].c_str();
    if (description) *description = g_sim.resetTypes[static_cast<size_t>(index)].c_str();
  }
  return count;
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
  JLinkSim_ReadMemory(address, out, count);
  return 0;
}

SIM_API int JLINKARM_WriteMem(uint32_t address, uint32_t count, const void* data) {
  auto lock = Count("JLINKARM_WriteMem");
  // A limit below -1, such as -5, is returned as the error code and nothing is written; -1 passes
  // both tests and means no limit.
  if (g_sim.writeLimited && g_sim.writeLimit < -1) return g_sim.writeLimit;
  uint32_t n = count;
  // The limit applies to each call separately: with 4 set, a write of 10 bytes stores 4 and
  // returns 4.
  if (g_sim.writeLimited && g_sim.writeLimit >= 0 && static_cast<uint32_t>(g_sim.writeLimit) < n)
    n = static_cast<uint32_t>(g_sim.writeLimit);
  JLinkSim_WriteMemory(address, static_cast<const unsigned char*>(data), n);
  return static_cast<int>(n);
}

SIM_API int JLINKARM_SetBPEx(uint32_t address, uint32_t mode) {
  auto lock = Count("JLINKARM_SetBPEx");
  if (g_sim.setBPFails) return 0;
  const int handle = g_sim.nextHandle++;
  Breakpoint bp{address, mode, {}};
  // The bytes are saved before they are overwritten. A second software breakpoint at the same
  // address saves the planted bytes as its original, so such a pair must be cleared in reverse
  // order.
  if (mode == kJLinkSimSoftwareBreakpoint) {
    // The instruction is planted in memory, as a probe does on a target.
    JLinkSim_ReadMemory(address, bp.original, sizeof bp.original);
    const unsigned char planted[kJLinkSimStepSize] = {kJLinkSimBreakByte, kJLinkSimBreakByte};
    JLinkSim_WriteMemory(address, planted, sizeof planted);
  }
  g_sim.breakpoints[handle] = bp;
  g_sim.last["bpMode"] = std::to_string(mode);
  return handle;
}

SIM_API int JLINKARM_ClrBPEx(int handle) {
  auto lock = Count("JLINKARM_ClrBPEx");
  const auto it = g_sim.breakpoints.find(handle);
  // A handle that was already cleared is unknown here and also gives 1.
  if (it == g_sim.breakpoints.end()) return 1;
  if (it->second.mode == kJLinkSimSoftwareBreakpoint)
    JLinkSim_WriteMemory(it->second.address, it->second.original, sizeof it->second.original);
  g_sim.breakpoints.erase(it);
  return 0;
}

SIM_API int JLINKARM_GetNumWPUnits() {
  auto lock = Count("JLINKARM_GetNumWPUnits");
  return g_sim.watchUnits;
}

SIM_API int JLINKARM_SetDataEvent(const JLinkSim_DataEvent* event, uint32_t* handle) {
  auto lock = Count("JLINKARM_SetDataEvent");
  // The record must be 28 bytes by its own account, and a unit must be free: with the default of
  // two, a third watchpoint gets -1 until one is cleared. A refused record does not replace the
  // last one.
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
  return g_sim.dataEvents.erase(handle) ? 0 : -1;
}

SIM_API int JLINKARM_EMU_HasCapEx(int capability) {
  auto lock = Count("JLINKARM_EMU_HasCapEx");
  const Probe* probe = OpenProbe();
  // Closed, without the capability, or asked about another number, the answer is 0.
  return probe && capability == kJLinkSimNetworkCapability && probe->network ? 1 : 0;
}

// The configuration memory answers only while the connection is open.
SIM_API int JLINKARM_ReadEmuConfigMem(uint8_t* data, uint32_t offset, uint32_t count) {
  auto lock = Count("JLINKARM_ReadEmuConfigMem");
  const Probe* probe = OpenProbe();
  if (!probe || !data || offset > kJLinkSimConfigSize || count > kJLinkSimConfigSize - offset) return -1;
  // Checked after the range, so a bad request gives -1 whatever result is scripted; a scripted
  // failure fills the buffer with 0xA5.
  if (g_sim.configReadResult != 0) {
    std::memset(data, 0xA5, count);
    return g_sim.configReadResult;
  }
  std::memcpy(data, probe->config.data() + offset, count);
  return 0;
}

SIM_API int JLINKARM_WriteEmuConfigMem(const uint8_t* data, uint32_t offset, uint32_t count) {
  auto lock = Count("JLINKARM_WriteEmuConfigMem");
  Probe* probe = OpenProbe();
  if (!probe || !data || offset > kJLinkSimConfigSize || count > kJLinkSimConfigSize - offset) return -1;
  // A scripted failure changes neither the memory nor its file.
  if (g_sim.configWriteResult != 0) return g_sim.configWriteResult;
  std::memcpy(probe->config.data() + offset, data, count);
  SaveConfig(*probe);
  return 0;
}

SIM_API int JLINKARM_GetHWInfo(uint32_t mask, uint32_t* info) {
  auto lock = Count("JLINKARM_GetHWInfo");
  const Probe* probe = OpenProbe();
  if (!probe || !info || !probe->network) return -1;
  // The mask must be exactly one bit: 0x10000 gives the address and 0x80000 the DNS server, while
  // a combination such as 0x30000 matches none and gives -1.
  for (int bit = 0; bit < 4; ++bit)
    if (mask == (0x10000u << bit)) {
      *info = probe->info[bit];
      return 0;
    }
  return -1;
}
