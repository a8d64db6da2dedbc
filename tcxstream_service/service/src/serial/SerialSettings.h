#pragma once
#include <termios.h>

#include <cstdint>
#include <string>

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

// The rate the client asked for ("baudRate"), or 0 when it sent none.
int64_t RequestedRate(const Properties& options);

// What of the settings `wanted` holds the line did not take, read back as
// `actual`: framing (data bits, parity, stop bits) and raw mode, as
// "<setting> <what the line has>, not <what was written>"; empty when the
// line took them all. A tty takes a partial set silently, and some keep
// settings of their own (a pseudo-terminal keeps 8 data bits, no parity).
std::string LineSettingNotTaken(const termios& wanted, const termios& actual);
// The same for the read time-outs (VMIN, VTIME).
std::string TimeoutsNotTaken(const termios& wanted, const termios& actual);
// The same for both rates against the one asked for.
std::string RatesNotTaken(uint32_t wanted, uint32_t input, uint32_t output);
