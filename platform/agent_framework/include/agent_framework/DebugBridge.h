#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent_framework/PropertyValue.h"

class Channel;
class Context;
class DeviceContext;
class MemoryInAgent;
class RegisterInAgent;

// A bridge operation's result: null on success, else the failure text (which
// stays valid at least until the bridge's next operation).
typedef const char* ERROR_STRING;

// How a breakpoint is planted.
enum eBP_TYPE { eBP_TYPE_AUTO = 0, eBP_TYPE_SOFTWARE = 1, eBP_TYPE_HARDWARE = 2 };

// Breakpoint access modes (a bit set, as the client gives them).
enum TCFAccessMode { eAccessRead = 1, eAccessWrite = 2, eAccessExecute = 4, eAccessChange = 8 };

// One breakpoint as the bridges see it.
struct TBreakpoint {
  std::string id;                  // the client's breakpoint ID
  unsigned long address = 0;
  unsigned size = 1;
  bool enabled = false;
  int bpID = 0;                    // the bridge's own handle once planted
  eBP_TYPE type = eBP_TYPE_AUTO;
  int accessMode = eAccessExecute;
  unsigned char originalBytes[4] = {0, 0, 0, 0};  // what a software breakpoint replaced
  int originalBytesCount = 0;
};

// One register of a multi-register access: its bytes go to / come from the
// caller's buffer at offset.
struct TLocation {
  RegisterInAgent* reg = nullptr;
  int offset = 0;
  unsigned length = 0;
};

// The framework's side of one debug connection: a family derives from it and
// serves the target operations; the framework drives it from the debugging
// services and from its run-state monitor thread. Operations whose names end
// in Locked expect the caller to hold the bridge lock (Locker).
class AGENT_FRAMEWORK_API DebugBridge {
 public:
  DebugBridge(Channel* channel, bool debugging);
  virtual ~DebugBridge();
  DebugBridge(const DebugBridge&) = delete;
  DebugBridge& operator=(const DebugBridge&) = delete;

  virtual const char* GetFamily() = 0;
  virtual ERROR_STRING Disconnect() = 0;
  virtual ERROR_STRING Reset(const std::string& type) = 0;
  virtual ERROR_STRING Halt() = 0;
  virtual ERROR_STRING Resume() = 0;
  virtual ERROR_STRING Suspend() = 0;
  virtual ERROR_STRING Step() = 0;
  virtual ERROR_STRING GetRegister(RegisterInAgent* reg, void* data) = 0;
  virtual ERROR_STRING SetRegister(RegisterInAgent* reg, const void* data) = 0;
  virtual ERROR_STRING GetRegisters(std::vector<TLocation>& locations, void* data) = 0;
  virtual ERROR_STRING SetRegisters(std::vector<TLocation>& locations, const void* data) = 0;
  virtual ERROR_STRING GetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) = 0;
  virtual ERROR_STRING SetMemory(MemoryInAgent* memory, unsigned long address, void* data, unsigned size) = 0;
  // Plants / removes a breakpoint by its kind: a data access mode goes to the
  // watchpoint operations, "Software" to the software ones, any other to the
  // hardware ones (whose id lands in bpID).
  virtual ERROR_STRING SetBreakpoint(TBreakpoint* bp);
  virtual ERROR_STRING ClearBreakpoint(TBreakpoint* bp);
  virtual ERROR_STRING SetWatchpoint(TBreakpoint* bp);
  virtual ERROR_STRING ClearWatchpoint(TBreakpoint* bp);
  virtual ERROR_STRING SetSoftwareBreakpoint(TBreakpoint* bp) = 0;
  virtual ERROR_STRING ClearSoftwareBreakpoint(TBreakpoint* bp) = 0;
  virtual ERROR_STRING SetHardwareBreakpoint(unsigned long address, int& id) = 0;
  virtual ERROR_STRING ClearHardwareBreakpoint(unsigned long address, int id) = 0;
  virtual void CreateCoreRegisterContexts(Context* parent) = 0;
  // IsRunningLocked under the bridge lock.
  virtual ERROR_STRING IsRunning(bool& isRunning);

 protected:
  // Enabled and at the PC.
  virtual bool IsBreakpointMatch(TBreakpoint* bp, unsigned long pc);

 public:
  virtual std::string GetSuspendReason();
  // A line in the trace log (when tracing).
  virtual void WriteLogMessage(const char* text);
  virtual ERROR_STRING StepToAddresses(std::vector<unsigned long>& addresses) = 0;
  // The adapter link broke under the bridge; the default does nothing.
  virtual void PostHandleAbnormalDisconnection();

 protected:
  // The framework calls PreStartupLocked once the connection's contexts
  // exist and PreShutdownLocked before the debug connection ends.
  virtual void PreStartupLocked();
  virtual void PreShutdownLocked();
  virtual ERROR_STRING IsRunningLocked(bool& isRunning) = 0;
  // The target has stopped: cached target state is stale.
  virtual void OnSuspendedLocked() = 0;
  // Halts a running target; true when it was running and now is halted.
  virtual bool SuspendIfRunningLocked() = 0;
  virtual void ResumeIfRunningLocked(bool wasRunning) = 0;
  virtual ERROR_STRING GetPCLocked(int* pc) = 0;
  // One step-to-addresses run, called by the monitor; takes the lock itself.
  virtual ERROR_STRING DoStepToAddresses() = 0;

 public:
  // The connection's device context and the device context of any context.
  DeviceContext* GetConnectedContext() const { return m_connectedContext; }
  static DeviceContext* getDeviceContext(const Context* context);
  Channel* GetChannel() const { return m_channel; }
  bool IsDebugging() const { return m_debugging; }
  void SetSuspendReason(const char* reason);

  // Starts the run-state monitor, or wakes it when it is idle: it runs any
  // step-to-addresses run, polls the run state and reports the next stop.
  void StartMonitorThread();
  // The target's state changed under a command: the monitor looks at once.
  void FireStateChanged();
  // Reports the stop now when the target is halted and the stop was not yet
  // reported (true when it is halted); the suspend command uses it so the
  // event precedes its reply.
  bool ReportStopIfHalted();
  // The run state for RunControl.getState: while halted, the PC, the reason
  // of the stop and the breakpoints it was reported at (as its event
  // named them).
  ERROR_STRING GetState(bool& suspended, int& pc, std::string& reason, std::vector<std::string>& breakpoints);
  // Ends the framework's debug connection: the monitor stops and the
  // connection's contexts and this bridge are removed on the dispatch thread.
  void ShutdownLocked();
  bool IsShutDown() const { return m_shutDown; }

  // Breakpoints planted on the targets, by breakpoint ID.
  static std::map<std::string, TBreakpoint> sBreakPointMap;

  // The framework's bookkeeping of connections (dispatch thread).
  void AttachToContext(DeviceContext* device, const Properties& descriptionProperties);
  // PreStartupLocked and the monitor, for a debugging connection.
  void BeginDebugging();
  void StopMonitorThread();
  static DebugBridge* FindBridge(const Context* context);
  static std::vector<DebugBridge*> AllBridges();
  static void AddBridge(DebugBridge* bridge);
  // Removes the bridges that have shut down, with their contexts.
  static void ReapShutDownBridges();
  // Disconnects and removes every bridge made on the channel.
  static void DisconnectChannel(Channel* channel);
  static void RemoveAllBridges();
  // Marks every connection ended and tells its monitor to stop, without
  // waiting for anything (from any thread, before an emergency exit).
  static void AbandonAll();

  // One lock for every bridge of the process: all of them reach one adapter
  // library (one adapter connection, one J-Link connection), which serves one
  // thread at a time, so two bridges' monitors and commands must not overlap.
  // A service that calls the adapter library outside a bridge takes it too.
  static std::recursive_mutex& BridgeLock();

 protected:
  friend class Locker;
  friend class SuspenderLocker;

  // Device properties as the connection starts: all of the device context's,
  // and those its device description gave (empty without one).
  Properties m_deviceProperties;
  Properties m_descriptionProperties;
  // The current stop has been reported; cleared before each StartMonitorThread.
  std::atomic<bool> m_suspendNotified{false};

 private:
  void MonitorLoop();
  void JoinMonitorThread();
  enum class Look { Running, Reported, Failed };
  Look MonitorPass();
  bool ReportStopLocked();

  Channel* m_channel;
  bool m_debugging;
  DeviceContext* m_connectedContext = nullptr;
  std::mutex m_reasonMutex;
  std::string m_suspendReason = "Suspended";
  std::string m_lastStopReason;
  std::vector<std::string> m_lastStopBreakpoints;
  std::atomic<bool> m_shutDown{false};

  std::mutex m_monitorMutex;
  std::condition_variable m_monitorWake;
  bool m_monitorWoken = false;
  std::atomic<bool> m_monitorStop{false};
  std::thread m_monitor;
};

// Holds the bridge lock for a scope (the owning thread may take it again).
class AGENT_FRAMEWORK_API Locker {
 public:
  explicit Locker(DebugBridge* bridge);
  ~Locker();
  Locker(const Locker&) = delete;
  Locker& operator=(const Locker&) = delete;

 protected:
  DebugBridge* m_bridge;
};

// The bridge lock, with a running target halted for the scope and let run
// again after it.
class AGENT_FRAMEWORK_API SuspenderLocker : public Locker {
 public:
  explicit SuspenderLocker(DebugBridge* bridge);
  ~SuspenderLocker();
  bool WasRunning() const { return m_wasRunning; }

 private:
  bool m_wasRunning;
};
