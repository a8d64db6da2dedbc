#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <map>
#include <string>

#include "agent_framework/PropertyValue.h"

// The declared type of a configuration or command option.
enum PropertyValueType {
  PVT_UNKNOWN = 0,
  PVT_INT = 1,
  PVT_ULONG = 2,
  PVT_BOOL = 3,
  PVT_STRING = 4,
  PVT_ENUM = 5,
};

// Value to display text (an enumeration's choices), or key to description
// (reset types), ordered by key.
typedef std::map<std::string, std::string> PropertyEnumMap;

// A type, and for PVT_ENUM the choices. An enumeration keeps a pointer to
// its map, which must outlive it (the maps are static tables).
class AGENT_FRAMEWORK_API PropertyTypeInfo {
 public:
  PropertyTypeInfo(PropertyValueType type = PVT_STRING) : m_type(type), m_enumMap(nullptr) {}
  PropertyTypeInfo(const PropertyEnumMap* enumMap) : m_type(PVT_ENUM), m_enumMap(enumMap) {}
  // An enumeration whose map holds the option's attributes rather than its
  // choices (an interface speed in Hz beside its base frequency): any text
  // is taken, and the extension judges it.
  static PropertyTypeInfo WithAttributes(const PropertyEnumMap* attributes) {
    PropertyTypeInfo info(attributes);
    info.m_choices = false;
    return info;
  }

  PropertyValueType GetType() const { return m_type; }
  const PropertyEnumMap* GetEnumMap() const { return m_enumMap; }

  // Converts a client's JSON value to this type; throws AgentException
  // (ERR_INV_DATA_TYPE) naming `name` when the value does not fit.
  PropertyValue Convert(const std::string& name, const Json::Value& value) const;

  // "int", "ulong", "bool", "string", "enum" or "unknown".
  static const char* TypeName(PropertyValueType type);

 private:
  PropertyValueType m_type;
  const PropertyEnumMap* m_enumMap;
  bool m_choices = true;  // an enumeration's map lists the values it takes
};

typedef std::map<std::string, PropertyTypeInfo> PropertyTypeInfoMap;
