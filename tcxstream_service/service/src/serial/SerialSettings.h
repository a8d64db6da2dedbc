#pragma once
#include <termios.h>

#include "agent_framework/PropertyValue.h"

// Raw byte transfer, as a serial port without a line discipline behaves:
// no echo, no line editing, no character translation, reads return at once.
// Character size, parity and stop bits keep the port's current values.
void MakeRawKeepingFraming(termios& settings);

// Applies the client's "baudRate", "dataBits", "parity" and "stopBits" to
// `settings`; an option that is absent leaves its field alone. An unknown
// "parity" or "stopBits" name throws AgentException ("unknown parity value:
// ..." / "unknown stop bits value: ..."). Returns 0, or EINVAL when a rate or
// a character size is one the line cannot take; the caller reports that when
// it writes the settings to the port.
int ApplySerialOptions(termios& settings, const Properties& options);

// Whether the port took the rate that was written: a tty accepts a partial
// set silently. Framing is not compared: some ttys (pseudo-terminals) keep
// their own character size and parity whatever is written.
bool SameSpeed(const termios& wanted, const termios& actual);
