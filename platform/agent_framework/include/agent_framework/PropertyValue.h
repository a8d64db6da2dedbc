#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <variant>

#include <json/value.h>

// One property: text, Boolean, signed integer or unsigned long. Every value
// reads in every form: a Boolean reads as "true"/"false" text, text reads as
// a number the way atoi/strtoul read it (0 when it is no number).
class AGENT_FRAMEWORK_API PropertyValue {
 public:
  enum Kind { PV_STRING, PV_BOOL, PV_INT, PV_ULONG };

  PropertyValue() : m_value(std::string()) {}
  PropertyValue(const char* text) : m_value(std::string(text ? text : "")) {}
  PropertyValue(const std::string& text) : m_value(text) {}
  PropertyValue(bool value) : m_value(value) {}
  PropertyValue(int value) : m_value(static_cast<int64_t>(value)) {}
  PropertyValue(long value) : m_value(static_cast<int64_t>(value)) {}
  PropertyValue(long long value) : m_value(static_cast<int64_t>(value)) {}
  PropertyValue(unsigned int value) : m_value(static_cast<uint64_t>(value)) {}
  PropertyValue(unsigned long value) : m_value(static_cast<uint64_t>(value)) {}
  PropertyValue(unsigned long long value) : m_value(static_cast<uint64_t>(value)) {}

  Kind GetKind() const;
  // True for the empty text (what an absent property reads as).
  bool IsEmpty() const;

  std::string GetString() const;
  bool GetBool() const;
  int GetInt() const;
  long long GetLong() const;
  unsigned long GetULong() const;

  bool operator==(const PropertyValue& other) const { return m_value == other.m_value; }
  bool operator!=(const PropertyValue& other) const { return !(*this == other); }

  Json::Value ToJson() const;
  // Text, Boolean and integers keep their kind; null reads as empty text;
  // fractions, objects and arrays become their compact JSON text.
  static PropertyValue FromJson(const Json::Value& value);

 private:
  std::variant<std::string, bool, int64_t, uint64_t> m_value;
};

// Prints the value's text.
AGENT_FRAMEWORK_API std::ostream& operator<<(std::ostream& out, const PropertyValue& value);

// A context's or a connection's properties, ordered by name. Indexing an
// absent name inserts an empty value, which reads as "" / false / 0.
typedef std::map<std::string, PropertyValue> Properties;
