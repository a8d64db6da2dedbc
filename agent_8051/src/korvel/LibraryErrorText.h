#pragma once
// The text of a status (the adapter library's, or the memory spaces' own),
// copied while the caller holds the bridge lock: the library keeps one text
// buffer, which the next call from any thread overwrites, so a text read
// after the lock is gone must be a copy.
#include <string>

#include "QLON8051.h"
#include "agent_framework/DebugBridge.h"

// Null for status 0. The text lives in a small ring of buffers of the calling
// thread, so a few texts taken one after another all stay readable until the
// bridge operation has been answered.
ERROR_STRING LibraryErrorText(QLON8051_STATUS status);

// A text of the bridge's own, kept in the same ring.
ERROR_STRING KeepErrorText(const std::string& text);
