// The bridge and the program that derives its family bridge share one agent
// framework: the lock the program holds is the lock the library takes, the
// monitor never sees a target halted for a memory access, and the library's
// traces land in the program's log.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "TestFamilyBridge.h"
#include "agent_framework/Logging.h"
#include "agent_framework/MemoryInAgent.h"

namespace {

using namespace std::chrono_literals;

// Watches what the library does under the bridge lock: whether another thread
// could take the program's bridge lock meanwhile, and whether the monitor
// polled while a memory access held the target halted.
class WatchedFamilyBridge : public TestFamilyBridge {
 public:
  bool SuspendIfRunningLocked() override {
    const bool halted = TestFamilyBridge::SuspendIfRunningLocked();
    if (!halted) return halted;
    m_lockFreeElsewhere =
        std::async(std::launch::async, [] {
          std::unique_lock<std::recursive_mutex> probe(DebugBridge::BridgeLock(), std::try_to_lock);
          return probe.owns_lock();
        }).get();
    std::unique_lock<std::mutex> guard(m_mutex);
    m_haltedForAccess = true;
    m_accessThread = std::this_thread::get_id();
    // Give the monitor a poll's chance to look at the halted target; with one
    // lock it cannot, so this wait ends by its bound.
    const unsigned polls = m_monitorPolls;
    m_polled.wait_for(guard, 200ms, [&] { return m_monitorPolls != polls; });
    return halted;
  }
  void ResumeIfRunningLocked(bool wasRunning) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_haltedForAccess = false;
    }
    TestFamilyBridge::ResumeIfRunningLocked(wasRunning);
  }
  ERROR_STRING IsRunningLocked(bool& isRunning) override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (std::this_thread::get_id() != m_accessThread) {
        ++m_monitorPolls;
        if (m_haltedForAccess) m_monitorSawAccessHalt = true;
      }
    }
    m_polled.notify_all();
    return TestFamilyBridge::IsRunningLocked(isRunning);
  }

  bool LockWasFreeElsewhere() const { return m_lockFreeElsewhere; }
  bool MonitorSawAccessHalt() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_monitorSawAccessHalt;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_polled;
  bool m_haltedForAccess = false;
  bool m_monitorSawAccessHalt = false;
  unsigned m_monitorPolls = 0;
  std::thread::id m_accessThread;
  bool m_lockFreeElsewhere = false;
};

class OneFramework : public BridgeTest {
 protected:
  WatchedFamilyBridge* ConnectWatched(uint32_t pc = 0x100) {
    EXPECT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
    sim.SetReg(kJLinkSimPcRegister, pc);
    auto watched = std::make_unique<WatchedFamilyBridge>();
    WatchedFamilyBridge* raw = watched.get();
    bridge = std::move(watched);
    return raw;
  }
};

TEST_F(OneFramework, ReadingARunningTargetHoldsTheProgramsLockAndReportsNoStop) {
  WatchedFamilyBridge* watched = ConnectWatched();
  ASSERT_EQ(bridge->Resume(), nullptr);

  MemoryInAgent code("code");
  unsigned char data[4] = {};
  ASSERT_EQ(bridge->GetMemory(&code, 0x2000, data, sizeof data), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Halt"), 1) << "the read halts the running target";

  EXPECT_FALSE(watched->LockWasFreeElsewhere()) << "the library took a bridge lock of its own";
  EXPECT_FALSE(watched->MonitorSawAccessHalt()) << "the monitor polled during the read";
  EXPECT_FALSE(bridge->StopReported());
  bool running = false;
  ASSERT_EQ(bridge->IsRunning(running), nullptr);
  EXPECT_TRUE(running) << "the read lets the target run on";
}

TEST_F(OneFramework, BridgeOperationsWaitWhileTheProgramHoldsTheBridgeLock) {
  Connect();
  const int readsBefore = sim.Calls("JLINKARM_ReadMem");
  std::future<ERROR_STRING> read;
  {
    Locker held(bridge.get());
    read = std::async(std::launch::async, [this] {
      MemoryInAgent code("code");
      unsigned char data[2] = {};
      return bridge->GetMemory(&code, 0x2000, data, sizeof data);
    });
    // However long it is given, the read cannot start while the lock is held.
    EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(sim.Calls("JLINKARM_ReadMem"), readsBefore);
  }
  EXPECT_EQ(read.get(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_ReadMem"), readsBefore + 1);
}

TEST_F(OneFramework, TheLibrarysTracesReachTheProgramsLog) {
  char path[] = "/tmp/one_framework_log_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* log = fdopen(fd, "w");
  ASSERT_NE(log, nullptr);
  const int savedMode = log_mode;
  log_file = log;
  log_mode = LOG_AGENT;
  Connect();
  log_file = nullptr;
  log_mode = savedMode;
  std::fclose(log);

  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  EXPECT_NE(text.find("DebugBridgeSegger::ConnectToDevice"), std::string::npos) << text;
}

}  // namespace
