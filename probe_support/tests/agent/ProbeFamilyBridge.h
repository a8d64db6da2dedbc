// A device family of the test agent's own on the J-Link bridge, as an agent
// program outside the library writes one: the family's name and its PC (the
// stand-in core's PC register), nothing more. The factory connects the probe
// first.
#pragma once
#include "agent_framework/AgentFramework.h"
#include "segger/DebugBridgeSegger.h"

class ProbeFamilyBridge : public DebugBridgeSegger {
 public:
  ProbeFamilyBridge(Channel* channel, bool debugging);
  ~ProbeFamilyBridge() override;

  const char* GetFamily() override;
  void CreateCoreRegisterContexts(Context* parent) override;

 protected:
  ERROR_STRING GetPCLocked(int* pc) override;
  void SendMemoryChangedEvents(unsigned long address, unsigned long size, MemoryInAgent* memory) override;
};

class ProbeFamilyBridgeFactory : public DebugBridgeFactory {
 public:
  explicit ProbeFamilyBridgeFactory(AgentPluginIntf* intf);
  bool IsApplicableFor(const Context* context) override;
  DebugBridge* CreateDebugBridge(TCFChannel& channel, Properties& props) override;
};
