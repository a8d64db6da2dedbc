/*
 * Builds the table of reset types by asking the J-Link library for one index after another over a
 * temporary connection. Once the table has entries, later calls return it without touching the
 * probe.
 */
#include "segger/SeggerDeviceSupportServiceExtensionFactory.h"

#include <cstdio>

#include "agent_framework/Context.h"
#include "segger/AdapterTemporaryConnection.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/JLinkDll.h"

namespace {
// Filled by the first call that gets a reset type, kept for the process
// (also when another probe is connected later).
PropertyEnumMap sSupportedResetTypes;
}  // namespace

SeggerDeviceSupportServiceExtensionFactory::SeggerDeviceSupportServiceExtensionFactory(AgentPluginIntf* intf)
    : TCFServiceExtension(intf), DeviceSupportServiceExtension(intf) {}
SeggerDeviceSupportServiceExtensionFactory::~SeggerDeviceSupportServiceExtensionFactory() = default;

bool SeggerDeviceSupportServiceExtensionFactory::IsApplicableFor(const Context* context) {
  DeviceContext* device = GetDeviceContext(context);
  return device && DebugBridgeSegger::IsApplicableForSegger(device->GetProperties());
}

PropertyEnumMap* SeggerDeviceSupportServiceExtensionFactory::GetSupportedResetTypes(DeviceContext* device) {
  // A null device gets the table as it stands, perhaps empty. An empty table does not count as
  // filled, so the next call with a device asks again.
  if (!sSupportedResetTypes.empty() || !device) return &sSupportedResetTypes;
  AdapterTemporaryConnection connection(device);
  // With null pointers the call serves only to learn the number of types.
  const int count = JLINKARM_GetResetTypeDesc(0, nullptr, nullptr);
  for (int index = 0; index < count; ++index) {
    const char* name = nullptr;
    const char* description = nullptr;
    JLINKARM_GetResetTypeDesc(index, &name, &description);
    char key[16];
    // Two digits keep text order and number order the same up to 99: "02" sorts before "10".
    std::snprintf(key, sizeof key, "%02d", index);
    sSupportedResetTypes[key] = name ? name : "";
  }
  return &sSupportedResetTypes;
}
