/*
 * Builds TCF event messages and sends them to the open channels. Each message is put together
 * completely on the calling thread, then handed to Broadcast, which walks the channels on the
 * dispatch thread. Contexts are thus read at the time of the call, and a queued message holds no
 * pointer to them.
 */
#include "agent_framework/EventClientNotifier.h"

#include <memory>

#include "EventLoop.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Context.h"
#include "agent_framework/PropertyUtils.h"
#include "agent_framework/TCFOutputStream.h"

namespace {
// Builds one event message; `args` are whole JSON arguments.
std::string BuildEvent(const char* service, const char* name, const std::vector<Json::Value>& args) {
  std::string wire;
  // The callback assigns instead of appending, so this relies on the stream handing over the
  // message in one piece, before wire is returned.
  TCFOutputStream out([&wire](std::string&& w) { wire = std::move(w); });
  out.writeEventHeader(service, name);
  for (const Json::Value& a : args) {
    out.writeJson(a);
    out.writeZero();
  }
  out.writeComplete();
  return wire;
}

// The context events and memoryChanged carry lists; this wraps the single item they report.
Json::Value ArrayOf(Json::Value item) {
  Json::Value a(Json::arrayValue);
  a.append(std::move(item));
  return a;
}
}  // namespace

void EventClientNotifier::Broadcast(std::string wire) {
  auto send = [w = std::move(wire)] {
    for (Channel* c : Channel::OpenChannels()) c->SendMessage(w);
  };
  // On the dispatch thread the message is sent before Broadcast returns; from another thread it
  // waits behind the events already queued. The channels are looked up when send runs, not when
  // the message was built.
  if (is_dispatch_thread()) send();
  else EventLoop::Instance().PostFunction(std::move(send));
}

void EventClientNotifier::SendEvent(const char* service, const char* name, const std::vector<Json::Value>& args) {
  Broadcast(BuildEvent(service, name, args));
}

void EventClientNotifier::SendContextChanged(const char* service, const Context* context) {
  if (!context) return;
  Broadcast(BuildEvent(service, "contextChanged", {ArrayOf(PropertyUtils::ToJson(context->GetProperties()))}));
}

void EventClientNotifier::SendContextAdded(const char* service, const Context* context) {
  if (!context) return;
  Broadcast(BuildEvent(service, "contextAdded", {ArrayOf(PropertyUtils::ToJson(context->GetProperties()))}));
}

// Takes the ID, not the context, so it can still be called once the context is gone.
void EventClientNotifier::SendContextRemoved(const char* service, const std::string& id) {
  Broadcast(BuildEvent(service, "contextRemoved", {ArrayOf(Json::Value(id))}));
}

void EventClientNotifier::SendMemoryChangedEvent(const Context* memory, unsigned long address,
                                                 unsigned long size) {
  if (!memory) return;
  Json::Value range(Json::objectValue);
  range["addr"] = static_cast<Json::UInt64>(address);
  range["size"] = static_cast<Json::UInt64>(size);
  Broadcast(BuildEvent("Memory", "memoryChanged", {Json::Value(memory->GetID()), ArrayOf(range)}));
}

void EventClientNotifier::SendRegisterChangedEvent(const Context* reg) {
  if (!reg) return;
  Broadcast(BuildEvent("Registers", "registerChanged", {Json::Value(reg->GetID())}));
}

void EventClientNotifier::SendSerialError(const char* portID, const char* message) {
  // Json::Value cannot be built from a null character pointer, so null becomes an empty text.
  Broadcast(BuildEvent("Serial", "error", {Json::Value(portID ? portID : ""), Json::Value(message ? message : "")}));
}
