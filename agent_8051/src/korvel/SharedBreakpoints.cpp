#include "SharedBreakpoints.h"

#include <map>

namespace {
// Per address, how many breakpoints each owner holds there.
std::map<DWORD, std::map<const void*, int>> sHeld;

QLON8051_STATUS ClearOnChip(DWORD address) { return SetClrBP(0, address); }
}  // namespace

namespace SharedBreakpoints {

QLON8051_STATUS Hold(const void* owner, DWORD address) {
  auto at = sHeld.find(address);
  if (at == sHeld.end()) {
    if (QLON8051_STATUS s = SetClrBP(1, address)) return s;
    at = sHeld.emplace(address, std::map<const void*, int>{}).first;
  }
  ++at->second[owner];
  return 0;
}

QLON8051_STATUS Release(const void* owner, DWORD address) {
  auto at = sHeld.find(address);
  if (at == sHeld.end()) return ClearOnChip(address);  // not known here: clear what the chip may have
  auto holder = at->second.find(owner);
  if (holder != at->second.end() && --holder->second == 0) at->second.erase(holder);
  if (!at->second.empty()) return 0;
  sHeld.erase(at);
  return ClearOnChip(address);
}

void ReleaseAll(const void* owner) {
  for (auto at = sHeld.begin(); at != sHeld.end();) {
    at->second.erase(owner);
    if (at->second.empty()) {
      ClearOnChip(at->first);  // the connection may be going too: nothing to report to
      at = sHeld.erase(at);
    } else {
      ++at;
    }
  }
}

void Restore(const std::function<void(DWORD, QLON8051_STATUS)>& failed) {
  for (const auto& [address, holders] : sHeld)
    if (QLON8051_STATUS s = SetClrBP(1, address)) failed(address, s);
}

void Forget() { sHeld.clear(); }

}  // namespace SharedBreakpoints
