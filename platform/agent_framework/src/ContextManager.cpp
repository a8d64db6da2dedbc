/*
 * Owns the contexts and finds them by ID. The vector holds ownership and order, the map gives
 * quick lookup, and both change together under one mutex. Parents record child IDs, which removal
 * follows to take out a whole subtree. Returned pointers are borrowed and last until removeContext
 * or clear frees the context.
 */
#include "agent_framework/ContextManager.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"

namespace {
struct Registry {
  // Recursive because removeContext holds it while GetParent and GetChildren call findContext,
  // which locks it again.
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<Context>> contexts;  // in the order added
  std::unordered_map<std::string, Context*> byID;
};

Registry& Reg() {
  static Registry registry;
  return registry;
}

// A lock on a descendant counts too: a locked grandchild keeps its grandparent from being removed.
bool AnyLocked(Context* c) {
  if (c->IsLocked()) return true;
  for (Context* child : c->GetChildren())
    if (AnyLocked(child)) return true;
  return false;
}

// Children come before their parent: A with child B and grandchild C gives C, B, A.
void CollectSubtree(Context* c, std::vector<Context*>& out) {
  for (Context* child : c->GetChildren()) CollectSubtree(child, out);
  out.push_back(c);
}
}  // namespace

Context* ContextManager::addContext(Context* context) {
  // Ownership passes at the call, so a rejected context is deleted when the exception leaves. The
  // one exception is a pointer the registry already owns, which would otherwise be freed twice.
  std::unique_ptr<Context> owned(context);
  if (!context) throw AgentException("No context", ERR_INV_CONTEXT);
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  if (context->GetID().empty()) throw AgentException("Context without ID", ERR_INV_CONTEXT);
  auto same = r.byID.find(context->GetID());
  if (same != r.byID.end()) {
    if (same->second == context) owned.release();  // added before: still owned here
    throw AgentException("Context ID already in use: " + context->GetID(), ERR_INV_CONTEXT);
  }
  Context* parent = nullptr;
  if (!context->GetParentID().empty()) {
    auto it = r.byID.find(context->GetParentID());
    if (it == r.byID.end())
      throw AgentException("Unknown parent context: " + context->GetParentID(), ERR_INV_CONTEXT);
    parent = it->second;
  }
  // The checks that reject a context are done by now, so a refusal leaves the parent's child list
  // untouched.
  if (parent) parent->m_childIDs.push_back(context->GetID());
  r.byID[context->GetID()] = context;
  r.contexts.push_back(std::move(owned));
  return context;
}

Context* ContextManager::findContext(const std::string& id) {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.byID.find(id);
  return it == r.byID.end() ? nullptr : it->second;
}

bool ContextManager::removeContext(const std::string& id) {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  auto it = r.byID.find(id);
  // An unknown ID and a locked subtree both give false, with nothing changed.
  if (it == r.byID.end() || AnyLocked(it->second)) return false;
  Context* root = it->second;
  if (Context* parent = root->GetParent()) {
    auto& ids = parent->m_childIDs;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  }
  std::vector<Context*> doomed;
  CollectSubtree(root, doomed);
  // The map entries go first, since GetID needs the contexts that the next step destroys.
  for (Context* c : doomed) r.byID.erase(c->GetID());
  r.contexts.erase(std::remove_if(r.contexts.begin(), r.contexts.end(),
                                  [&](const std::unique_ptr<Context>& c) {
                                    return std::find(doomed.begin(), doomed.end(), c.get()) != doomed.end();
                                  }),
                   r.contexts.end());
  return true;
}

std::vector<Context*> ContextManager::getRootContexts() {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  std::vector<Context*> roots;
  for (auto& c : r.contexts)
    if (c->GetParentID().empty()) roots.push_back(c.get());
  return roots;
}

std::vector<Context*> ContextManager::getAllContexts() {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  std::vector<Context*> all;
  for (auto& c : r.contexts) all.push_back(c.get());
  return all;
}

void ContextManager::clear() {
  Registry& r = Reg();
  std::lock_guard<std::recursive_mutex> lock(r.mutex);
  // Unlike removeContext, this ignores locks. With the map emptied first, a lookup made while
  // contexts are being destroyed finds nothing.
  r.byID.clear();
  r.contexts.clear();
}
