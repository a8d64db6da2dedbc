#include "MemoryErrorText.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "LibraryErrorText.h"
#include "MemoryType8051.h"
#include "agent_framework/MemoryInAgent.h"

namespace {
// The library's answer to arguments it refuses.
constexpr QLON8051_STATUS kInvalidArgument = 48;

// As many hex digits as the space's last address needs (at least two, and
// four rather than three).
int DigitsFor(unsigned long long last) {
  int digits = 1;
  while (digits < 16 && (last >> (4 * digits)) != 0) ++digits;
  return std::max(digits == 3 ? 4 : digits, 2);
}

std::string Hex(unsigned long long value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, value);
  return text;
}

std::string SpaceName(const MemoryInAgent* memory) {
  const std::string name = memory->GetProperty("Name").GetString();
  return name.empty() ? memory->GetSpecifier() : name;
}
}  // namespace

ERROR_STRING MemoryErrorText(const MemoryInAgent* memory, QLON8051_STATUS status, bool write, unsigned long address,
                             unsigned size) {
  if (status == 0 || !memory) return LibraryErrorText(status);
  const unsigned long long first = memory->GetStartBound(), last = memory->GetEndBound();
  const int digits = DigitsFor(last);
  // The library checks the RAM and SFR ranges itself; its refusal of one
  // that leaves the space is the space's refusal.
  const bool outside = address < first || (size > 0 && static_cast<unsigned long long>(address) + size - 1 > last);
  if (status == MemoryType8051::ERROR_INVALID_ADDRESS || (status == kInvalidArgument && outside))
    return KeepErrorText(std::string(LibraryErrorText(MemoryType8051::ERROR_INVALID_ADDRESS)) + " The " +
                         SpaceName(memory) + " space holds " + Hex(first, digits) + "-" + Hex(last, digits) + ".");
  // A flash write inside the space's bounds that the library refuses meets
  // the reserved last page (its lock bytes among it): the space's range
  // includes it, the chip does not let it be written.
  if (status == kInvalidArgument && write && size > 0 && MemoryType8051::IsCodeSpecifier(memory->GetSpecifier()))
    return KeepErrorText("The write of " + Hex(address, digits) + "-" +
                         Hex(static_cast<unsigned long long>(address) + size - 1, digits) + " in the " +
                         SpaceName(memory) +
                         " space reaches into the reserved last flash page, which cannot be written.");
  return LibraryErrorText(status);
}
