#include "agent_framework/PropertyTypeInfo.h"

#include <climits>

#include "agent_framework/AgentException.h"

namespace {
// [[noreturn]] matters: cases in Convert end with a call to this and no break, and control can't
// run on into the next case.
[[noreturn]] void Refuse(const std::string& name, const char* what) {
  throw AgentException("Invalid value for " + name + ": " + what, ERR_INV_DATA_TYPE);
}
}  // namespace

const char* PropertyTypeInfo::TypeName(PropertyValueType type) {
  switch (type) {
    case PVT_INT: return "int";
    case PVT_ULONG: return "ulong";
    case PVT_BOOL: return "bool";
    case PVT_STRING: return "string";
    case PVT_ENUM: return "enum";
    default: return "unknown";
  }
}

PropertyValue PropertyTypeInfo::Convert(const std::string& name, const Json::Value& value) const {
  switch (m_type) {
    case PVT_INT:
      if (!value.isIntegral() || !value.isInt()) Refuse(name, "an integer is expected");
      return PropertyValue(value.asInt());
    case PVT_ULONG:
      if (!value.isIntegral() || !value.isUInt64()) Refuse(name, "an unsigned integer is expected");
      return PropertyValue(static_cast<unsigned long>(value.asUInt64()));
    case PVT_BOOL:
      if (value.isBool()) return PropertyValue(value.asBool());
      if (value.isString() && (value.asString() == "true" || value.asString() == "false"))
        return PropertyValue(value.asString() == "true");
      Refuse(name, "true or false is expected");
    case PVT_STRING:
      if (value.isString()) return PropertyValue(value.asString());
      if (value.isBool() || value.isIntegral()) return PropertyValue(PropertyValue::FromJson(value).GetString());
      Refuse(name, "a text is expected");
    case PVT_ENUM:
      if (!value.isString()) Refuse(name, "a text is expected");
      if (m_choices && m_enumMap && m_enumMap->count(value.asString()) == 0) Refuse(name, "not one of its choices");
      return PropertyValue(value.asString());
    default:
      return PropertyValue::FromJson(value);
  }
}
