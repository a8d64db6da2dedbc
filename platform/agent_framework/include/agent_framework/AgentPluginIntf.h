#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent_framework/ServiceExtensions.h"

class Protocol;
class TCFService;

// A plug-in interface version: major << 24 | minor << 12 | build, the value
// plug-ins built elsewhere compute and compare. The parts are combined as
// they are: a minor or build too large for its field reaches into the one
// above, exactly as in those plug-ins, so both sides see the same number.
class AGENT_FRAMEWORK_API Version {
 public:
  constexpr Version(unsigned major, unsigned minor, unsigned build)
      : m_value((major << 24) | (minor << 12) | build) {}
  constexpr explicit Version(uint32_t value) : m_value(value) {}
  constexpr uint32_t GetValue() const { return m_value; }
  constexpr unsigned GetMajor() const { return m_value >> 24; }
  constexpr unsigned GetMinor() const { return (m_value >> 12) & 0xFFFu; }
  constexpr unsigned GetBuild() const { return m_value & 0xFFFu; }
  constexpr operator uint32_t() const { return m_value; }

 private:
  uint32_t m_value;
};

// The plug-in interface this framework offers. A plug-in module whose
// GetPluginAPIVersion gives another major version is refused.
constexpr Version kPluginAPIVersion(3, 0, 0);

// The plug-in entry pair a plug-in module exports (with C linkage, under
// these plain names).
typedef Version (*GetPluginAPIVersionFunc)();
typedef void (*RegisterPluginFunc)(AgentPluginIntf* intf);

// What the framework hands plug-ins: registration of services and of
// service extensions. Everything registered is owned here from then on.
class AGENT_FRAMEWORK_API AgentPluginIntf {
 public:
  explicit AgentPluginIntf(Protocol* proto);
  // Deletes the extensions, then the services, latest first.
  virtual ~AgentPluginIntf();
  AgentPluginIntf(const AgentPluginIntf&) = delete;
  AgentPluginIntf& operator=(const AgentPluginIntf&) = delete;

  // A second service of a name already taken is refused with an
  // AgentException that names the service; the framework keeps the object
  // (it is the framework's once handed over) but never offers it.
  virtual void RegisterService(TCFService* service);
  virtual void RegisterServiceExtension(const char* key, TCFServiceExtension* extension);

  Protocol* GetProtocol() const { return m_proto; }
  std::vector<TCFService*> GetServices() const;
  TCFService* FindService(const std::string& name) const;
  // The extensions registered under key, in registration order.
  std::vector<TCFServiceExtension*> GetServiceExtensions(const std::string& key) const;

  // The first extension registered under key that is a T and applies to the
  // context; null when none does.
  template <class T>
  T* FindServiceExtension(const std::string& key, const Context* context) const {
    for (TCFServiceExtension* ext : GetServiceExtensions(key)) {
      if (T* typed = dynamic_cast<T*>(ext); typed && ext->IsApplicableFor(context)) return typed;
    }
    return nullptr;
  }

 private:
  Protocol* m_proto;
  std::vector<std::unique_ptr<TCFService>> m_services;
  std::vector<std::unique_ptr<TCFService>> m_refusedServices;
  std::vector<std::pair<std::string, std::unique_ptr<TCFServiceExtension>>> m_extensions;
};
