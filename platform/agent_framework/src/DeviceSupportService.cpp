/*
 * Answers getResetTypes: the context ID is resolved to its device, and the reply is one JSON
 * object that maps each reset type to its description. The handler keeps no state between
 * commands.
 */
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/TCFService.h"

namespace {
// DeviceSupport: the reset types by context, and the events bridges send
// about the device's contexts ("Sticky" marks).
class DeviceSupportService : public BaseVRXTCFService {
 public:
  explicit DeviceSupportService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "DeviceSupport") {
    AddCommand("getResetTypes", &DeviceSupportService::GetResetTypes);
  }

 private:
  void GetResetTypes(const char* token, TCFChannel& ch) {
    Context* context = FindContextOrThrow(ReadStringArgument(ch.getInputStream()));
    ch.getInputStream().readComplete();
    Json::Value types(Json::objectValue);
    DeviceContext* device = DebugBridge::getDeviceContext(context);
    // A context without a device, or a device that offers no reset types, is not an error: the
    // reply is then an empty object. An unknown ID has already thrown above.
    if (PropertyEnumMap* offered = device ? SupportedResetTypes(GetPluginIntf(), device) : nullptr)
      for (const auto& [type, description] : *offered) types[type] = description;
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {types});
  }
};
}  // namespace

TCFService* NewDeviceSupportService(AgentPluginIntf* intf) { return new DeviceSupportService(intf); }
