#include "DebugServiceSupport.h"

#include <memory>

#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/Events.h"
#include "agent_framework/VRXTCFService.h"

std::string ReadStringArgument(TCFInputStream& in) {
  std::string s = in.readString();
  in.readZero();
  return s;
}

Json::Value ReadJsonArgument(TCFInputStream& in) {
  Json::Value v = in.readJson();
  in.readZero();
  return v;
}

long long ReadLongArgument(TCFInputStream& in) {
  long long v = in.readLong();
  in.readZero();
  return v;
}

Context* FindContextOrThrow(const std::string& id) {
  Context* c = ContextManager::findContext(id);
  if (!c) throw AgentException("Unknown context " + id, ERR_INV_CONTEXT);
  return c;
}

DebugBridge* BridgeOrThrow(const Context* context) {
  DebugBridge* bridge = DebugBridge::FindBridge(context);
  if (!bridge) throw AgentException("No debug connection for context " + context->GetID(), ERR_INV_CONTEXT);
  return bridge;
}

std::vector<Context*> ConnectedDevicesChildren(VRXTCFService& service) {
  std::vector<Context*> top;
  for (Context* root : ContextManager::getRootContexts())
    if (dynamic_cast<DeviceContext*>(root) && DebugBridge::FindBridge(root))
      for (Context* c : root->GetChildren())
        if (service.isContextRecognized(c)) top.push_back(c);
  return top;
}

void ReplyWithCode(TCFOutputStream& out, const char* token, int code, const std::string& text,
                   const std::vector<Json::Value>& results) {
  out.writeReplyHeader(token);
  out.writeError(code, code ? text.c_str() : nullptr);
  for (const Json::Value& r : results) {
    out.writeJson(r);
    out.writeZero();
  }
  out.writeComplete();
}

void ReplyWithResults(TCFOutputStream& out, const char* token, ERROR_STRING error,
                      const std::vector<Json::Value>& results) {
  // Bridge errors are plain texts without a code, so they go out as ERR_OTHER; a null error means
  // success and becomes code 0.
  ReplyWithCode(out, token, error ? ERR_OTHER : 0, error ? error : "", results);
}

namespace {
struct QueuedReply {
  Channel* channel;
  std::string token;
};

void SendQueuedReply(void* arg) {
  std::unique_ptr<QueuedReply> r(static_cast<QueuedReply*>(arg));
  // The channel may close while the reply waits in the queue. Then nothing is written, but the
  // lock taken in ReplyAfterQueuedEvents is still given back.
  if (!is_channel_closed(r->channel)) ReplyWithResults(r->channel->out, r->token.c_str(), nullptr);
  channel_unlock(r->channel);
}
}  // namespace

void ReplyAfterQueuedEvents(Channel* channel, const std::string& token) {
  channel_lock(channel);
  post_event(&SendQueuedReply, new QueuedReply{channel, token});
}
