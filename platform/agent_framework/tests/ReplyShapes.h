// The result slots of every command the framework's debug services offer,
// written from the wire reference apart from the services' own tables, with
// the arguments that make each fail: a client's proxy counts the slots of a
// failed reply too and drops the channel when one is missing.
#pragma once

#include <string>
#include <vector>

namespace reply_shapes {

struct ShapeCase {
  const char* service;
  const char* command;
  std::vector<std::string> args;  // JSON texts; "$ID" stands for the ID under test
  size_t slots;                   // result slots after the token
  size_t errorSlot;               // where the error report stands
};

// Commands given an ID that names nothing (or no longer names anything).
inline const ShapeCase kUnknownIdCases[] = {
    {"RunControl", "getContext", {"$ID"}, 2, 0},
    {"RunControl", "getChildren", {"$ID"}, 2, 0},
    {"RunControl", "getState", {"$ID"}, 5, 0},
    {"RunControl", "suspend", {"$ID"}, 1, 0},
    {"RunControl", "resume", {"$ID", "0", "1"}, 1, 0},
    {"RunControl", "terminate", {"$ID"}, 1, 0},
    {"Registers", "getContext", {"$ID"}, 2, 0},
    {"Registers", "getChildren", {"$ID"}, 2, 0},
    {"Registers", "get", {"$ID"}, 2, 0},
    {"Registers", "set", {"$ID", "\"AA==\""}, 1, 0},
    {"Registers", "getm", {"[[$ID,0,1]]"}, 2, 0},
    {"Registers", "setm", {"[[$ID,0,1]]", "\"AA==\""}, 1, 0},
    {"Memory", "getContext", {"$ID"}, 2, 0},
    {"Memory", "getChildren", {"$ID"}, 2, 0},
    {"Memory", "get", {"$ID", "0", "1", "4", "0"}, 3, 1},
    {"Memory", "set", {"$ID", "0", "1", "1", "0", "\"AA==\""}, 2, 0},
    {"Memory", "fill", {"$ID", "0", "1", "4", "0", "[1]"}, 2, 0},
    {"Breakpoints", "getProperties", {"$ID"}, 2, 0},
    {"Breakpoints", "getStatus", {"$ID"}, 2, 0},
    {"Breakpoints", "getCapabilities", {"$ID"}, 2, 0},
    {"Breakpoints", "enable", {"[$ID]"}, 1, 0},
    {"Breakpoints", "disable", {"[$ID]"}, 1, 0},
    {"ContextReset", "getCapabilities", {"$ID"}, 2, 0},
    {"ContextReset", "reset", {"$ID", "\"default\"", "{}"}, 1, 0},
    {"DebugAdapter", "disconnect", {"$ID"}, 1, 0},
    {"DebugAdapter", "getConfigOptions", {"$ID"}, 2, 0},
    {"DebugAdapter", "getConfig", {"$ID"}, 2, 0},
    {"DebugAdapter", "setConfig", {"$ID", "{}"}, 1, 0},
    {"DeviceSupport", "getResetTypes", {"$ID"}, 2, 0},
};

// The arguments with "$ID" replaced by the quoted ID.
inline std::vector<std::string> WithId(const std::vector<std::string>& args, const std::string& id) {
  std::vector<std::string> out;
  for (std::string a : args) {
    for (size_t at = a.find("$ID"); at != std::string::npos; at = a.find("$ID", at + id.size() + 2))
      a.replace(at, 3, "\"" + id + "\"");
    out.push_back(a);
  }
  return out;
}

}  // namespace reply_shapes
