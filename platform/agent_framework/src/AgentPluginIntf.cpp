#include "agent_framework/AgentPluginIntf.h"

#include <algorithm>

#include "agent_framework/AgentException.h"
#include "agent_framework/Logging.h"
#include "agent_framework/TCFService.h"

AgentPluginIntf::AgentPluginIntf(Protocol* proto) : m_proto(proto) {}

AgentPluginIntf::~AgentPluginIntf() {
  while (!m_extensions.empty()) m_extensions.pop_back();
  while (!m_services.empty()) m_services.pop_back();
  while (!m_refusedServices.empty()) m_refusedServices.pop_back();
}

void AgentPluginIntf::RegisterService(TCFService* service) {
  if (!service) return;
  for (auto& s : m_services)
    if (s.get() == service) return;  // owned once, however often handed over
  // Two services of one name would both claim its commands and its place
  // in Hello (a plug-in copied under another file name brings its services
  // again).
  if (service->IsSecondOfItsName() || FindService(service->GetName())) {
    const bool kept = std::any_of(m_refusedServices.begin(), m_refusedServices.end(),
                                  [service](const auto& s) { return s.get() == service; });
    if (!kept) m_refusedServices.emplace_back(service);
    const std::string why = std::string("service \"") + service->GetName() +
                            "\" refused: a service of that name is registered already";
    print_trace(LOG_ALWAYS, "%s", why.c_str());
    throw AgentException(why);
  }
  m_services.emplace_back(service);
  print_trace(LOG_AGENT, "service registered: %s", service->GetName());
}

void AgentPluginIntf::RegisterServiceExtension(const char* key, TCFServiceExtension* extension) {
  if (!extension) return;
  // An extension handed over again keeps its first key, even when the second call names another.
  for (auto& e : m_extensions)
    if (e.second.get() == extension) return;
  m_extensions.emplace_back(key ? key : "", std::unique_ptr<TCFServiceExtension>(extension));
  print_trace(LOG_AGENT, "service extension registered under \"%s\"", key ? key : "");
}

std::vector<TCFService*> AgentPluginIntf::GetServices() const {
  std::vector<TCFService*> services;
  for (auto& s : m_services) services.push_back(s.get());
  return services;
}

// With two services of one name, the one registered first is found.
TCFService* AgentPluginIntf::FindService(const std::string& name) const {
  for (auto& s : m_services)
    if (name == s->GetName()) return s.get();
  return nullptr;
}

std::vector<TCFServiceExtension*> AgentPluginIntf::GetServiceExtensions(const std::string& key) const {
  std::vector<TCFServiceExtension*> found;
  for (auto& e : m_extensions)
    if (e.first == key) found.push_back(e.second.get());
  return found;
}
