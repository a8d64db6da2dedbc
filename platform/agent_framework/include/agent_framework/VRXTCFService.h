#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

#include "agent_framework/PropertyValue.h"
#include "agent_framework/TCFService.h"

class Context;

// A service that offers contexts of its own: it answers "getContext" and
// "getChildren" for the contexts it recognises and announces the contexts
// it adds and removes. By default it recognises the contexts whose
// "ContextType" is its getUniqueChildType().
class AGENT_FRAMEWORK_API VRXTCFService : public TCFService {
 public:
  VRXTCFService(AgentPluginIntf* intf, const char* name);
  ~VRXTCFService() override;

  const char* GetName() const override { return TCFService::GetName(); }
  // getContext "id" -> <error> <context object or null>
  virtual void commandGetContext(const char* token, TCFChannel& channel);
  virtual bool isContextRecognized(const Context* context);
  // A null parent is the root.
  virtual bool isParentContextRecognized(const Context* parent);
  // Called before a parent's children are listed; creates them if needed.
  virtual void ensureChildrenInitialized(Context* /*parent*/) {}
  // Some client has said Hello.
  virtual bool anyConnected();
  // The "ContextType" of this service's contexts (its name by default).
  virtual const char* getUniqueChildType();
  // The parent that stands for "" in getChildren; null: the tree's roots.
  virtual Context* getRootContext() { return nullptr; }
  // What getChildren of the root lists (with no root context): the tree's
  // roots of this service's type, unless the service says otherwise.
  virtual std::vector<Context*> getTopLevelContexts();
  // Adds the context to the ContextManager and sends contextAdded.
  virtual void addAndNotify(Context* context);
  // Removes the context (when it is not locked) and sends contextRemoved.
  virtual void removeAndNotify(Context* context);
  // The service answering for a context: this one when it recognises it.
  virtual VRXTCFService* getContextService(const Context* context);
  // A new context of this service's type with the given properties ("ID"
  // required); not yet added.
  virtual Context* createContext(Context* parent, const Properties& props);
  virtual bool propertyChangeIsSignificant(const std::string& /*key*/) { return true; }
  virtual bool propertyChangeIsValid(Context* /*context*/, const std::string& /*key*/,
                                     const PropertyValue& /*value*/) {
    return true;
  }

  // getChildren "parent" | null -> <error> <array of IDs>
  void commandGetChildren(const char* token, TCFChannel& channel);
};
