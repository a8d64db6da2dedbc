#include "segger/SeggerDebugAdapterFactory.h"

#include "agent_framework/Context.h"
#include "agent_framework/PropertyUtils.h"

SeggerDebugAdapterFactory::SeggerDebugAdapterFactory(AgentPluginIntf* intf) : DebugAdapterFactory(intf) {}
SeggerDebugAdapterFactory::~SeggerDebugAdapterFactory() = default;

bool SeggerDebugAdapterFactory::IsApplicableFor(const Context* ctx) {
  const auto* device = dynamic_cast<const DeviceContext*>(ctx);
  if (!device) return false;
  const Properties& props = device->GetProperties();
  return PropertyUtils::GetVendor(props) == "Segger" &&
         (PropertyUtils::isTransportUSB(props) || PropertyUtils::isTransportTCP(props));
}
