/* A timer interrupt every 100 machine cycles: timer 0 reloads itself in
 * 8-bit auto-reload mode and its handler counts ticks; main counts its own
 * rounds until 2000 ticks have passed. */
#include <stdint.h>

__sfr __at(0x89) TMOD;
__sfr __at(0x8A) TL0;
__sfr __at(0x8C) TH0;
__sfr __at(0xA8) IE;
__sbit __at(0x8C) TR0;

#define TICK_CYCLES 100

volatile uint16_t ticks;
volatile uint16_t rounds;

void timer0_isr(void) __interrupt(1)
{
    ++ticks;
}

/* Reached once 2000 ticks have passed; a breakpoint here ends a run. */
void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    TMOD = 0x02;
    TH0 = TL0 = (uint8_t)(256 - TICK_CYCLES);
    IE = 0x82; /* EA, ET0 */
    TR0 = 1;
    while (ticks < 2000)
        ++rounds;
    finished();
}
