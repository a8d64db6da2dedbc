// The reset types the J-Link library offers for the connected probe and
// target, asked once and kept for the process.
#pragma once
#include "agent_framework/ServiceExtensions.h"
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API SeggerDeviceSupportServiceExtensionFactory : public DeviceSupportServiceExtension {
 public:
  explicit SeggerDeviceSupportServiceExtensionFactory(AgentPluginIntf* intf);
  ~SeggerDeviceSupportServiceExtensionFactory() override;
  // Keys "00", "01", ... (the reset type the bridge takes) to names.
  PropertyEnumMap* GetSupportedResetTypes(DeviceContext* device) override;
  bool IsApplicableFor(const Context* context) override;
};
