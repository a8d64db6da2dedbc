// Claims the device contexts of SEGGER probes on USB or on the network.
#pragma once
#include "agent_framework/ServiceExtensions.h"
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API SeggerDebugAdapterFactory : public DebugAdapterFactory {
 public:
  explicit SeggerDebugAdapterFactory(AgentPluginIntf* intf);
  ~SeggerDebugAdapterFactory() override;
  bool IsApplicableFor(const Context* ctx) override;
};
