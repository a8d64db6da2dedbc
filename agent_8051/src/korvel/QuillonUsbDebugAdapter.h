#pragma once
// The USB debug adapters of this maker: the factory that claims their
// device contexts.
#include "agent_framework/ServiceExtensions.h"

class AgentPluginIntf;

class WrenDebugAdapterFactory : public DebugAdapterFactory {
 public:
  explicit WrenDebugAdapterFactory(AgentPluginIntf* intf) : DebugAdapterFactory(intf) {}
  // A context whose own properties name a "usb" transport and the vendor "Quillon".
  bool IsApplicableFor(const Context* context) override;
};

class QuillonUsbDebugAdapter {
 public:
  static void RegisterServiceExtensions(AgentPluginIntf* intf);
};
