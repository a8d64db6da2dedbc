#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include "agent_framework/TCFService.h"

// "DebugAdapter": the adapters the extensions can list, connections to
// devices (a device context and its debug bridge) and their configuration.
class AGENT_FRAMEWORK_API DebugAdapterService : public BaseVRXTCFService {
 public:
  explicit DebugAdapterService(AgentPluginIntf* intf);

  // Lets go of the targets before an emergency exit: every connection is
  // marked ended and its monitor told to stop, so nothing waits on them.
  static void unlockAgent();

  // Waits for the work still running off the dispatch thread (connections
  // whose bridges are being made, adapter listings) and drops it (as the
  // agent stops, before the bridges go).
  static void FinishPendingConnects();

 private:
  void GetAdapters(const char* token, TCFChannel& channel);
  void Connect(const char* token, TCFChannel& channel);
  void Disconnect(const char* token, TCFChannel& channel);
  void GetConfigOptions(const char* token, TCFChannel& channel);
  void GetConfig(const char* token, TCFChannel& channel);
  void SetConfig(const char* token, TCFChannel& channel);

  static void OnChannelClosed(Channel* channel);
  unsigned m_nextDevice = 0;
};
