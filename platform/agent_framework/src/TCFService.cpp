#include "agent_framework/TCFService.h"

#include <algorithm>

#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Protocol.h"

TCFService::TCFService(AgentPluginIntf* intf, const char* name) : m_intf(intf), m_name(name ? name : "") {
  Protocol* proto = GetProtocol();
  if (!proto) return;
  const auto& offered = proto->ServiceNames();
  m_secondOfItsName = std::find(offered.begin(), offered.end(), m_name) != offered.end();
  proto->AddService(m_name);
}

TCFService::~TCFService() = default;

Protocol* TCFService::GetProtocol() const { return m_intf ? m_intf->GetProtocol() : nullptr; }

void TCFService::AddCommandFunction(const char* command, CommandFunction function) {
  m_commands.push_back(std::make_unique<CommandFunction>(std::move(function)));
  // The commands of the name stay with the service that took it first.
  if (m_secondOfItsName) return;
  if (Protocol* proto = GetProtocol())
    add_command_handler2(proto, GetName(), command, dispatch_command_handler, m_commands.back().get());
}

void TCFService::dispatch_command_handler(char* token, Channel* channel, void* record) {
  TCFChannel tcfChannel(channel);
  (*static_cast<CommandFunction*>(record))(token, tcfChannel);
}
