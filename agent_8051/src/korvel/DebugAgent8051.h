#pragma once
// The 8051 debug agent: the framework's agent with the 8051 plug-ins.
#include "agent_framework/DebugAgent.h"

class DebugAgent8051 : public DebugAgent {
 public:
  DebugAgent8051() = default;
  const char* getArchitecture() override { return "8051"; }
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override;
};
