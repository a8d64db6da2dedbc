#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

#include "agent_framework/PropertyValue.h"

// A node of the agent's context tree (device, memory, register group,
// register, ...). Its properties always hold "ID" and, below the root,
// "ParentID". Contexts are owned by the ContextManager once added.
class AGENT_FRAMEWORK_API Context {
 public:
  explicit Context(const std::string& id, const std::string& parentID = std::string());
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::string& GetID() const { return m_id; }
  const std::string& GetParentID() const { return m_parentID; }

  // The value of a property; an absent one reads as the empty value and is
  // not added.
  PropertyValue GetProperty(const std::string& key) const;
  bool HasProperty(const std::string& key) const;
  void SetProperty(const std::string& key, const PropertyValue& value);
  void UnsetProperty(const std::string& key);
  Properties& GetProperties() { return m_properties; }
  const Properties& GetProperties() const { return m_properties; }

  // The parent and the children as the ContextManager holds them.
  Context* GetParent() const;
  std::vector<Context*> GetChildren() const;
  size_t GetChildCount() const { return m_childIDs.size(); }

  // A locked context is kept by ContextManager::removeContext (counted:
  // each Lock needs its Unlock).
  void Lock() { ++m_lockCount; }
  void Unlock();
  bool IsLocked() const { return m_lockCount > 0; }

 private:
  friend class ContextManager;

  std::string m_id;
  std::string m_parentID;
  Properties m_properties;
  std::vector<std::string> m_childIDs;
  int m_lockCount = 0;
};

// A connected device: the root of one target's memory, register and run
// control contexts. The extensions find it with GetDeviceContext.
class AGENT_FRAMEWORK_API DeviceContext : public Context {
 public:
  using Context::Context;
};
