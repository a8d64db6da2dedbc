#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <map>
#include <string>
#include <utility>
#include <vector>

class Channel;

typedef void (*ProtocolCommandHandler)(char* token, Channel* channel);
typedef void (*ProtocolCommandHandler2)(char* token, Channel* channel, void* client_data);

// The agent's table of command handlers and of the services it offers; the
// services are listed in every Hello, "Locator" first.
class AGENT_FRAMEWORK_API Protocol {
 public:
  Protocol();
  void AddCommandHandler(const std::string& service, const std::string& name,
                         ProtocolCommandHandler2 handler, void* clientData);
  void AddCommandHandler(const std::string& service, const std::string& name,
                         ProtocolCommandHandler handler);
  // Declares a service that has no commands of its own (events only).
  void AddService(const std::string& service);
  // Runs the handler of service/name; false when there is none.
  bool Dispatch(const std::string& service, const std::string& name, char* token,
                Channel* channel) const;
  bool HasCommand(const std::string& service, const std::string& name) const;
  const std::vector<std::string>& ServiceNames() const { return m_services; }

 private:
  struct Handler {
    ProtocolCommandHandler handler = nullptr;
    ProtocolCommandHandler2 handler2 = nullptr;
    void* clientData = nullptr;
  };
  std::map<std::pair<std::string, std::string>, Handler> m_handlers;
  std::vector<std::string> m_services;
};

AGENT_FRAMEWORK_API void add_command_handler(Protocol* proto, const char* service, const char* name,
                         ProtocolCommandHandler handler);
AGENT_FRAMEWORK_API void add_command_handler2(Protocol* proto, const char* service, const char* name,
                          ProtocolCommandHandler2 handler, void* client_data);
