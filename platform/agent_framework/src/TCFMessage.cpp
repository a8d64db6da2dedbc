/*
 * Splits a decoded message into its kind, the control fields that kind requires, and the remaining
 * argument bytes. Parse takes the fields in order through NextField, which moves a shared position
 * past each zero.
 */
#include "TCFMessage.h"

namespace {
// Takes the next zero-terminated field from bytes at pos.
bool NextField(const std::string& bytes, size_t& pos, std::string& field) {
  // On failure pos and field stay unchanged. A zero in the last byte leaves pos equal to the size,
  // which the later find and substr accept.
  size_t end = bytes.find('\0', pos);
  if (end == std::string::npos) return false;
  field = bytes.substr(pos, end - pos);
  pos = end + 1;
  return true;
}
}  // namespace

std::optional<TCFMessage> TCFMessage::Parse(const std::string& bytes, std::string& error) {
  TCFMessage m;
  size_t pos = 0;
  std::string kind;
  if (!NextField(bytes, pos, kind) || kind.size() != 1) {
    error = "Invalid message kind";
    return std::nullopt;
  }
  m.kind = kind[0];
  bool ok = true;
  switch (m.kind) {
    case 'C':
      ok = NextField(bytes, pos, m.token) && NextField(bytes, pos, m.service) &&
           NextField(bytes, pos, m.name);
      break;
    case 'R':
    case 'P':
    case 'N':
      ok = NextField(bytes, pos, m.token);
      break;
    case 'E':
      ok = NextField(bytes, pos, m.service) && NextField(bytes, pos, m.name);
      break;
    case 'F':
      break;
    default:
      error = "Unknown message kind";
      return std::nullopt;
  }
  if (!ok) {
    error = "Missing zero after a control field";
    // A command whose token arrived can still be answered.
    if (m.kind == 'C' && !m.token.empty()) return m;
    return std::nullopt;
  }
  // Argument zeros are kept for the reader. For C, 7, Streams, eos, each closed by a zero,
  // everything after the fourth zero lands here.
  m.args = bytes.substr(pos);
  return m;
}
