// RunControl: the connections' device contexts, their run state, suspend,
// resume (run, instruction steps, step-to-addresses runs) and terminate.
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/VRXTCFService.h"

namespace {
// These numbers arrive as the mode argument of resume and also serve as bit positions in the
// CanResume and CanCount properties, so changing one changes both.
enum ResumeMode { RM_RESUME = 0, RM_STEP_INTO = 2 };

class RunControlService : public VRXTCFService {
 public:
  explicit RunControlService(AgentPluginIntf* intf) : VRXTCFService(intf, "RunControl") {
    AddCommand("getState", &RunControlService::GetState);
    AddCommand("suspend", &RunControlService::Suspend);
    AddCommand("resume", &RunControlService::Resume);
    AddCommand("terminate", &RunControlService::Terminate);
  }

  // A device is a run-control context once its connection is made: while
  // the connect is still on, it may yet fail and go unannounced.
  bool isContextRecognized(const Context* context) override {
    return dynamic_cast<const DeviceContext*>(context) != nullptr && DebugBridge::FindBridge(context) != nullptr;
  }
  // A device has no run-control children of its own (no threads).
  bool isParentContextRecognized(const Context* parent) override { return !parent || isContextRecognized(parent); }

 private:
  // The run-control context named by the first argument, and its bridge:
  // the contexts getContext answers for, and no other (a memory space or a
  // register of the device is not one).
  DebugBridge* Target(TCFInputStream& in, std::string& id) {
    id = ReadStringArgument(in);
    Context* context = FindContextOrThrow(id);
    if (!isContextRecognized(context)) throw AgentException("Not a run-control context: " + id, ERR_INV_CONTEXT);
    return BridgeOrThrow(context);
  }

  void GetState(const char* token, TCFChannel& ch) {
    std::string id;
    DebugBridge* bridge = Target(ch.getInputStream(), id);
    ch.getInputStream().readComplete();
    bool suspended = false;
    int pc = 0;
    std::string reason;
    std::vector<std::string> breakpoints;
    ERROR_STRING e = bridge->GetState(suspended, pc, reason, breakpoints);
    if (e) {
      ReplyWithResults(ch.getOutputStream(), token, e, {false, Json::Value(), "", Json::Value()});
      return;
    }
    // The state the stop's event carried, for a client that asks later.
    Json::Value state(Json::objectValue);
    for (const std::string& bp : breakpoints) state["BPs"].append(bp);
    ReplyWithResults(ch.getOutputStream(), token, nullptr,
                     {suspended, suspended ? Json::Value(pc) : Json::Value(), reason, state});
  }

  void Suspend(const char* token, TCFChannel& ch) {
    std::string id;
    DebugBridge* bridge = Target(ch.getInputStream(), id);
    ch.getInputStream().readComplete();
    bool running = false;
    if (ERROR_STRING e = bridge->IsRunning(running)) return ReplyWithResults(ch.getOutputStream(), token, e);
    // Suspending a target that already stands still succeeds without touching it.
    if (!running) return ReplyWithResults(ch.getOutputStream(), token, nullptr);
    if (ERROR_STRING e = bridge->Suspend()) return ReplyWithResults(ch.getOutputStream(), token, e);
    // The stop is reported before the reply, also when the monitor saw it first.
    bridge->ReportStopIfHalted();
    ReplyAfterQueuedEvents(ch.getChannel(), token);
  }

  void Resume(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    std::string id;
    DebugBridge* bridge = Target(in, id);
    const long long mode = ReadLongArgument(in);
    const long long count = ReadLongArgument(in);
    // The parameters are optional: with nothing left in the command they stay null, which the
    // check below lets through.
    Json::Value params = in.AtEnd() ? Json::Value() : ReadJsonArgument(in);
    in.readComplete();
    if (!params.isNull() && !params.isObject()) throw AgentException("Resume parameters must be an object", ERR_INV_FORMAT);
    std::vector<unsigned long> stops;
    const bool stepToAddresses = params.isObject() && params.isMember("StepToAddresses");
    if (stepToAddresses) stops = ReadAddresses(params["StepToAddresses"]);
    // Mode and count are checked even when StepToAddresses is given, although that run uses
    // neither.
    if (mode != RM_RESUME && mode != RM_STEP_INTO)
      throw AgentException("Resume mode " + std::to_string(mode) + " is not supported", ERR_UNSUPPORTED);
    // Accepts 0 to 65535, which also bounds how long the step loop below can hold the lock.
    if (count < 0 || count > 0xFFFF) throw AgentException("Invalid resume count " + std::to_string(count), ERR_INV_NUMBER);

    bool running = false;
    if (ERROR_STRING e = bridge->IsRunning(running)) return ReplyWithResults(ch.getOutputStream(), token, e);
    // Comes after the argument checks, so a malformed request is reported as such even while the
    // target runs. The error code depends on the mode: resuming a running target and stepping one
    // are told apart.
    if (running) throw AgentException("The target is running", mode == RM_RESUME ? ERR_ALREADY_RUNNING : ERR_IS_RUNNING);

    ERROR_STRING e = nullptr;
    // Takes precedence over the mode, so a step-into request with addresses still runs to those
    // addresses.
    if (stepToAddresses) {
      e = bridge->StepToAddresses(stops);
    } else if (mode == RM_RESUME) {
      e = bridge->Resume();
    } else {
      // All steps under one lock, so the monitor reports only the last stop.
      Locker lock(bridge);
      // A count of 0 still means one step. The first error ends the loop: with count 3 and a
      // failure in the second step, the third isn't tried and e holds the error for the reply.
      for (long long i = 0; i < (count < 1 ? 1 : count) && !e; ++i) e = bridge->Step();
    }
    if (e) return ReplyWithResults(ch.getOutputStream(), token, e);
    // Sent for steps too, and only once the bridge has accepted the request; a failed one leaves
    // clients with no event.
    EventClientNotifier::SendEvent("RunControl", "contextResumed", {Json::Value(id)});
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }

  static std::vector<unsigned long> ReadAddresses(const Json::Value& list) {
    if (!list.isArray()) throw AgentException("StepToAddresses must be an array of addresses", ERR_INV_FORMAT);
    std::vector<unsigned long> addresses;
    for (const Json::Value& a : list) {
      // isUInt64 refuses negative numbers, and one bad entry refuses the whole list before the
      // target is touched.
      if (!a.isIntegral() || !a.isUInt64()) throw AgentException("StepToAddresses must be an array of addresses", ERR_INV_FORMAT);
      addresses.push_back(static_cast<unsigned long>(a.asUInt64()));
    }
    return addresses;
  }

  // Halts the target and ends the debug connection.
  void Terminate(const char* token, TCFChannel& ch) {
    std::string id;
    DebugBridge* bridge = Target(ch.getInputStream(), id);
    ch.getInputStream().readComplete();
    // On failure the command ends here, and no bridges are reaped.
    if (ERROR_STRING e = bridge->Halt()) return ReplyWithResults(ch.getOutputStream(), token, e);
    // The bridge pointer isn't used after this call; keep it so when adding steps.
    DebugBridge::ReapShutDownBridges();
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }
};
}  // namespace

void SetRunControlProperties(DeviceContext* device) {
  device->SetProperty("IsContainer", false);
  device->SetProperty("HasState", true);
  device->SetProperty("CanSuspend", true);
  device->SetProperty("CanResume", (1 << RM_RESUME) | (1 << RM_STEP_INTO));
  device->SetProperty("CanCount", 1 << RM_STEP_INTO);
  device->SetProperty("CanTerminate", true);
  // The memory a debugger reads through this context (disassembly at the
  // PC): the CPU's view of code when the device has one, else its code.
  MemoryInAgent* process = nullptr;
  for (const char* specifier : {"exec", "code"})
    for (MemoryInAgent* m : ContextUtils::getMemoryContexts(device))
      if (!process && m->GetSpecifier() == specifier) process = m;
  std::vector<MemoryInAgent*> all = ContextUtils::getMemoryContexts(device);
  if (!process && !all.empty()) process = all.front();
  if (process) device->SetProperty("ProcessID", process->GetID());
}

TCFService* NewRunControlService(AgentPluginIntf* intf) { return new RunControlService(intf); }
