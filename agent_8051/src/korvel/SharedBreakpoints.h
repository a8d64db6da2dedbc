#pragma once
// The hardware breakpoints of the one adapter connection. Every bridge on it
// plants its clients' breakpoints on the same chip, which holds one
// breakpoint per address: an address stays set while any bridge holds a
// breakpoint there and is cleared when the last one lets it go, so one
// client's remove never takes away another's stop. Every function expects
// the caller to hold the bridge lock.
#include <functional>

#include "QLON8051.h"

namespace SharedBreakpoints {

// The owner holds a breakpoint at the address; the chip is told only when
// it is the first there.
QLON8051_STATUS Hold(const void* owner, DWORD address);
// The owner lets one of its breakpoints at the address go; the chip's is
// cleared when no other is left there.
QLON8051_STATUS Release(const void* owner, DWORD address);
// The owner's connection ends: what it still holds is let go.
void ReleaseAll(const void* owner);
// The adapter forgot its breakpoints (a reset): every held address is set
// again; failed is told of each that could not be.
void Restore(const std::function<void(DWORD, QLON8051_STATUS)>& failed);
// The connection has closed: nothing is held any more.
void Forget();

}  // namespace SharedBreakpoints
