#pragma once
// The tests' debug bridge: drives a PebbleTarget as a family bridge drives
// its adapter, one operation at a time under the framework's locks, and
// counts what the framework made it do.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "PebbleTarget.h"
#include "agent_framework/DebugBridge.h"

class PebbleBridge : public DebugBridge {
 public:
  PebbleBridge(Channel* channel, bool debugging);
  ~PebbleBridge() override;

  // The bridge of the most recent connection still open (tests inspect it).
  static PebbleBridge* Latest();

  // What the target and the framework did, as one JSON object.
  Json::Value Report();
  // The next call of operation `op` fails with `text`.
  void FailNext(const std::string& op, const std::string& text);

  const char* GetFamily() override { return "PEBBLE"; }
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
  // The injected failure of op, if any (consumed).
  ERROR_STRING Injected(const char* op);
  ERROR_STRING Space(MemoryInAgent* memory, unsigned long address, unsigned size, uint8_t*& bytes);
  ERROR_STRING RegisterBytes(RegisterInAgent* reg, uint8_t*& bytes, unsigned& size);
  void MarkSticky(bool sticky);

  PebbleTarget m_target;
  bool m_connected = true;
  std::atomic<bool> m_isSteppingToAddresses{false};
  std::vector<unsigned long> m_stepToAddresses;
  std::map<std::string, std::string> m_failures;
  std::string m_error;
  uint8_t m_pcBytes[2] = {0, 0};
  unsigned long m_halts = 0, m_goes = 0, m_onSuspended = 0, m_disconnects = 0;
};
