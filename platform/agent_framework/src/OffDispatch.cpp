#include "OffDispatch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "agent_framework/Channel.h"
#include "agent_framework/Events.h"

namespace {
struct Pending {
  Channel* channel = nullptr;
  OffDispatch::Done done;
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
  p->done(stopping || is_channel_closed(p->channel));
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

namespace OffDispatch {

void Run(Channel* channel, std::function<void()> work, Done done) {
  static uintptr_t next = 0;
  const uintptr_t key = ++next;
  auto p = std::make_unique<Pending>();
  p->channel = channel;
  p->done = std::move(done);
  channel_lock(channel);
  p->worker = std::thread([key, work = std::move(work)] {
    work();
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

}  // namespace OffDispatch
