#pragma once
#include <linux/serial.h>

#include <cstdint>

// Line-error flags in the form a peer knows from the port error trace:
// 0x1 receive buffer overflow, 0x2 overrun, 0x4 parity, 0x8 framing,
// 0x10 break. They are the counters that grew between two samples of the
// port's interrupt counts (TIOCGICOUNT).
uint32_t LineErrorFlags(const serial_icounter_struct& before, const serial_icounter_struct& now);
