/*
 * Turns framework error codes into TCF wire codes and standard texts. An internal code is a wire
 * code raised by STD_ERR_BASE, and both functions take either form.
 */
#include "agent_framework/Errors.h"

namespace {
// Standard texts of the wire codes 1..28, indexed by code.
const char* const kStandardTexts[] = {
    nullptr,
    "Unspecified failure",
    "JSON syntax error",
    "Protocol format error",
    "Buffer overflow",
    "Channel closed",
    "Command canceled",
    "Unknown peer",
    "Invalid BASE64 string",
    "End of file",
    "Already stopped",
    "Already exited",
    "Already running",
    "Already attached",
    "Context is running",
    "Invalid data size",
    "Invalid context",
    "Invalid address",
    "Invalid expression",
    "Invalid format",
    "Invalid number",
    "Invalid DWARF data",
    "Symbol not found",
    "Unsupported command",
    "Invalid data type",
    "Invalid command",
    "Invalid transport name",
    "Invalid data cache state",
    "Context is not active",
};
}  // namespace

int ToWireErrorCode(int code) {
  // STD_ERR_BASE + 16 becomes 16. Codes outside this range pass through unchanged.
  if (code >= STD_ERR_BASE && code <= STD_ERR_BASE + 0xFFFF) return code - STD_ERR_BASE;
  return code;
}

const char* StandardErrorText(int code) {
  int wire = ToWireErrorCode(code);
  // Code 0 means success and has no text, and 29 is the first code past the table. Callers must be
  // ready for null.
  if (wire <= 0 || wire >= static_cast<int>(sizeof kStandardTexts / sizeof kStandardTexts[0]))
    return nullptr;
  return kStandardTexts[wire];
}
