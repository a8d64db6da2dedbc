// An agent program built as one outside this tree would be: it links the
// agent framework and the J-Link library, registers the library's
// extensions through its entry and a device family of its own.
#include "ProbeFamilyBridge.h"
#include "agent_framework/AgentFramework.h"
#include "segger/SeggerConnectionAndAdapterFactory.h"
#include "segger/SeggerDebugAdapterServiceExtensionFactory.h"
#include "segger/SeggerDeviceSupportServiceExtensionFactory.h"

namespace {

class ProbeTestAgent : public DebugAgent {
 public:
  ProbeTestAgent() : DebugAgent("Probe Test Agent") {}
  void RegisterBuiltinPlugins(AgentPluginIntf* intf) override {
    DebugAgent::RegisterBuiltinPlugins(intf);
    intf->RegisterServiceExtension("DebugAdapter", new ProbeFamilyBridgeFactory(intf));
    SeggerConnectionAndAdapterFactory::RegisterServiceExtensions(intf);
    intf->RegisterServiceExtension("DebugAdapter", new SeggerDebugAdapterServiceExtensionFactory(intf));
    intf->RegisterServiceExtension("DeviceSupport", new SeggerDeviceSupportServiceExtensionFactory(intf));
  }
};

}  // namespace

int main(int argc, char** argv) {
  ProbeTestAgent agent;
  return agent.main(argc, argv);
}
