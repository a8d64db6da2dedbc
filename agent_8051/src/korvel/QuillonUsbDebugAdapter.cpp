/*
 * Registers a debug adapter factory with the agent; the factory accepts a context when its
 * transport is exactly "usb" and its vendor exactly "Quillon", and refuses a null context.
 */
#include "QuillonUsbDebugAdapter.h"

#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/PropertyUtils.h"

bool WrenDebugAdapterFactory::IsApplicableFor(const Context* context) {
  if (!context) return false;
  const Properties& props = context->GetProperties();
  return PropertyUtils::GetTransportType(props) == "usb" && PropertyUtils::GetVendor(props) == "Quillon";
}

void QuillonUsbDebugAdapter::RegisterServiceExtensions(AgentPluginIntf* intf) {
  intf->RegisterServiceExtension("DebugAdapter", new WrenDebugAdapterFactory(intf));
}
