// ContextReset: the reset types a connection's device offers ("DeviceSupport"
// extension) and the reset itself through the bridge.
#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/TCFService.h"

// Returns null both when no extension serves the device and when the extension offers no reset
// types. Both callers read null as "nothing offered": GetCapabilities replies with an empty list,
// Reset refuses the type.
PropertyEnumMap* SupportedResetTypes(AgentPluginIntf* intf, DeviceContext* device) {
  auto* ext = intf->FindServiceExtension<DeviceSupportServiceExtension>("DeviceSupport", device);
  return ext ? ext->GetSupportedResetTypes(device) : nullptr;
}

namespace {
class ContextResetService : public BaseVRXTCFService {
 public:
  explicit ContextResetService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "ContextReset") {
    AddCommand("getCapabilities", &ContextResetService::GetCapabilities);
    AddCommand("reset", &ContextResetService::Reset);
  }

 private:
  // An empty ID or a context without a device above it gives an empty list, not an error. An ID
  // that matches no context makes FindContextOrThrow end the command instead.
  void GetCapabilities(const char* token, TCFChannel& ch) {
    std::string id = ReadStringArgument(ch.getInputStream());
    ch.getInputStream().readComplete();
    Json::Value caps(Json::arrayValue);
    if (!id.empty()) {
      DeviceContext* device = DebugBridge::getDeviceContext(FindContextOrThrow(id));
      if (PropertyEnumMap* types = device ? SupportedResetTypes(GetPluginIntf(), device) : nullptr) {
        for (const auto& [type, description] : *types) {
          Json::Value c(Json::objectValue);
          c["Type"] = type;
          c["Description"] = description;
          caps.append(c);
        }
      }
    }
    ReplyWithResults(ch.getOutputStream(), token, nullptr, {caps});
  }

  // "id" "type" {params}: params "Suspend" true halts the target after it.
  void Reset(const char* token, TCFChannel& ch) {
    TCFInputStream& in = ch.getInputStream();
    std::string id = ReadStringArgument(in);
    std::string type = ReadStringArgument(in);
    Json::Value params = in.AtEnd() ? Json::Value() : ReadJsonArgument(in);
    // The whole message is read before the first lookup that can throw, so a bad ID or type leaves
    // no unread arguments in the stream.
    in.readComplete();
    Context* context = FindContextOrThrow(id);
    DebugBridge* bridge = BridgeOrThrow(context);
    PropertyEnumMap* types = SupportedResetTypes(GetPluginIntf(), DebugBridge::getDeviceContext(context));
    // The type must be a key of the same map that GetCapabilities lists as "Type", so the bridge
    // is never handed a name its device did not offer.
    if (!types || !types->count(type))
      throw AgentException("Unknown reset type \"" + type + "\" for " + id, ERR_INV_COMMAND);
    if (ERROR_STRING e = bridge->Reset(type)) return ReplyWithResults(ch.getOutputStream(), token, e);
    // A missing "Suspend" reads as a JSON null, fails isBool and leaves the target as the reset
    // left it.
    if (params.isObject() && params["Suspend"].isBool() && params["Suspend"].asBool()) {
      bool running = false;
      // IsRunning returns null on success, so the negation means the state was read. A target
      // already halted, or one whose state cannot be read, is not suspended and the reset still
      // counts as a success.
      if (!bridge->IsRunning(running) && running) {
        if (ERROR_STRING e = bridge->Suspend()) return ReplyWithResults(ch.getOutputStream(), token, e);
      }
    }
    ReplyWithResults(ch.getOutputStream(), token, nullptr);
  }
};

}  // namespace

TCFService* NewContextResetService(AgentPluginIntf* intf) { return new ContextResetService(intf); }
