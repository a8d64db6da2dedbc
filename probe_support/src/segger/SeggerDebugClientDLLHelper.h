// Tells the framework whether the J-Link library's connection is open; it
// serves one connection at a time.
#pragma once
#include "agent_framework/ServiceExtensions.h"
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API SeggerDebugClientDLLHelper : public DebugClientDLLHelper {
 public:
  explicit SeggerDebugClientDLLHelper(AgentPluginIntf* intf);
  ~SeggerDebugClientDLLHelper() override;
  bool IsApplicableFor(const Context* ctx) override;
  bool IsClientDLLOpen() override;
  bool SupportsMultipleConnections() override;
};
