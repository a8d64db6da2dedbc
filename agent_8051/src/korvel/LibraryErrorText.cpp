#include "LibraryErrorText.h"

#include <array>
#include <string>

namespace {
// An operation keeps at most two texts at once (a write's failure and the
// failure of the write-back after it); a few more leave room.
constexpr size_t kTextsPerThread = 8;

// The statuses of the memory spaces and the register checks, which the
// library has no text for.
struct OwnText {
  QLON8051_STATUS status;
  const char* text;
};
constexpr OwnText kOwnTexts[] = {
    {487, "The address range lies outside the memory space."},
    {1228, "The address does not lie in this memory space or bank."},
    {4317, "The memory operation is neither a read nor a write."},
    {266, "The bank table of the execution view is larger than its bank count."},
};

const char* Text(QLON8051_STATUS status) {
  for (const OwnText& own : kOwnTexts)
    if (own.status == status) return own.text;
  return GetErrorMsg(status);
}
}  // namespace

ERROR_STRING KeepErrorText(const std::string& text) {
  thread_local std::array<std::string, kTextsPerThread> texts;
  thread_local size_t next = 0;
  std::string& kept = texts[next];
  next = (next + 1) % kTextsPerThread;
  kept = text;
  return kept.c_str();
}

ERROR_STRING LibraryErrorText(QLON8051_STATUS status) {
  if (status == 0) return nullptr;
  const char* found = Text(status);
  return KeepErrorText(found ? found : "");
}
