#pragma once
// The service extensions through which the framework finds the 8051
// support: the adapter-library helper, the bridge factory, the adapter's
// configuration options and the device's reset types.
#include "agent_framework/ServiceExtensions.h"

class Context;
class DeviceContext;

// True for a device context whose "Family" is exactly "8051".
bool IsApplicableFor8051(const DeviceContext* device);

class Qlon8051DebugClientDLLHelper : public DebugClientDLLHelper {
 public:
  explicit Qlon8051DebugClientDLLHelper(AgentPluginIntf* intf) : DebugClientDLLHelper(intf) {}
  bool IsApplicableFor(const Context* context) override;
  bool IsClientDLLOpen() override;
  bool SupportsMultipleConnections() override { return false; }
  // The adapters the library lists, real and simulated.
  void ListAdapters(std::vector<Properties>& adapters) override;
};

// The debug interface argument of ConnectUSB.
enum ConnectionType { JTAG = 0, C2 = 1 };

class DebugBridgeQuillonAdapter8051Factory : public DebugBridgeFactory {
 public:
  explicit DebugBridgeQuillonAdapter8051Factory(AgentPluginIntf* intf) : DebugBridgeFactory(intf) {}
  bool IsApplicableFor(const Context* context) override;
  // Connects through the library under the bridge lock, touching no context:
  // an adapter that does not answer holds only the client that asked.
  bool CreatesBridgeOffDispatchThread() const override { return true; }
  DebugBridge* CreateDebugBridge(TCFChannel& channel, Properties& props) override;
  ConnectionType GetConnectionType(Properties props);
};

class DebugAdapterServiceExtension8051Factory : public DebugAdapterServiceExtension {
 public:
  explicit DebugAdapterServiceExtension8051Factory(AgentPluginIntf* intf)
      : TCFServiceExtension(intf), DebugAdapterServiceExtension(intf) {}
  PropertyTypeInfoMap* GetSupportedConfigOptions(Context* context) override;
  void GetConfig(Context* context, Properties& configProps) override;
  void SetConfig(Context*, const Properties&) override {}
  bool IsApplicableFor(const Context* context) override;
};

class DeviceSupportServiceExtension8051Factory : public DeviceSupportServiceExtension {
 public:
  explicit DeviceSupportServiceExtension8051Factory(AgentPluginIntf* intf)
      : TCFServiceExtension(intf), DeviceSupportServiceExtension(intf) {}
  PropertyEnumMap* GetSupportedResetTypes(DeviceContext* device) override;
  bool IsApplicableFor(const Context* context) override;
};

// The C2 clock strobe byte for a "clkstrobe" text (steps of 0.125, offset 1).
unsigned char ClockStrobeByte(const std::string& text);
