#pragma once
#include <optional>
#include <string>

// One decoded message split into its control fields and its arguments.
//   C: token service command args   R/P: token args   N: token
//   E: service event args           F: args (the level)
struct TCFMessage {
  char kind = 0;
  std::string token;
  std::string service;
  std::string name;
  std::string args;  // the argument bytes, zero separators included

  // Splits a message; an empty optional when its kind is unknown or a
  // control field has no closing zero, with `error` saying why. A command
  // whose token arrived but whose later fields are broken comes back with
  // `error` set, so it can still be answered.
  static std::optional<TCFMessage> Parse(const std::string& bytes, std::string& error);
};
