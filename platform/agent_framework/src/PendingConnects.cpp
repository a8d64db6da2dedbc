#include "PendingConnects.h"

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "agent_framework/AgentException.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Events.h"
#include "agent_framework/ServiceExtensions.h"

namespace {
struct Pending {
  Channel* channel = nullptr;
  PendingConnects::Completion done;
  PendingConnects::Outcome outcome;
  std::thread worker;
};

// Dispatch thread only. The posted event carries the key, not the record, so
// an event left queued as the agent stops owns nothing.
std::map<uintptr_t, std::unique_ptr<Pending>>& Table() {
  static std::map<uintptr_t, std::unique_ptr<Pending>> pending;
  return pending;
}

void Finish(std::unique_ptr<Pending> p, bool stopping) {
  p->worker.join();
  p->done(p->outcome, stopping || is_channel_closed(p->channel));
  channel_unlock(p->channel);
}

void Complete(void* key) {
  auto it = Table().find(reinterpret_cast<uintptr_t>(key));
  if (it == Table().end()) return;
  std::unique_ptr<Pending> p = std::move(it->second);
  Table().erase(it);
  Finish(std::move(p), false);
}
}  // namespace

namespace PendingConnects {

void Start(Channel* channel, DebugBridgeFactory* factory, Properties props, Completion done) {
  static uintptr_t next = 0;
  const uintptr_t key = ++next;
  auto p = std::make_unique<Pending>();
  p->channel = channel;
  p->done = std::move(done);
  channel_lock(channel);
  Pending* raw = p.get();
  raw->worker = std::thread([raw, factory, key, props = std::move(props)]() mutable {
    TCFChannel ch(raw->channel);
    try {
      raw->outcome.bridge = factory->CreateDebugBridge(ch, props);
    } catch (const AgentException& e) {
      raw->outcome.code = e.GetCode();
      raw->outcome.error = e.what();
    } catch (const std::exception& e) {
      raw->outcome.code = ERR_OTHER;
      raw->outcome.error = e.what();
    }
    post_event(&Complete, reinterpret_cast<void*>(key));
  });
  Table()[key] = std::move(p);
}

void FinishAll() {
  while (!Table().empty()) {
    std::unique_ptr<Pending> p = std::move(Table().begin()->second);
    Table().erase(Table().begin());
    Finish(std::move(p), true);
  }
}

}  // namespace PendingConnects
