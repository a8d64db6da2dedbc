/* A loop with a counter: the simplest program to step, break and run.
 * Each round also does some 8-, 16- and 32-bit arithmetic so a run exercises
 * the carry, borrow and multiply paths of the core, not only INC. */
#include <stdint.h>

volatile uint16_t counter;
volatile uint32_t sum;
volatile uint8_t digits; /* counter as packed BCD, low two digits */

/* A debugger can break here once per round. */
void tick(void)
{
    uint8_t low = counter % 100;
    digits = (uint8_t)((low / 10) << 4 | low % 10);
}

/* Reached after the last round; a breakpoint here ends a test run. */
void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    uint16_t i;
    for (i = 1; i <= 40; ++i) {
        ++counter;
        sum += (uint32_t)i * i - (i >> 1);
        tick();
    }
    finished();
}
