/*
 * Holds one property value as text, bool, or signed or unsigned 64-bit integer, and converts it on
 * request to the form a caller wants. The getters switch on the index of the variant m_value, so
 * case numbers 0 to 3 are tied to the order of its alternatives: string, bool, int64_t, uint64_t.
 * FromJson and ToJson link it to JSON, and the text readers at the top serve the bool and numeric
 * getters.
 */
#include "agent_framework/PropertyValue.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

#include <json/writer.h>

namespace {
// Reads text as atoi/strtoul would: leading blanks and a sign accepted, "0x"
// for hex, reading stops at the first other character; no number gives 0.
long long TextToLong(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  // Looks past the sign only to choose the base; strtoll still gets the sign, so "-0x10" gives
  // -16.
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  // Base 10 is named outright because base 0 would read "010" as octal 8 instead of 10.
  int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  errno = 0;
  return std::strtoll(s, nullptr, base);
}

// Kept apart from TextToLong because strtoll stops at LLONG_MAX, which would cut off the upper
// half of a 64-bit unsigned range. A minus sign wraps: "-1" gives ULONG_MAX.
unsigned long TextToULong(const std::string& text) {
  const char* s = text.c_str();
  while (*s == ' ' || *s == '\t') ++s;
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  return std::strtoul(s, nullptr, base);
}

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put everything on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}
}  // namespace

PropertyValue::Kind PropertyValue::GetKind() const {
  switch (m_value.index()) {
    case 0: return PV_STRING;
    case 1: return PV_BOOL;
    case 2: return PV_INT;
    default: return PV_ULONG;
  }
}

// Only empty text counts as empty; false and 0 are values.
bool PropertyValue::IsEmpty() const {
  const std::string* text = std::get_if<std::string>(&m_value);
  return text && text->empty();
}

std::string PropertyValue::GetString() const {
  switch (m_value.index()) {
    case 0: return std::get<std::string>(m_value);
    case 1: return std::get<bool>(m_value) ? "true" : "false";
    case 2: return std::to_string(std::get<int64_t>(m_value));
    default: return std::to_string(std::get<uint64_t>(m_value));
  }
}

bool PropertyValue::GetBool() const {
  switch (m_value.index()) {
    case 0: {
      const std::string& text = std::get<std::string>(m_value);
      // "TRUE", "1" and "0x10" are true; "", "0" and "yes" are false, the last because text
      // without a number reads as 0.
      return strcasecmp(text.c_str(), "true") == 0 || TextToLong(text) != 0;
    }
    case 1: return std::get<bool>(m_value);
    case 2: return std::get<int64_t>(m_value) != 0;
    default: return std::get<uint64_t>(m_value) != 0;
  }
}

long long PropertyValue::GetLong() const {
  switch (m_value.index()) {
    case 0: return TextToLong(std::get<std::string>(m_value));
    case 1: return std::get<bool>(m_value) ? 1 : 0;
    case 2: return std::get<int64_t>(m_value);
    default: return static_cast<long long>(std::get<uint64_t>(m_value));
  }
}

// Narrows to int, so values outside its range don't survive; GetLong keeps them.
int PropertyValue::GetInt() const { return static_cast<int>(GetLong()); }

unsigned long PropertyValue::GetULong() const {
  switch (m_value.index()) {
    case 0: return TextToULong(std::get<std::string>(m_value));
    case 1: return std::get<bool>(m_value) ? 1 : 0;
    case 2: return static_cast<unsigned long>(std::get<int64_t>(m_value));
    default: return std::get<uint64_t>(m_value);
  }
}

Json::Value PropertyValue::ToJson() const {
  switch (m_value.index()) {
    case 0: return Json::Value(std::get<std::string>(m_value));
    case 1: return Json::Value(std::get<bool>(m_value));
    case 2: return Json::Value(static_cast<Json::Int64>(std::get<int64_t>(m_value)));
    default: return Json::Value(static_cast<Json::UInt64>(std::get<uint64_t>(m_value)));
  }
}

PropertyValue PropertyValue::FromJson(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: return PropertyValue();
    case Json::stringValue: return PropertyValue(value.asString());
    case Json::booleanValue: return PropertyValue(value.asBool());
    case Json::intValue: return PropertyValue(static_cast<long long>(value.asInt64()));
    case Json::uintValue:
      // Stores an unsigned number as signed when it fits, so 5 gets the same kind however the JSON
      // value holds it. Only numbers above 9223372036854775807 stay unsigned.
      if (value.isInt64()) return PropertyValue(static_cast<long long>(value.asInt64()));
      return PropertyValue(static_cast<unsigned long long>(value.asUInt64()));
    // Fractions, arrays and objects have no kind of their own and are kept as JSON text: the array
    // [1, 2] becomes "[1,2]".
    default: return PropertyValue(CompactJson(value));
  }
}

std::ostream& operator<<(std::ostream& out, const PropertyValue& value) {
  return out << value.GetString();
}
