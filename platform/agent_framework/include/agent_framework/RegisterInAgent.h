#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>

#include "agent_framework/Context.h"

// A group of registers ("Name", "Description", "Role" as given).
class AGENT_FRAMEWORK_API RegisterGroupInAgent : public Context {
 public:
  using Context::Context;
  // The group "<parentID>.<id>" under parentID, created (with "Name") and
  // added to the ContextManager when absent. Throws AgentException when
  // parentID is unknown or the ID belongs to a context of another kind.
  static RegisterGroupInAgent* findOrCreateRegisterGroup(const std::string& name,
                                                         const std::string& id,
                                                         const std::string& parentID);
};

// One register: "Name", "Size" (bytes), "Readable" and "Writeable" (true
// unless its description says otherwise), optional "Role" and "Description".
class AGENT_FRAMEWORK_API RegisterInAgent : public Context {
 public:
  using Context::Context;
  unsigned GetSize() const { return static_cast<unsigned>(GetProperty("Size").GetULong()); }
  // Creates the register "<groupID>.<name>" in the group and adds it to the
  // ContextManager. A null or empty role or description is left out.
  // Throws AgentException for an unknown group, a taken ID or size 0.
  static RegisterInAgent* CreateRegister(const std::string& name, unsigned size,
                                         const std::string& groupID, const char* role,
                                         const char* description);
};
