/*
 * Answers questions about a context by its place in the tree, walking parent links upwards from
 * it. Searches for memory or register contexts below a point scan all contexts and keep those
 * whose parent chain passes through it. Nothing is cached, so each call sees the tree as it is at
 * that moment.
 */
#include "agent_framework/ContextUtils.h"

#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/MemoryInAgent.h"
#include "agent_framework/RegisterInAgent.h"

namespace {
// The walk starts at the context itself, so a context counts as below itself.
bool IsBelow(const Context* c, const Context* under) {
  for (const Context* p = c; p; p = p->GetParent())
    if (p == under) return true;
  return false;
}

// A null starting point lifts the restriction and returns all contexts of the type.
template <class T>
std::vector<T*> ContextsOfKind(const Context* under) {
  std::vector<T*> found;
  for (Context* c : ContextManager::getAllContexts()) {
    T* typed = dynamic_cast<T*>(c);
    if (typed && (!under || IsBelow(c, under))) found.push_back(typed);
  }
  return found;
}
}  // namespace

DeviceContext* ContextUtils::getDeviceContext(const Context* context) {
  for (const Context* c = context; c; c = c->GetParent())
    if (auto* device = dynamic_cast<const DeviceContext*>(c)) return const_cast<DeviceContext*>(device);
  return nullptr;
}

std::vector<MemoryInAgent*> ContextUtils::getMemoryContexts(const Context* under) {
  return ContextsOfKind<MemoryInAgent>(under);
}

std::vector<RegisterInAgent*> ContextUtils::getRegisterContexts(const Context* under) {
  return ContextsOfKind<RegisterInAgent>(under);
}

// The nearest value wins, starting with the context's own. A memory with "NumBanks" 1 under a
// device with 4 gives 1 and so is not banked. Zero means that nothing on the way up sets it.
int ContextUtils::getNumBanks(const Context* context) {
  for (const Context* c = context; c; c = c->GetParent())
    if (c->HasProperty("NumBanks")) return c->GetProperty("NumBanks").GetInt();
  return 0;
}

bool ContextUtils::contextIsBanked(const Context* context) { return getNumBanks(context) > 1; }
