#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <vector>

#include "agent_framework/AgentException.h"
#include "agent_framework/PropertyTypeInfo.h"
#include "agent_framework/PropertyValue.h"

class AgentPluginIntf;
class Context;
class DeviceContext;
class DebugBridge;
class TCFChannel;

// What a plug-in adds to a framework service for the contexts it applies to.
// Registered under a key ("DebugAdapter", "DeviceSupport"); the framework
// asks the extensions of a key in registration order.
class AGENT_FRAMEWORK_API TCFServiceExtension {
 public:
  explicit TCFServiceExtension(AgentPluginIntf* intf = nullptr) : m_intf(intf) {}
  virtual ~TCFServiceExtension() = default;
  virtual bool IsApplicableFor(const Context* context) = 0;
  // The context's device context (itself or its nearest device ancestor);
  // null when there is none.
  virtual DeviceContext* GetDeviceContext(const Context* context);
  // Adds the adapters this extension can see ("SerialNumber", "ProductName",
  // "Vendor", "TransportType", ...); the default lists none.
  virtual void ListAdapters(std::vector<Properties>& /*adapters*/) {}

  AgentPluginIntf* GetPluginIntf() const { return m_intf; }

 protected:
  // Classes on the virtual base pass the interface on through this, since
  // only the most derived class constructs the base.
  void SetPluginIntf(AgentPluginIntf* intf) {
    if (!m_intf) m_intf = intf;
  }

  AgentPluginIntf* m_intf;
};

// Creates the debug bridge for a client's connection; the framework owns the
// bridge. A failed connection throws AgentException with its text.
class AGENT_FRAMEWORK_API DebugBridgeFactory : public TCFServiceExtension {
 public:
  explicit DebugBridgeFactory(AgentPluginIntf* intf) : TCFServiceExtension(intf) {}
  virtual DebugBridge* CreateDebugBridge(TCFChannel& channel, Properties& props) = 0;
  // True when CreateDebugBridge may run on a thread of its own (it touches no
  // context and takes the bridge lock around its target calls): a connect
  // that waits long on its target then holds only the client that asked.
  virtual bool CreatesBridgeOffDispatchThread() const { return false; }
};

// Tells the framework about the target library a plug-in drives.
class AGENT_FRAMEWORK_API DebugClientDLLHelper : public TCFServiceExtension {
 public:
  explicit DebugClientDLLHelper(AgentPluginIntf* intf) : TCFServiceExtension(intf) {}
  virtual bool IsClientDLLOpen() = 0;
  virtual bool SupportsMultipleConnections() = 0;
};

// Configuration options of a context. The defaults offer none, read none
// and refuse to write.
class AGENT_FRAMEWORK_API ConfigurableContextServiceExtension : public virtual TCFServiceExtension {
 public:
  explicit ConfigurableContextServiceExtension(AgentPluginIntf* intf) { SetPluginIntf(intf); }
  virtual PropertyTypeInfoMap* GetSupportedConfigOptions(Context* /*context*/) { return nullptr; }
  virtual void GetConfig(Context* /*context*/, Properties& /*configProps*/) {}
  virtual void SetConfig(Context* /*context*/, const Properties& /*configProps*/) {
    throw AgentException("SetConfig not implemented");
  }
};

// The "DebugAdapter" configuration extension.
class AGENT_FRAMEWORK_API DebugAdapterServiceExtension : public ConfigurableContextServiceExtension {
 public:
  explicit DebugAdapterServiceExtension(AgentPluginIntf* intf)
      : ConfigurableContextServiceExtension(intf) {}
};

// The "DeviceSupport" extension: configuration and reset types.
class AGENT_FRAMEWORK_API DeviceSupportServiceExtension : public ConfigurableContextServiceExtension {
 public:
  explicit DeviceSupportServiceExtension(AgentPluginIntf* intf)
      : ConfigurableContextServiceExtension(intf) {}
  // Reset type key to description; null when the device offers none.
  virtual PropertyEnumMap* GetSupportedResetTypes(DeviceContext* /*device*/) { return nullptr; }
};

// Claims the device contexts of a kind of debug adapter.
class AGENT_FRAMEWORK_API DebugAdapterFactory : public TCFServiceExtension {
 public:
  explicit DebugAdapterFactory(AgentPluginIntf* intf) : TCFServiceExtension(intf) {}
};
