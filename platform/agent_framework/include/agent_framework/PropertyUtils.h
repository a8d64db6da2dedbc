#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>

#include <json/value.h>

#include "agent_framework/PropertyValue.h"

// Readers of the connection and device properties. None of them inserts a
// key; an absent key reads as "" / false / 0. The key each reads:
class AGENT_FRAMEWORK_API PropertyUtils {
 public:
  static std::string GetTransportType(const Properties& props);   // "TransportType" ("usb", "tcp")
  static std::string GetVendor(const Properties& props);          // "Vendor"
  static std::string GetTargetInterface(const Properties& props); // "TargetInterface"
  static std::string GetSerialNumber(const Properties& props);    // "SerialNumber"
  // "IndeterminateState" (Boolean): the target's run state is not known,
  // so attaching must not assume it is halted.
  static bool IsIndeterminateState(const Properties& props);
  static std::string GetIPAddress(const Properties& props);       // "IPAddress"
  static int GetIPPort(const Properties& props);                  // "IPPort"
  static std::string GetName(const Properties& props);            // "Name"
  static std::string GetPartName(const Properties& props);        // "PartName"
  static std::string GetDebugPartName(const Properties& props);   // "DebugPartName"
  static bool isTransportUSB(const Properties& props);            // TransportType is "usb"
  static bool isTransportTCP(const Properties& props);            // TransportType is "tcp"

  // The value of `key`, or the empty value, without inserting it.
  static PropertyValue Get(const Properties& props, const std::string& key);

  static Json::Value ToJson(const Properties& props);
  // A JSON object's members; anything else gives no properties.
  static Properties FromJson(const Json::Value& object);
};
