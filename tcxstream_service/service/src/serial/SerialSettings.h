#pragma once
#include <termios.h>

#include <cstdint>

#include "agent_framework/PropertyValue.h"

// Raw byte transfer, as a serial port without a line discipline behaves:
// no echo, no line editing, no character translation, reads return at once.
// Character size, parity and stop bits keep the port's current values.
void MakeRawKeepingFraming(termios& settings);

// Highest rate handed to the kernel's arbitrary-rate interface.
inline constexpr int64_t kMaxArbitraryRate = 0x7fffffff;

// Applies the client's "baudRate", "dataBits", "parity" and "stopBits" to
// `settings`; an option that is absent leaves its field alone. An unknown
// "parity" or "stopBits" name, and "1.5" stop bits (which the line cannot
// do), throw AgentException ("unknown parity value: ..." / "unknown stop
// bits value: ..." / "1.5 stop bits are not supported: ..."). A rate that
// termios names is written to `settings`; any other positive rate is left
// in `arbitraryRate` (else 0) for the caller to set through termios2.
// Returns 0, or EINVAL when a rate or a character size is one the line
// cannot take; the caller reports that when it writes the settings.
int ApplySerialOptions(termios& settings, const Properties& options, uint32_t& arbitraryRate);

// Whether the port took the rate that was written: a tty accepts a partial
// set silently. Framing is not compared: some ttys (pseudo-terminals) keep
// their own character size and parity whatever is written.
bool SameSpeed(const termios& wanted, const termios& actual);
