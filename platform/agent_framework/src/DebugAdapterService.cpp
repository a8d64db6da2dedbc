#include "agent_framework/DebugAdapterService.h"

#include <memory>
#include <string>
#include <vector>

#include "DebugServices.h"
#include "DebugServiceSupport.h"
#include "OffDispatch.h"
#include "PendingConnects.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/ContextUtils.h"
#include "agent_framework/DeviceDescription.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/PropertyUtils.h"

namespace {
// Announces a new connection's contexts to every client.
void AnnounceConnection(DeviceContext* device) {
  // The device goes out before the memories below it, so a client knows the parent when the
  // children arrive. The memories share one event, which is left out when there are none.
  EventClientNotifier::SendContextAdded("RunControl", device);
  Json::Value memories(Json::arrayValue);
  for (MemoryInAgent* m : ContextUtils::getMemoryContexts(device)) memories.append(PropertyUtils::ToJson(m->GetProperties()));
  if (!memories.empty()) EventClientNotifier::SendEvent("Memory", "contextAdded", {memories});
  EventClientNotifier::SendEvent("Registers", "contextChanged", {});
}

// Gives the device context what its description holds: found by "Family"
// and "PartName" when the connection names a part. Returns the
// description's own properties.
Properties ApplyDescription(DeviceContext* device, const Properties& props) {
  const std::string part = PropertyUtils::GetPartName(props);
  // A connection without a part name is valid: it runs on the properties the client sent, and the
  // bridge gets an empty description.
  if (part.empty()) return Properties();
  DeviceDescription description;
  std::string error;
  // The part name comes from the request but "Family" from the device context, so Connect must
  // have copied the client's properties before this runs.
  if (!DeviceDescription::Find(DeviceDescription::DefaultFolder(), device->GetProperty("Family").GetString(), part,
                               description, error))
    throw AgentException(error, ERR_INV_CONTEXT);
  description.ApplyTo(device);
  return description.GetProperties();
}

// Looks the device up by ID because it may be gone already. Unlock is repeated until no lock is
// left, as one call need not release them all.
void DiscardDevice(const std::string& id) {
  if (Context* c = ContextManager::findContext(id))
    while (c->IsLocked()) c->Unlock();
  ContextManager::removeContext(id);
}

void DropBridge(DebugBridge* bridge) {
  bridge->Disconnect();
  bridge->StopMonitorThread();
  delete bridge;
}

// The factory has made the bridge: it takes the device context, and the
// connection is announced and answered. Throws (and leaves nothing) when the
// bridge cannot take the context.
void CompleteConnection(TCFOutputStream& out, const std::string& token, const std::string& id, DebugBridge* bridge,
                        const Properties& described) {
  auto* device = dynamic_cast<DeviceContext*>(ContextManager::findContext(id));
  try {
    if (!bridge) throw AgentException("The debug bridge could not be created");
    if (!device) throw AgentException("The device context " + id + " went away", ERR_INV_CONTEXT);
    bridge->AttachToContext(device, described);
    bridge->CreateCoreRegisterContexts(device);
  } catch (...) {
    if (bridge) DropBridge(bridge);
    DiscardDevice(id);
    throw;
  }
  DebugBridge::AddBridge(bridge);
  AnnounceConnection(device);
  bridge->BeginDebugging();
  ReplyWithResults(out, token.c_str(), nullptr, {Json::Value(id)});
}

// A connection whose bridge was made off the dispatch thread: its client is
// answered now, or, when it has gone (or the agent stops), nothing is kept.
void CompletePendingConnection(Channel* channel, const std::string& token, const std::string& id,
                               const Properties& described, PendingConnects::Outcome& outcome, bool abandoned) {
  if (abandoned) {
    if (outcome.bridge) DropBridge(outcome.bridge);
    DiscardDevice(id);
    return;
  }
  if (!outcome.bridge) {
    DiscardDevice(id);
    const std::string text = outcome.error.empty() ? "The debug bridge could not be created" : outcome.error;
    return ReplyWithCode(channel->out, token.c_str(), outcome.code ? outcome.code : ERR_OTHER, text, {Json::Value()});
  }
  try {
    CompleteConnection(channel->out, token, id, outcome.bridge, described);
  } catch (const AgentException& e) {
    ReplyWithCode(channel->out, token.c_str(), e.GetCode(), e.what(), {Json::Value()});
  } catch (const std::exception& e) {
    ReplyWithCode(channel->out, token.c_str(), ERR_OTHER, e.what(), {Json::Value()});
  }
}

// Null when no extension serves the context. GetConfigOptions and GetConfig then reply with an
// empty object, while SetConfig throws.
ConfigurableContextServiceExtension* ConfigExtension(AgentPluginIntf* intf, const Context* context) {
  return intf->FindServiceExtension<ConfigurableContextServiceExtension>("DebugAdapter", context);
}
}  // namespace

DebugAdapterService::DebugAdapterService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "DebugAdapter") {
  AddCommand("getAdapters", &DebugAdapterService::GetAdapters);
  AddCommand("connect", &DebugAdapterService::Connect);
  AddCommand("disconnect", &DebugAdapterService::Disconnect);
  AddCommand("getConfigOptions", &DebugAdapterService::GetConfigOptions);
  AddCommand("getConfig", &DebugAdapterService::GetConfig);
  AddCommand("setConfig", &DebugAdapterService::SetConfig);
  // The close listener is a static function shared by the whole process. Without this flag a
  // second service object would register it again and each close would be handled twice.
  static bool listening = false;
  if (!listening) add_channel_close_listener(&DebugAdapterService::OnChannelClosed);
  listening = true;
}

// A client that goes takes its breakpoints and its connections with it.
void DebugAdapterService::OnChannelClosed(Channel* channel) {
  // Breakpoints go first, while the channel's bridges are still connected and can be found.
  BreakpointsChannelClosed(channel);
  DebugBridge::DisconnectChannel(channel);
}

void DebugAdapterService::unlockAgent() { DebugBridge::AbandonAll(); }

void DebugAdapterService::FinishPendingConnects() { OffDispatch::FinishAll(); }

void DebugAdapterService::GetAdapters(const char* token, TCFChannel& ch) {
  ch.getInputStream().readComplete();
  // Listing reaches the adapter libraries, which a connect to an adapter
  // that does not answer may hold for long: the other clients go on
  // meanwhile, and this one is answered when the listing ends.
  auto adapters = std::make_shared<std::vector<Properties>>();
  auto failure = std::make_shared<std::string>();
  std::vector<TCFServiceExtension*> listers = GetPluginIntf()->GetServiceExtensions("DebugAdapter");
  Channel* channel = ch.getChannel();
  const std::string reply = token;
  OffDispatch::Run(
      channel,
      [listers, adapters, failure] {
        try {
          for (TCFServiceExtension* ext : listers) ext->ListAdapters(*adapters);
        } catch (const std::exception& e) {
          *failure = e.what();
        }
      },
      [channel, reply, adapters, failure](bool abandoned) {
        if (abandoned) return;
        Json::Value list(Json::arrayValue);
        if (!failure->empty()) return ReplyWithCode(channel->out, reply.c_str(), ERR_OTHER, *failure, {list});
        for (const Properties& a : *adapters) list.append(PropertyUtils::ToJson(a));
        ReplyWithResults(channel->out, reply.c_str(), nullptr, {list});
      });
}

void DebugAdapterService::Connect(const char* token, TCFChannel& ch) {
  TCFInputStream& in = ch.getInputStream();
  Properties props;
  in.readProperties(props);
  in.readZero();
  in.readComplete();
  std::string id;
  do id = "dev" + std::to_string(++m_nextDevice);
  while (ContextManager::findContext(id));
  auto* device = new DeviceContext(id);
  for (const auto& [key, value] : props)
    if (key != "ID" && key != "ParentID") device->SetProperty(key, value);
  ContextManager::addContext(device);
  DebugBridgeFactory* factory = nullptr;
  Properties described;
  try {
    described = ApplyDescription(device, props);
    SetRunControlProperties(device);
    factory = GetPluginIntf()->FindServiceExtension<DebugBridgeFactory>("DebugAdapter", device);
    if (!factory)
      throw AgentException("No debug bridge for family \"" + device->GetProperty("Family").GetString() + "\"",
                           ERR_UNSUPPORTED);
  } catch (...) {
    DiscardDevice(id);
    throw;
  }
  if (factory->CreatesBridgeOffDispatchThread()) {
    Channel* channel = ch.getChannel();
    const std::string reply = token;
    PendingConnects::Start(channel, factory, props,
                           [channel, reply, id, described](PendingConnects::Outcome& outcome, bool abandoned) {
                             CompletePendingConnection(channel, reply, id, described, outcome, abandoned);
                           });
    return;
  }
  DebugBridge* bridge = nullptr;
  try {
    bridge = factory->CreateDebugBridge(ch, props);
  } catch (...) {
    DiscardDevice(id);
    throw;
  }
  CompleteConnection(ch.getOutputStream(), token, id, bridge, described);
}

// A client ends its own connections only: another client's context goes
// when that client disconnects it or leaves.
void DebugAdapterService::Disconnect(const char* token, TCFChannel& ch) {
  Context* context = FindContextOrThrow(ReadStringArgument(ch.getInputStream()));
  ch.getInputStream().readComplete();
  DebugBridge* bridge = BridgeOrThrow(context);
  if (bridge->GetChannel() && bridge->GetChannel() != ch.getChannel())
    throw AgentException("Context " + context->GetID() +
                             " is another client's connection: a client disconnects only its own",
                         ERR_INV_CONTEXT);
  if (ERROR_STRING e = bridge->Disconnect()) return ReplyWithResults(ch.getOutputStream(), token, e);
  DebugBridge::ReapShutDownBridges();
  ReplyWithResults(ch.getOutputStream(), token, nullptr);
}

void DebugAdapterService::GetConfigOptions(const char* token, TCFChannel& ch) {
  Context* context = FindContextOrThrow(ReadStringArgument(ch.getInputStream()));
  ch.getInputStream().readComplete();
  Json::Value options(Json::objectValue);
  ConfigurableContextServiceExtension* ext = ConfigExtension(GetPluginIntf(), context);
  if (PropertyTypeInfoMap* types = ext ? ext->GetSupportedConfigOptions(context) : nullptr) {
    for (const auto& [name, info] : *types) {
      Json::Value option(Json::objectValue);
      option["Type"] = PropertyTypeInfo::TypeName(info.GetType());
      // "Values" appears only for options with a fixed set of choices.
      if (const PropertyEnumMap* choices = info.GetEnumMap())
        for (const auto& [value, text] : *choices) option["Values"][value] = text;
      options[name] = option;
    }
  }
  ReplyWithResults(ch.getOutputStream(), token, nullptr, {options});
}

void DebugAdapterService::GetConfig(const char* token, TCFChannel& ch) {
  Context* context = FindContextOrThrow(ReadStringArgument(ch.getInputStream()));
  ch.getInputStream().readComplete();
  Properties config;
  if (ConfigurableContextServiceExtension* ext = ConfigExtension(GetPluginIntf(), context)) ext->GetConfig(context, config);
  ReplyWithResults(ch.getOutputStream(), token, nullptr, {PropertyUtils::ToJson(config)});
}

void DebugAdapterService::SetConfig(const char* token, TCFChannel& ch) {
  TCFInputStream& in = ch.getInputStream();
  Context* context = FindContextOrThrow(ReadStringArgument(in));
  ConfigurableContextServiceExtension* ext = ConfigExtension(GetPluginIntf(), context);
  Properties config;
  // The extension is looked up before the properties are read because its option types guide the
  // reading. When it is missing, the error waits until the message has been read to its end.
  in.readProperties(config, ext ? ext->GetSupportedConfigOptions(context) : nullptr);
  in.readZero();
  in.readComplete();
  if (!ext) throw AgentException("SetConfig not implemented");
  ext->SetConfig(context, config);
  ReplyWithResults(ch.getOutputStream(), token, nullptr);
}
