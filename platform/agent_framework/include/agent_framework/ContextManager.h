#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

class Context;

// The process's contexts by ID. All contexts are owned here once added.
class AGENT_FRAMEWORK_API ContextManager {
 public:
  // Takes ownership. Throws AgentException (ERR_INV_CONTEXT) and deletes
  // the context when its ID is taken or its parent is unknown.
  static Context* addContext(Context* context);
  // Null when there is none.
  static Context* findContext(const std::string& id);
  // Removes the context and everything below it. False (nothing removed)
  // when the ID is unknown or the context or one below it is locked.
  static bool removeContext(const std::string& id);
  // Contexts without a parent, in the order they were added.
  static std::vector<Context*> getRootContexts();
  // Every context, in the order they were added.
  static std::vector<Context*> getAllContexts();
  // Drops every context, locked or not (agent shutdown).
  static void clear();
};
