#pragma once
#include "TcxStreamer.h"

// The streaming agent that also debugs the 8051 device behind the adapter.
class TcxStreamerKorvel : public TcxStreamer {
 public:
  TcxStreamerKorvel() = default;
  ~TcxStreamerKorvel() override = default;
  void RegisterBuiltinPlugins(AgentPluginIntf* context) override;
};
