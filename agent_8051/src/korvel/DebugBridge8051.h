#pragma once
// The 8051 debug bridge: run control, the program counter with code banking,
// the core registers through the register cache, the 8051 memory spaces,
// hardware breakpoints and the sticky device contexts of a debug
// connection, each mapped onto the adapter library.
#include <atomic>
#include <vector>

#include "CachedRegisterMemory.h"
#include "QLON8051.h"
#include "agent_framework/DebugBridge.h"

class AgentPluginIntf;
class MemoryType8051;

class DebugBridge8051 : public DebugBridge {
 public:
  DebugBridge8051(Channel* channel, bool isDebugging);
  ~DebugBridge8051() override;

  // Registers the 8051 bridge factory and its configuration, client-library
  // and device-support extensions.
  static void RegisterServiceExtensions(AgentPluginIntf* intf);

  const char* GetFamily() override { return "8051"; }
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
  ERROR_STRING SetSoftwareBreakpoint(TBreakpoint* bp) override;
  ERROR_STRING ClearSoftwareBreakpoint(TBreakpoint* bp) override;
  ERROR_STRING SetHardwareBreakpoint(unsigned long address, int& id) override;
  ERROR_STRING ClearHardwareBreakpoint(unsigned long address, int id) override;
  void CreateCoreRegisterContexts(Context* parent) override;
  ERROR_STRING StepToAddresses(std::vector<unsigned long>& addresses) override;
  // Leaves out the monitor's report of a failed state poll when the failure
  // goes on from the poll before: it was logged when it began.
  void WriteLogMessage(const char* text) override;

  // Every connection's context of the space shows the one chip: each is
  // named in the change event.
  static void SendMemoryChangedOnEveryConnection(const std::string& specifier, unsigned long address,
                                                 unsigned long size);

  // SFR paging, for the register cache (bridge lock held).
  int GetSFRPage(RegisterInAgent* reg);
  QLON8051_STATUS ReadSFRPageLocked(BYTE& page);
  QLON8051_STATUS WriteSFRPageLocked(int page);

 protected:
  void PreStartupLocked() override;
  void PreShutdownLocked() override;
  ERROR_STRING IsRunningLocked(bool& isRunning) override;
  void OnSuspendedLocked() override;
  bool SuspendIfRunningLocked() override;
  void ResumeIfRunningLocked(bool wasRunning) override;
  ERROR_STRING GetPCLocked(int* pc) override;
  ERROR_STRING DoStepToAddresses() override;

 private:
  ERROR_STRING GetRegisterLocked(RegisterInAgent* reg, void* data);
  ERROR_STRING SetRegisterLocked(RegisterInAgent* reg, const void* data);
  ERROR_STRING WritePCLocked(unsigned long value);
  // The code bank the core fetches 0x8000-0xFFFF from.
  ERROR_STRING GetActiveCodeBankLocked(BYTE& bank);
  // Adds the current register bank's offset (PSW bits 3-4) to a RAM address.
  ERROR_STRING GetPSWBankSelectAddr(unsigned long& address);
  // The register's bytes in the cache image that holds them.
  ERROR_STRING CachedBytes(RegisterInAgent* reg, unsigned long address, unsigned size, unsigned char*& bytes, int& key);
  unsigned long SFRPageAddr();
  // The program's SFR page, which some parts' debug logic keeps aside while
  // the core is halted and puts back at the next run.
  QLON8051_STATUS ReadProgramSFRPageLocked(BYTE& page);
  QLON8051_STATUS WriteProgramSFRPageLocked(BYTE page);
  bool CoversPageRegister(MemoryInAgent* memory, unsigned long address, unsigned size);
  QLON8051_STATUS SetSFRMemoryAcrossPageLocked(MemoryType8051& space, MemoryInAgent* memory, BYTE* bytes,
                                               unsigned long address, unsigned size);
  ERROR_STRING SendRegisterChangedForCoveredRegisters(MemoryInAgent* memory, unsigned long address, unsigned size);
  void MarkSticky(DeviceContext* device, bool sticky);
  void SendRegisterChangedForBankedRegisters();
  // The device's code-bank register, written as a register or as SFR memory.
  bool IsBankRegister(RegisterInAgent* reg);
  bool CoversBankRegister(MemoryInAgent* memory, unsigned long address, unsigned size);
  void SendBankWindowChanged();
  // This bridge wrote registers: the other connections' cached registers are
  // stale; its own images hold what it wrote, and what a failed write-back
  // has yet to write, unless they were stale already.
  void WroteRegistersLocked();
  // The same register of the other connections' contexts changed with reg.
  static void SendRegisterChangedOnOtherConnections(RegisterInAgent* reg);
  void StartMonitor();
  // Starts or ends this connection's step-to-addresses run; true when one was on.
  bool SetSteppingToAddresses(bool on);
  // The other debugging bridges on the adapter connection: they show the
  // same chip, each through its own context.
  std::vector<DebugBridge8051*> OthersOnTheChip();
  void OthersRunLocked(const char* reason);
  void OthersStopLocked(const char* reason);
  // This bridge no longer counts among the users of the adapter connection.
  void LeaveAdapterLocked();

  std::atomic<bool> m_isSteppingToAddresses{false};
  // The status the last state poll failed with (0: it succeeded), and
  // whether the poll before it had failed with the same one (bridge lock).
  QLON8051_STATUS m_pollFailure = 0;
  bool m_pollFailureGoesOn = false;
  std::vector<uint32_t> m_stepToAddresses;
  CachedRegisterMemory m_regCache;
  // SharedAdapter::TargetChanges() when m_regCache was last found current.
  unsigned long m_seenTargetChanges = 0;
  bool m_usesAdapter = true;
};
