#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <string>
#include <vector>

#include <json/value.h>

#include "agent_framework/PropertyValue.h"

class DeviceContext;

// A device description: a JSON file that gives a device context its
// properties, memory contexts, register groups and registers. A family finds
// its description by "Family" and a "Key" of its own choosing (a hardware
// id, for example). File layout:
//   {"Family": "...", "Key": "...", "Properties": {...},
//    "Memories": [{"ID": "R", "Specifier": "data", "StartBound": 0,
//                  "EndBound": 255, "Children": [...], ...}],
//    "RegisterGroups": [{"ID": "G", "Name": "...", "Properties": {...},
//                        "Registers": [{"Name": "A", "Size": 1,
//                          "MemoryAddress": 224, "MemoryContext": "S",
//                          "Page": 0, "Banked": false, ...}]}]}
// Memory IDs become "<device>.m.<ID>", groups "<device>.<ID>", registers
// "<group>.<Name>"; a register's "MemoryContext" names a memory by its ID.
class AGENT_FRAMEWORK_API DeviceDescription {
 public:
  // The "devices" folder beside the running program, or else the
  // installation's share/qlon8051/devices (from bin/, one level up).
  static std::string DefaultFolder();
  // Finds the description of family/key among the folder's *.json files
  // (in name order; the first match wins). On failure returns false with a
  // text that names the family, the key and any file that could not be read.
  static bool Find(const std::string& folder, const std::string& family, const std::string& key,
                   DeviceDescription& description, std::string& error);
  // Reads and checks one description file; throws AgentException naming the
  // file and the fault.
  static DeviceDescription Load(const std::string& path);

  // Sets the properties on the device and creates its memory contexts, groups
  // and registers in the ContextManager. The device must be added already.
  void ApplyTo(DeviceContext* device) const;

  // The description's "Properties" (what ApplyTo sets on the device).
  Properties GetProperties() const;
  const std::string& GetFamily() const { return m_family; }
  const std::string& GetKey() const { return m_key; }
  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_family;
  std::string m_key;
  std::string m_path;
  Json::Value m_root;
};
