// The configuration options of a J-Link probe: how it shows itself on USB
// ("addressingMode"), its network settings when it has them ("dhcp",
// "ipaddress", "subnetmask", "gateway", "dnsserver") and the interface speed
// ("jlinkspeed"). Each operation holds the J-Link connection for its length.
#pragma once
#include "agent_framework/ServiceExtensions.h"
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API SeggerDebugAdapterServiceExtensionFactory : public DebugAdapterServiceExtension {
 public:
  explicit SeggerDebugAdapterServiceExtensionFactory(AgentPluginIntf* intf);
  ~SeggerDebugAdapterServiceExtensionFactory() override;
  PropertyTypeInfoMap* GetSupportedConfigOptions(Context* context) override;
  void GetConfig(Context* context, Properties& configProps) override;
  // Applies the options given in order: addressing mode, speed, network
  // settings; a failure is raised at once and what came before stays.
  void SetConfig(Context* context, const Properties& configProps) override;
  bool IsApplicableFor(const Context* context) override;
};
