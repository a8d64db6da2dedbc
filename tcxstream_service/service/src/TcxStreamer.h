#pragma once
#include "agent_framework/DebugAgent.h"

// The touch-sense streaming agent: the framework's agent with the stream,
// serial-port and virtual-stream services, and the "-ports" option.
class TcxStreamer : public DebugAgent {
 public:
  TcxStreamer();
  ~TcxStreamer() override = default;

  const char* getArchitecture() override { return "8051"; }
  void parseArguments(int& argc, char** argv) override;
  void showHelp() override;
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override;
};
