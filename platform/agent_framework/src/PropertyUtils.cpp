/*
 * Reads well-known entries of a property map by their key and converts whole maps to and from
 * JSON. The named getters go through Get, so a missing key gives the conversion of a default-built
 * PropertyValue instead of an error. Callers can't tell a missing entry from one that converts to
 * the same result.
 */
#include "agent_framework/PropertyUtils.h"

// Looks up with find, since operator[] would insert the missing key and can't be used on a const
// map.
PropertyValue PropertyUtils::Get(const Properties& props, const std::string& key) {
  auto it = props.find(key);
  return it == props.end() ? PropertyValue() : it->second;
}

std::string PropertyUtils::GetTransportType(const Properties& p) { return Get(p, "TransportType").GetString(); }
std::string PropertyUtils::GetVendor(const Properties& p) { return Get(p, "Vendor").GetString(); }
std::string PropertyUtils::GetTargetInterface(const Properties& p) { return Get(p, "TargetInterface").GetString(); }
std::string PropertyUtils::GetSerialNumber(const Properties& p) { return Get(p, "SerialNumber").GetString(); }
bool PropertyUtils::IsIndeterminateState(const Properties& p) { return Get(p, "IndeterminateState").GetBool(); }
std::string PropertyUtils::GetIPAddress(const Properties& p) { return Get(p, "IPAddress").GetString(); }
int PropertyUtils::GetIPPort(const Properties& p) { return Get(p, "IPPort").GetInt(); }
std::string PropertyUtils::GetName(const Properties& p) { return Get(p, "Name").GetString(); }
std::string PropertyUtils::GetPartName(const Properties& p) { return Get(p, "PartName").GetString(); }
std::string PropertyUtils::GetDebugPartName(const Properties& p) { return Get(p, "DebugPartName").GetString(); }
// The comparison is case-sensitive: "USB" doesn't count as "usb".
bool PropertyUtils::isTransportUSB(const Properties& p) { return GetTransportType(p) == "usb"; }
bool PropertyUtils::isTransportTCP(const Properties& p) { return GetTransportType(p) == "tcp"; }

Json::Value PropertyUtils::ToJson(const Properties& props) {
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : props) object[key] = value.ToJson();
  return object;
}

Properties PropertyUtils::FromJson(const Json::Value& object) {
  Properties props;
  // Null or any other non-object gives an empty map; getMemberNames may be called only on an
  // object or null.
  if (!object.isObject()) return props;
  // Nested arrays and objects become JSON text here, so ToJson later writes them as strings.
  for (const std::string& key : object.getMemberNames()) props[key] = PropertyValue::FromJson(object[key]);
  return props;
}
