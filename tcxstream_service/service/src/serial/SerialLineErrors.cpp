/*
 * Compares two samples of a port's interrupt counters through a table that pairs each counter with
 * its flag bit.
 */
#include "serial/SerialLineErrors.h"

namespace {

struct CounterFlag {
  int serial_icounter_struct::*counter;
  uint32_t flag;
};

const CounterFlag kCounters[] = {
    {&serial_icounter_struct::buf_overrun, 0x1},
    {&serial_icounter_struct::overrun, 0x2},
    {&serial_icounter_struct::parity, 0x4},
    {&serial_icounter_struct::frame, 0x8},
    {&serial_icounter_struct::brk, 0x10},
};

}  // namespace

uint32_t LineErrorFlags(const serial_icounter_struct& before, const serial_icounter_struct& now) {
  uint32_t flags = 0;
  // Inequality also catches a counter that wrapped around; new parity and break counts together
  // give 0x4 | 0x10 = 0x14.
  for (const CounterFlag& row : kCounters)
    if (now.*row.counter != before.*row.counter) flags |= row.flag;
  return flags;
}
