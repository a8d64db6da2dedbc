#pragma once
// The result slots of every command's reply, so that a failing command
// still answers with each slot a client's proxy counts.
#include <string>

// One character per result slot, in wire order:
//   'e' the error report,
//   'v' a value (null when the command fails),
//   'd' binary data placed before the error (empty data when the command
//       fails: clients take its length).
// Null when the command is not in the table (its error reply is then the
// error slot alone).
const char* FindReplyShape(const std::string& service, const std::string& command);
