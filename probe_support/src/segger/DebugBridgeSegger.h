// The J-Link debug bridge: serves the framework's debug operations through
// the process-wide J-Link connection. Abstract: a device-family bridge
// derives from it and supplies the family, the core registers, the PC and
// the memory-changed events, and may replace the flash write and the reset.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "agent_framework/DebugBridge.h"
#include "segger/ProbeSupportExport.h"

typedef unsigned char BYTE;
// Register-group context ID → the group's bytes (owned by the bridge).
typedef std::map<std::string, BYTE*> RegGroupID2CacheMap;

class PROBE_SUPPORT_API DebugBridgeSegger : public DebugBridge {
 protected:
  // The bridge takes the J-Link connection open now (its factory's
  // ConnectToDevice opened it) as its own: the only one it closes.
  DebugBridgeSegger(Channel* channel, bool debugging);
  // Closes the bridge's own connection, if still open; a later one is left
  // alone.
  virtual ~DebugBridgeSegger();

 public:
  // The run-state monitor calls the family's operations as well as this
  // class's, so deleting a bridge stops it before any part of the object
  // goes, the family's first; a family destructor need not do it.
  void operator delete(DebugBridgeSegger* bridge, std::destroying_delete_t);
  // Allocation and the freeing of a bridge whose construction failed pair
  // with the global functions the deletion frees through.
  static void* operator new(std::size_t size);
  static void operator delete(void* storage);

  const char* GetFamily() override = 0;
  ERROR_STRING Disconnect() override;
  ERROR_STRING Reset(const std::string& type) override;
  ERROR_STRING Halt() override;
  ERROR_STRING Resume() override;
  ERROR_STRING Suspend() override;
  ERROR_STRING Step() override;
  ERROR_STRING GetRegister(RegisterInAgent* reg, void* data) override;
  ERROR_STRING SetRegister(RegisterInAgent* reg, const void* data) override;
  ERROR_STRING GetRegisters(std::vector<TLocation>& locations, void* data) override;
  ERROR_STRING SetRegisters(std::vector<TLocation>& locations, const void* data) override;
  ERROR_STRING GetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) override;
  ERROR_STRING SetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) override;
  ERROR_STRING SetWatchpoint(TBreakpoint* bp) override;
  ERROR_STRING ClearWatchpoint(TBreakpoint* bp) override;
  ERROR_STRING SetSoftwareBreakpoint(TBreakpoint* bp) override;
  ERROR_STRING ClearSoftwareBreakpoint(TBreakpoint* bp) override;
  ERROR_STRING SetHardwareBreakpoint(unsigned long address, int& id) override;
  ERROR_STRING ClearHardwareBreakpoint(unsigned long address, int id) override;
  void CreateCoreRegisterContexts(Context* parent) override = 0;

 protected:
  bool IsBreakpointMatch(TBreakpoint* bp, unsigned long pc) override;

 public:
  ERROR_STRING StepToAddresses(std::vector<unsigned long>& addresses) override;
  // The probe link broke: lets go of the agent and ends the process (5).
  [[noreturn]] void PostHandleAbnormalDisconnection() override;

 protected:
  ERROR_STRING IsRunningLocked(bool& isRunning) override;
  void OnSuspendedLocked() override;
  bool SuspendIfRunningLocked() override;
  void ResumeIfRunningLocked(bool wasRunning) override;
  ERROR_STRING GetPCLocked(int* pc) override = 0;
  ERROR_STRING DoStepToAddresses() override;
  virtual ERROR_STRING DoGetMemMappedRegister(RegisterInAgent* reg, void* data);
  virtual ERROR_STRING DoSetMemMappedRegister(RegisterInAgent* reg, const void* data);
  virtual ERROR_STRING DoResetLocked(const std::string& type);
  virtual ERROR_STRING DoGetMemory(unsigned long address, void* data, unsigned size);
  virtual ERROR_STRING DoSetMemory(bool inFlash, unsigned long address, void* data, unsigned size);
  virtual void SendMemoryChangedEvents(unsigned long address, unsigned long size, MemoryInAgent* memory) = 0;
  virtual ERROR_STRING WriteFlashLocked(unsigned long address, void* data, unsigned size);

 public:
  // Opens the J-Link connection for a device context's properties and
  // connects to the target; a family factory calls it before it creates the
  // bridge (a failure text means no bridge).
  static ERROR_STRING ConnectToDevice(Properties& props);
  static bool IsApplicableForSegger(Properties& props);

 protected:
  static ERROR_STRING DoDisconnect();
  static ERROR_STRING SetAccessPointIndex(Properties& props);
  // Flash images for the family's page writer: one contiguous buffer of
  // whole pages, allocated with new[] and owned by the caller. Null on
  // success, else the failure text; on failure the outputs are left alone
  // (readBinFile sets buffer to null and numBlocks to 0 first).
  static ERROR_STRING readHexFile(const char* path, uint32_t pageSize, bool persistFlash, unsigned char*& buffer,
                                  size_t& numBlocks, uint32_t& baseAddress);
  static ERROR_STRING readBinFile(const char* path, uint32_t pageSize, bool persistFlash, unsigned char*& buffer,
                                  size_t& numBlocks);
  // Steps off an enabled breakpoint at the PC, so going does not stop there.
  ERROR_STRING StepPastBreakIfNecessaryLocked();

 private:
  void FlushRegisterCache();
  ERROR_STRING getRegisterGroupCache(Context* regGroupCxt, BYTE** valueBuffer);

  // The J-Link connection open now is the one the bridge was made on.
  bool OwnsConnection() const;

  RegGroupID2CacheMap m_MMRegGroupValueCache;
  uint64_t m_connection = 0;  // that connection's number (0: none, or Disconnect let it go)
  std::atomic<bool> m_isSteppingToAddresses{false};
  std::vector<uint32_t> m_stepToAddresses;
};

// One core step; "Failed to step the device" when the probe refuses.
PROBE_SUPPORT_API ERROR_STRING StepTarget();
// Every dialog about a locked part gets the same answer.
PROBE_SUPPORT_API int _lockedPartCallback(const char* sTitle, const char* sMsg, unsigned Flags);
