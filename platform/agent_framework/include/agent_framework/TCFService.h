#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_framework/Channel.h"

class AgentPluginIntf;
class Protocol;

// A named TCF service on the agent's protocol. Its name is offered in every
// Hello from the moment it is constructed. One made under a name the
// protocol offers already is a second service of that name: it takes over
// none of the first one's commands, and the framework refuses to register it.
class AGENT_FRAMEWORK_API TCFService {
 public:
  TCFService(AgentPluginIntf* intf, const char* name);
  virtual ~TCFService();
  TCFService(const TCFService&) = delete;
  TCFService& operator=(const TCFService&) = delete;

  virtual const char* GetName() const { return m_name.c_str(); }
  AgentPluginIntf* GetPluginIntf() const { return m_intf; }
  Protocol* GetProtocol() const;
  // Made under a name that another service had taken on the protocol.
  bool IsSecondOfItsName() const { return m_secondOfItsName; }

  // Registers a member function as the handler of one of this service's
  // commands. The handler runs on the dispatch thread with the command's
  // token and channel.
  template <class S>
  void AddCommand(const char* command, void (S::*handler)(const char* token, TCFChannel& channel)) {
    S* self = static_cast<S*>(this);
    AddCommandFunction(command, [self, handler](const char* token, TCFChannel& channel) {
      (self->*handler)(token, channel);
    });
  }

 protected:
  typedef std::function<void(const char* token, TCFChannel& channel)> CommandFunction;
  void AddCommandFunction(const char* command, CommandFunction function);

 private:
  static void dispatch_command_handler(char* token, Channel* channel, void* record);

  AgentPluginIntf* m_intf;
  std::string m_name;
  bool m_secondOfItsName = false;
  std::vector<std::unique_ptr<CommandFunction>> m_commands;
};

// A named service with a command table and no contexts of its own.
class AGENT_FRAMEWORK_API BaseVRXTCFService : public TCFService {
 public:
  BaseVRXTCFService(AgentPluginIntf* intf, const char* name) : TCFService(intf, name) {}
  ~BaseVRXTCFService() override = default;
};
