#pragma once
// The text of a failed memory access in the space's own terms: which
// addresses the space holds, or that a write reached the flash page the chip
// keeps for itself. The library only knows its own arguments, so it answers
// both with "Invalid argument.".
#include "QLON8051.h"
#include "agent_framework/DebugBridge.h"

class MemoryInAgent;

// Null for status 0. `write`, `address` and `size` are the request's, in the
// space's addresses. Statuses without a text of their own here read as the
// library's (or the spaces') text.
ERROR_STRING MemoryErrorText(const MemoryInAgent* memory, QLON8051_STATUS status, bool write, unsigned long address,
                             unsigned size);
