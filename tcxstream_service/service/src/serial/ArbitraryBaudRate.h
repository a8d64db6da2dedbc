// Line rates that have no B<rate> name, through the kernel's arbitrary-rate
// interface (termios2 with BOTHER). Kept apart from <termios.h>: the kernel's
// termios header and the C library's cannot be included in one file.
#pragma once
#include <cstdint>

// Sets both directions of the tty `fd` to `rate` bits per second, leaving
// every other setting as it is. Returns 0 or the errno value.
int SetArbitraryBaudRate(int fd, uint32_t rate);

// The rates the tty holds now; 0 or the errno value.
int GetBaudRates(int fd, uint32_t& input, uint32_t& output);
