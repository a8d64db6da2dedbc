#include "segger/SeggerConnectionAndAdapterFactory.h"

#include "agent_framework/AgentPluginIntf.h"
#include "segger/SeggerDebugAdapterFactory.h"
#include "segger/SeggerDebugClientDLLHelper.h"

void SeggerConnectionAndAdapterFactory::RegisterServiceExtensions(AgentPluginIntf* intf) {
  intf->RegisterServiceExtension("DebugAdapter", new SeggerDebugClientDLLHelper(intf));
  intf->RegisterServiceExtension("DebugAdapter", new SeggerDebugAdapterFactory(intf));
}
