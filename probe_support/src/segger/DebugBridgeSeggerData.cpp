// Registers, memory, breakpoints and watchpoints of the J-Link bridge.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_framework/ContextManager.h"
#include "agent_framework/Logging.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/SeggerUtils.h"
#include "segger/JLinkDll.h"

namespace {

constexpr int kDataEventBreakpoint = 1;
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
// The two masks differ in bit 0 alone, the same bit that separates kAccessRead from kAccessWrite.
// SetWatchpoint uses this to choose between one kind of access and both.
constexpr uint8_t kAccessMaskOneKind = 0x16;
constexpr uint8_t kAccessMaskBoth = 0x17;

// The search is case-sensitive and matches anywhere in the ID. A null memory counts as not flash,
// so SetMemory then takes the plain write path.
bool IsFlash(const MemoryInAgent* memory) {
  return memory && memory->GetProperty("ID").GetString().find("flash") != std::string::npos;
}

// A software breakpoint planted again after a write keeps the handle the
// framework knows it by (every copy of the breakpoint holds that one); the
// probe's new handle is kept here, by the breakpoint's ID.
struct Replanted {
  int known;  // the handle the framework holds
  int probe;  // the probe's handle now
};
std::map<std::string, Replanted> sReplanted;

int ProbeHandle(const TBreakpoint& bp) {
  const auto it = sReplanted.find(bp.id);
  return it != sReplanted.end() && it->second.known == bp.bpID ? it->second.probe : bp.bpID;
}

// The bytes a software breakpoint's instruction takes; where the family did
// not say, the most it may take.
unsigned long PlantedLength(const TBreakpoint& bp) {
  return bp.originalBytesCount > 0 ? static_cast<unsigned long>(bp.originalBytesCount) : sizeof bp.originalBytes;
}

// Puts back, into data (the bytes of [address, address + size) as the target
// holds them), what the planted software breakpoints' instructions replaced,
// wherever the two overlap; `except` is left out.
void RestoreOriginals(unsigned long address, unsigned char* data, unsigned size, const TBreakpoint* except) {
  for (const auto& [id, bp] : DebugBridge::sBreakPointMap) {
    if (&bp == except || bp.type != eBP_TYPE_SOFTWARE || bp.originalBytesCount <= 0) continue;
    const unsigned long count = std::min<unsigned long>(static_cast<unsigned long>(bp.originalBytesCount),
                                                        sizeof bp.originalBytes);
    const unsigned long from = std::max(address, bp.address);
    const unsigned long to = std::min(address + size, bp.address + count);
    for (unsigned long at = from; at < to; ++at) data[at - address] = bp.originalBytes[at - bp.address];
  }
}

// The planted software breakpoints whose instruction a write of
// [address, address + size) reaches.
std::vector<TBreakpoint*> BreakpointsUnder(unsigned long address, unsigned size) {
  std::vector<TBreakpoint*> under;
  for (auto& [id, bp] : DebugBridge::sBreakPointMap) {
    if (bp.type != eBP_TYPE_SOFTWARE || bp.bpID <= 0) continue;
    if (bp.address < address + size && address < bp.address + PlantedLength(bp)) under.push_back(&bp);
  }
  return under;
}

}  // namespace

// A memory address wins over a register number when the register has both. GetRegisters already
// holds a SuspenderLocker when it calls this, so the locker has to nest.
ERROR_STRING DebugBridgeSegger::GetRegister(RegisterInAgent* reg, void* data) {
  SuspenderLocker lock(this);
  if (reg->HasProperty("MemoryAddress")) return DoGetMemMappedRegister(reg, data);
  if (!reg->HasProperty("RegisterID")) return "Unknown register location";
  const uint32_t value = JLINKARM_ReadReg(static_cast<uint32_t>(reg->GetProperty("RegisterID").GetULong()));
  // The probe gives 32 bits; a wider register gets those and zeros above.
  const unsigned size = reg->GetSize();
  // The shifts put the least significant byte first whatever the host's byte order: 0x12345678
  // becomes 78 56 34 12.
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  auto* out = static_cast<unsigned char*>(data);
  // A 2-byte register takes the two low bytes, an 8-byte one all four and then four zeros. The
  // caller's buffer must hold the full register size.
  for (unsigned i = 0; i < size; ++i) out[i] = i < 4 ? bytes[i] : 0;
  return nullptr;
}

// Registers of one group share a single target read through the group cache; a register without a
// fitting group is read directly. No locker is taken here, since GetRegister holds it.
ERROR_STRING DebugBridgeSegger::DoGetMemMappedRegister(RegisterInAgent* reg, void* data) {
  const uint32_t size = reg->GetSize();
  const auto address = static_cast<uint32_t>(reg->GetProperty("MemoryAddress").GetULong());
  Context* group = ContextManager::findContext(reg->GetParentID());
  if (group && group->HasProperty("MemoryAddress")) {
    const auto start = static_cast<uint32_t>(group->GetProperty("MemoryAddress").GetULong());
    const auto length = static_cast<uint32_t>(group->GetProperty("Size").GetULong());
    // Both ends must fit. In a group at 0x40000000 of size 0x20, a 4-byte register at 0x4000001C
    // ends exactly at the limit and uses the cache; one at 0x4000001E would run past the buffer
    // and is read directly.
    if (address >= start && address + size <= start + length) {
      BYTE* bytes = nullptr;
      if (ERROR_STRING error = getRegisterGroupCache(group, &bytes)) return error;
      std::memcpy(data, bytes + (address - start), size);
      return nullptr;
    }
  }
  if (JLINKARM_ReadMem(address, size, data) != 0) return "Failed to read memory";
  return nullptr;
}

// The first request reads the whole group and keeps it under the group's ID. The map owns the
// buffer, so callers borrow the pointer and must not free it.
ERROR_STRING DebugBridgeSegger::getRegisterGroupCache(Context* regGroupCxt, BYTE** valueBuffer) {
  const auto cached = m_MMRegGroupValueCache.find(regGroupCxt->GetID());
  if (cached != m_MMRegGroupValueCache.end()) {
    *valueBuffer = cached->second;
    return nullptr;
  }
  const auto size = static_cast<uint32_t>(regGroupCxt->GetProperty("Size").GetULong());
  const auto address = static_cast<uint32_t>(regGroupCxt->GetProperty("MemoryAddress").GetULong());
  // Until the read succeeds the buffer belongs to the unique_ptr, so a failure frees it and leaves
  // no map entry; the next request reads again.
  std::unique_ptr<BYTE[]> buffer(new BYTE[size ? size : 1]);
  if (JLINKARM_ReadMem(address, size, buffer.get()) != 0) return "Failed to read memory";
  *valueBuffer = m_MMRegGroupValueCache[regGroupCxt->GetID()] = buffer.release();
  return nullptr;
}

// The flush comes before the write because group values read earlier may no longer match the
// target afterwards. It also happens when the register turns out to have no location.
ERROR_STRING DebugBridgeSegger::SetRegister(RegisterInAgent* reg, const void* data) {
  SuspenderLocker lock(this);
  FlushRegisterCache();
  if (reg->HasProperty("MemoryAddress")) return DoSetMemMappedRegister(reg, data);
  if (!reg->HasProperty("RegisterID")) return "Unknown register location";
  // A register narrower than 32 bits brings only its own bytes.
  unsigned char bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, data, reg->GetSize() < 4 ? reg->GetSize() : 4);
  // The last byte is cast before its shift because it would otherwise be promoted to int, where
  // 0x80 << 24 does not fit. Bytes 34 12 of a 2-byte register give 0x00001234.
  const uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  if (JLINKARM_WriteReg(static_cast<uint32_t>(reg->GetProperty("RegisterID").GetULong()), value) != 0)
    return "Failed to write register";
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::DoSetMemMappedRegister(RegisterInAgent* reg, const void* data) {
  const uint32_t size = reg->GetSize();
  const auto address = static_cast<uint32_t>(reg->GetProperty("MemoryAddress").GetULong());
  const int written = JLINKARM_WriteMem(address, size, data);
  if (written < 0) return SeggerUtils::GetErrorMsg(written);
  if (static_cast<uint32_t>(written) != size) return "Failed to write register";
  SendMemoryChangedEvents(address, size, nullptr);
  return nullptr;
}

// The first error ends the loop, with the values of earlier locations already in the buffer.
ERROR_STRING DebugBridgeSegger::GetRegisters(std::vector<TLocation>& locations, void* data) {
  SuspenderLocker lock(this);
  for (const auto& location : locations)
    if (ERROR_STRING error = GetRegister(location.reg, static_cast<unsigned char*>(data) + location.offset))
      return error;
  return nullptr;
}

// Nothing is rolled back on an error: registers written before the failing one keep their new
// values.
ERROR_STRING DebugBridgeSegger::SetRegisters(std::vector<TLocation>& locations, const void* data) {
  SuspenderLocker lock(this);
  for (const auto& location : locations)
    if (ERROR_STRING error = SetRegister(location.reg, static_cast<const unsigned char*>(data) + location.offset))
      return error;
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::GetMemory(MemoryInAgent*, unsigned long address, void* data, unsigned size) {
  if (ERROR_STRING error = DoGetMemory(address, data, size)) return error;
  // The caller sees memory without the planted instructions, also a read
  // that starts inside one.
  RestoreOriginals(address, static_cast<unsigned char*>(data), size, nullptr);
  return nullptr;
}

// Gives the raw target contents, planted instructions included; GetMemory puts the original bytes
// back on top.
ERROR_STRING DebugBridgeSegger::DoGetMemory(unsigned long address, void* data, unsigned size) {
  SuspenderLocker lock(this);
  if (JLINKARM_ReadMem(static_cast<uint32_t>(address), size, data) != 0) return "Failed to read memory";
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::SetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) {
  ERROR_STRING error = nullptr;
  bool written = false;
  {
    // A planted instruction holds what it replaced apart: written over, the
    // new bytes would be hidden from reads and undone when the breakpoint
    // goes. So the breakpoints under the write are lifted, the bytes written,
    // and the breakpoints planted again over the new bytes, all while the
    // target stands still. One the probe will not lift is left as it is.
    SuspenderLocker lock(this);
    std::vector<TBreakpoint*> lifted;
    for (TBreakpoint* bp : BreakpointsUnder(address, size)) {
      if (ERROR_STRING kept = ClearSoftwareBreakpoint(bp))
        print_trace(LOG_ALWAYS, "breakpoint %s at 0x%lx under a write: %s", bp->id.c_str(), bp->address, kept);
      else
        lifted.push_back(bp);
    }
    error = DoSetMemory(IsFlash(memory), address, data, size);
    written = error == nullptr;
    // Registers read through memory may lie in what was written, wholly or
    // up to where a failed write stopped.
    FlushRegisterCache();
    for (TBreakpoint* bp : lifted) {
      const int known = bp->bpID;
      ERROR_STRING planted = SetSoftwareBreakpoint(bp);
      if (planted) {
        if (!error) error = planted;
        continue;
      }
      if (bp->bpID != known) sReplanted[bp->id] = Replanted{known, bp->bpID};
      bp->bpID = known;
    }
  }
  if (written) SendMemoryChangedEvents(address, size, memory);
  return error;
}

ERROR_STRING DebugBridgeSegger::DoSetMemory(bool inFlash, unsigned long address, void* data, unsigned size) {
  SuspenderLocker lock(this);
  if (inFlash) return WriteFlashLocked(address, data, size);
  const int written = JLINKARM_WriteMem(static_cast<uint32_t>(address), size, data);
  if (written < 0) return SeggerUtils::GetErrorMsg(written);
  return static_cast<unsigned>(written) == size ? nullptr : "Failed to write memory";
}

ERROR_STRING DebugBridgeSegger::SetSoftwareBreakpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  // Memory reads put back what the instruction replaces, so it is kept
  // first: the program's bytes, also where another breakpoint's instruction
  // already lies over them.
  const auto address = static_cast<uint32_t>(bp->address);
  unsigned char before[sizeof bp->originalBytes];
  const bool kept = JLINKARM_ReadMem(address, sizeof before, before) == 0;
  if (kept) RestoreOriginals(bp->address, before, sizeof before, bp);
  const int handle = JLINKARM_SetBPEx(address, kJLinkBreakpointSoftware);
  if (handle <= 0) return "Failed to set software breakpoint";
  bp->bpID = handle;
  bp->originalBytesCount = 0;
  if (!kept) {
    print_trace(LOG_ALWAYS, "breakpoint %s at 0x%lx: the bytes under it could not be read", bp->id.c_str(),
                bp->address);
    return nullptr;
  }
  // The instruction's length is what the probe changed; a probe that plants
  // only when the core runs changed nothing yet, so all the bytes kept count.
  unsigned char after[sizeof before];
  int length = static_cast<int>(sizeof before);
  if (JLINKARM_ReadMem(address, sizeof after, after) == 0) {
    int changed = 0;
    for (int i = 0; i < static_cast<int>(sizeof after); ++i)
      if (after[i] != before[i]) changed = i + 1;
    if (changed > 0) length = changed;
  }
  std::memcpy(bp->originalBytes, before, sizeof before);
  bp->originalBytesCount = length;
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::ClearSoftwareBreakpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  if (JLINKARM_ClrBPEx(ProbeHandle(*bp)) != 0) return "Failed to clear software breakpoint";
  sReplanted.erase(bp->id);
  // The program's bytes are back in the target: nothing of it to put back.
  bp->originalBytesCount = 0;
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::SetHardwareBreakpoint(unsigned long address, int& id) {
  SuspenderLocker lock(this);
  const int handle = JLINKARM_SetBPEx(static_cast<uint32_t>(address), kJLinkBreakpointHardware);
  if (handle <= 0) return "Failed to set hardware breakpoint";
  id = handle;
  return nullptr;
}

// The handle from SetHardwareBreakpoint alone identifies the breakpoint, so the address is
// ignored.
ERROR_STRING DebugBridgeSegger::ClearHardwareBreakpoint(unsigned long, int id) {
  SuspenderLocker lock(this);
  return JLINKARM_ClrBPEx(id) != 0 ? "Failed to clear hardware breakpoint" : nullptr;
}

ERROR_STRING DebugBridgeSegger::SetWatchpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  if (JLINKARM_GetNumWPUnits() == 0) return "Watchpoint is not supported";
  const bool read = (bp->accessMode & eAccessRead) != 0;
  // A change can only come from a write.
  const bool write = (bp->accessMode & (eAccessWrite | eAccessChange)) != 0;
  JLINKARM_DATA_EVENT event{};
  event.SizeOfStruct = sizeof event;
  event.Type = kDataEventBreakpoint;
  event.Addr = static_cast<uint32_t>(bp->address);
  event.AddrMask = 0;
  event.Data = 0;
  event.DataMask = 0xFFFFFFFF;
  // Neither bit watches reads, as the record's zero Access says.
  event.Access = write && !read ? kAccessWrite : kAccessRead;
  event.AccessMask = read && write ? kAccessMaskBoth : kAccessMaskOneKind;
  uint32_t handle = 0;
  if (JLINKARM_SetDataEvent(&event, &handle) < 0) return "Error setting watchpoint.";
  bp->bpID = static_cast<int>(handle);
  return nullptr;
}

// The cast undoes the one in SetWatchpoint, so a handle above INT_MAX comes back unchanged. Only a
// negative result is an error here, unlike the breakpoint calls.
ERROR_STRING DebugBridgeSegger::ClearWatchpoint(TBreakpoint* bp) {
  SuspenderLocker lock(this);
  return JLINKARM_ClrDataEvent(static_cast<uint32_t>(bp->bpID)) < 0 ? "Error removing watchpoint." : nullptr;
}
