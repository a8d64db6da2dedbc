#include "agent_framework/VRXTCFService.h"

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/PropertyUtils.h"

VRXTCFService::VRXTCFService(AgentPluginIntf* intf, const char* name) : TCFService(intf, name) {
  AddCommand("getContext", &VRXTCFService::commandGetContext);
  AddCommand("getChildren", &VRXTCFService::commandGetChildren);
}

VRXTCFService::~VRXTCFService() = default;

// The service name is the default type. If an override returns null, no context is recognized and
// createContext sets no type of its own.
const char* VRXTCFService::getUniqueChildType() { return GetName(); }

bool VRXTCFService::isContextRecognized(const Context* context) {
  const char* type = getUniqueChildType();
  return context && type && context->GetProperty("ContextType").GetString() == type;
}

bool VRXTCFService::isParentContextRecognized(const Context* parent) {
  // A null parent stands for the top level and is accepted.
  return !parent || parent == getRootContext() || isContextRecognized(parent);
}

bool VRXTCFService::anyConnected() { return !Channel::OpenChannels().empty(); }

VRXTCFService* VRXTCFService::getContextService(const Context* context) {
  return isContextRecognized(context) ? this : nullptr;
}

void VRXTCFService::addAndNotify(Context* context) {
  ContextManager::addContext(context);
  EventClientNotifier::SendContextAdded(GetName(), context);
}

void VRXTCFService::removeAndNotify(Context* context) {
  if (!context) return;
  // The id is copied first, so the event doesn't need the context after its removal. The event is
  // sent only if something was removed.
  std::string id = context->GetID();
  if (ContextManager::removeContext(id)) EventClientNotifier::SendContextRemoved(GetName(), id);
}

// Only builds the context; it is not registered until it goes through addAndNotify. ID and
// ParentID are left out of the copied properties because the id and the parent argument already
// supply them.
Context* VRXTCFService::createContext(Context* parent, const Properties& props) {
  std::string id = PropertyUtils::Get(props, "ID").GetString();
  if (id.empty()) throw AgentException("A new context needs an ID", ERR_INV_CONTEXT);
  auto* context = new Context(id, parent ? parent->GetID() : std::string());
  for (const auto& [key, value] : props)
    if (key != "ID" && key != "ParentID") context->SetProperty(key, value);
  // Set after the copy loop, so it replaces a ContextType passed in props.
  if (const char* type = getUniqueChildType()) context->SetProperty("ContextType", type);
  return context;
}

std::vector<Context*> VRXTCFService::getTopLevelContexts() { return ContextManager::getRootContexts(); }

void VRXTCFService::commandGetContext(const char* token, TCFChannel& channel) {
  TCFInputStream& in = channel.getInputStream();
  std::string id = in.readString();
  in.readZero();
  in.readComplete();
  TCFOutputStream& out = channel.getOutputStream();
  Context* context = ContextManager::findContext(id);
  if (!context || !isContextRecognized(context)) {
    // The 1 adds a null in place of the properties, so the failed reply has as many fields as a
    // good one.
    out.writeCompleteReply(token, ERR_INV_CONTEXT, 1);
    return;
  }
  out.writeReplyHeader(token);
  out.writeError(0);
  out.writeJson(PropertyUtils::ToJson(context->GetProperties()));
  out.writeZero();
  out.writeComplete();
}

void VRXTCFService::commandGetChildren(const char* token, TCFChannel& channel) {
  TCFInputStream& in = channel.getInputStream();
  std::string id = in.readString();
  in.readZero();
  in.readComplete();
  TCFOutputStream& out = channel.getOutputStream();
  Context* parent = id.empty() ? getRootContext() : ContextManager::findContext(id);
  if ((!id.empty() && !parent) || !isParentContextRecognized(parent)) {
    out.writeCompleteReply(token, ERR_INV_CONTEXT, 1);
    return;
  }
  ensureChildrenInitialized(parent);
  Json::Value ids(Json::arrayValue);
  for (Context* c : parent ? parent->GetChildren() : getTopLevelContexts())
    if (isContextRecognized(c)) ids.append(c->GetID());
  out.writeReplyHeader(token);
  out.writeError(0);
  out.writeJson(ids);
  out.writeZero();
  out.writeComplete();
}
