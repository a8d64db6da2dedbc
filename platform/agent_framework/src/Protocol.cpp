/*
 * Keeps the list of services and a table of command handlers keyed by service and command name,
 * and routes a command to its handler. Registering a command also lists its service. The two free
 * functions at the end offer the same registration through a Protocol pointer.
 */
#include "agent_framework/Protocol.h"

#include <algorithm>

// Locator is thus listed first, before any service is registered.
Protocol::Protocol() { AddService("Locator"); }

void Protocol::AddService(const std::string& service) {
  // Keeps names unique and in order of first registration, however many commands a service adds.
  if (std::find(m_services.begin(), m_services.end(), service) == m_services.end())
    m_services.push_back(service);
}

void Protocol::AddCommandHandler(const std::string& service, const std::string& name,
                                 ProtocolCommandHandler2 handler, void* clientData) {
  AddService(service);
  Handler& h = m_handlers[{service, name}];
  // Clears what an earlier registration left, so the last one wins. A stale handler2 would
  // otherwise be chosen by Dispatch over a newly set plain handler.
  h = Handler();
  h.handler2 = handler;
  h.clientData = clientData;
}

void Protocol::AddCommandHandler(const std::string& service, const std::string& name,
                                 ProtocolCommandHandler handler) {
  AddService(service);
  Handler& h = m_handlers[{service, name}];
  h = Handler();
  h.handler = handler;
}

bool Protocol::HasCommand(const std::string& service, const std::string& name) const {
  return m_handlers.count({service, name}) != 0;
}

// Returns false, with nothing called, when no handler is registered; true says only that a handler
// ran, not that the command succeeded.
bool Protocol::Dispatch(const std::string& service, const std::string& name, char* token,
                        Channel* channel) const {
  auto it = m_handlers.find({service, name});
  if (it == m_handlers.end()) return false;
  if (it->second.handler2) it->second.handler2(token, channel, it->second.clientData);
  else it->second.handler(token, channel);
  return true;
}

void add_command_handler(Protocol* proto, const char* service, const char* name,
                         ProtocolCommandHandler handler) {
  proto->AddCommandHandler(service, name, handler);
}

void add_command_handler2(Protocol* proto, const char* service, const char* name,
                          ProtocolCommandHandler2 handler, void* client_data) {
  proto->AddCommandHandler(service, name, handler, client_data);
}
