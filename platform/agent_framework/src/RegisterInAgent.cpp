#include "agent_framework/RegisterInAgent.h"

#include "agent_framework/AgentException.h"
#include "agent_framework/ContextManager.h"

RegisterGroupInAgent* RegisterGroupInAgent::findOrCreateRegisterGroup(const std::string& name,
                                                                      const std::string& id,
                                                                      const std::string& parentID) {
  if (!ContextManager::findContext(parentID))
    throw AgentException("Unknown parent context: " + parentID, ERR_INV_CONTEXT);
  // Parent "P1" and id "core" give "P1.core".
  const std::string fullID = parentID + "." + id;
  if (Context* existing = ContextManager::findContext(fullID)) {
    // The ID may belong to another kind of context, which can't be returned as a group. A group
    // found here keeps its first Name; the name argument is then ignored.
    auto* group = dynamic_cast<RegisterGroupInAgent*>(existing);
    if (!group) throw AgentException("Context " + fullID + " is not a register group", ERR_INV_CONTEXT);
    return group;
  }
  auto* group = new RegisterGroupInAgent(fullID, parentID);
  group->SetProperty("Name", name);
  ContextManager::addContext(group);
  return group;
}

RegisterInAgent* RegisterInAgent::CreateRegister(const std::string& name, unsigned size,
                                                 const std::string& groupID, const char* role,
                                                 const char* description) {
  if (!dynamic_cast<RegisterGroupInAgent*>(ContextManager::findContext(groupID)))
    throw AgentException("Unknown register group: " + groupID, ERR_INV_CONTEXT);
  if (size == 0) throw AgentException("Register " + name + " has size 0", ERR_INV_DATA_SIZE);
  auto* reg = new RegisterInAgent(groupID + "." + name, groupID);
  reg->SetProperty("Name", name);
  reg->SetProperty("Size", size);
  // A debugger shows a register only when it knows it may read it; a
  // description may still say otherwise.
  reg->SetProperty("Readable", true);
  reg->SetProperty("Writeable", true);
  if (role && *role) reg->SetProperty("Role", role);
  if (description && *description) reg->SetProperty("Description", description);
  ContextManager::addContext(reg);
  return reg;
}
