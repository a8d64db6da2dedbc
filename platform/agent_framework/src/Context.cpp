/*
 * Holds a context's properties, lock count and place in the tree. Relatives are stored as IDs and
 * looked up in ContextManager on each call, so a removed one yields null or is left out instead of
 * a dangling pointer.
 */
#include "agent_framework/Context.h"

#include "agent_framework/ContextManager.h"

Context::Context(const std::string& id, const std::string& parentID) : m_id(id), m_parentID(parentID) {
  // A copy for readers of the properties: changing "ID" or "ParentID" later does not move the
  // context in the tree.
  m_properties["ID"] = id;
  if (!parentID.empty()) m_properties["ParentID"] = parentID;
}

Context::~Context() = default;

PropertyValue Context::GetProperty(const std::string& key) const {
  auto it = m_properties.find(key);
  return it == m_properties.end() ? PropertyValue() : it->second;
}

bool Context::HasProperty(const std::string& key) const { return m_properties.count(key) != 0; }

void Context::SetProperty(const std::string& key, const PropertyValue& value) { m_properties[key] = value; }

void Context::UnsetProperty(const std::string& key) { m_properties.erase(key); }

void Context::Unlock() {
  if (m_lockCount > 0) --m_lockCount;
}

Context* Context::GetParent() const {
  return m_parentID.empty() ? nullptr : ContextManager::findContext(m_parentID);
}

std::vector<Context*> Context::GetChildren() const {
  std::vector<Context*> children;
  for (const std::string& id : m_childIDs)
    if (Context* c = ContextManager::findContext(id)) children.push_back(c);
  return children;
}
