// A device-family bridge for tests: the family operations the J-Link bridge
// leaves open, with the PC in the stand-in core's PC register and the
// memory-changed events recorded. The connection is opened on the stand-in
// J-Link library with one probe (serial number 4711).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "JLinkSimTarget.h"
#include "agent_framework/ContextManager.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/JLinkDll.h"

struct MemoryChange {
  unsigned long address;
  unsigned long size;
  MemoryInAgent* memory;
};

class TestFamilyBridge : public DebugBridgeSegger {
 public:
  TestFamilyBridge() : DebugBridgeSegger(nullptr, true) {}

  const char* GetFamily() override { return "TestFamily"; }
  void CreateCoreRegisterContexts(Context*) override {}
  ERROR_STRING GetPCLocked(int* pc) override {
    if (pcError) return pcError;
    *pc = static_cast<int>(JLINKARM_ReadReg(kJLinkSimPcRegister));
    return nullptr;
  }
  void SendMemoryChangedEvents(unsigned long address, unsigned long size, MemoryInAgent* memory) override {
    changes.push_back({address, size, memory});
  }

  using DebugBridgeSegger::DoResetLocked;
  using DebugBridgeSegger::DoStepToAddresses;
  using DebugBridgeSegger::IsRunningLocked;
  bool StopReported() const { return m_suspendNotified; }
  // Waits for the monitor to report the stop (false after a generous while).
  bool WaitForReportedStop() {
    for (int i = 0; i < 500 && !StopReported(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return StopReported();
  }

  std::vector<MemoryChange> changes;
  std::atomic<ERROR_STRING> pcError{nullptr};  // non-null: the PC cannot be read
};

class BridgeTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSerial = 4711;

  void SetUp() override {
    sim.AddProbe(kSerial);
    props["SerialNumber"] = std::string("4711");
  }
  void TearDown() override {
    bridge.reset();
    DebugBridge::sBreakPointMap.clear();
    ContextManager::clear();
  }
  // Connected and halted at pc, the bridge made.
  void Connect(uint32_t pc = 0x100) {
    ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
    sim.SetReg(kJLinkSimPcRegister, pc);
    bridge = std::make_unique<TestFamilyBridge>();
  }
  TBreakpoint& Breakpoint(const std::string& id, unsigned long address, eBP_TYPE type = eBP_TYPE_HARDWARE) {
    TBreakpoint& bp = DebugBridge::sBreakPointMap[id];
    bp.id = id;
    bp.address = address;
    bp.enabled = true;
    bp.type = type;
    return bp;
  }

  JLinkSimTarget sim;
  Properties props;
  std::unique_ptr<TestFamilyBridge> bridge;
};
