/* Two timer interrupts: timer 0 reloads itself every 200 machine cycles and
 * its handler counts ticks; timer 2 overflows every 5000 cycles at the high
 * priority level, so it also interrupts timer 0's handler now and then.
 * Main counts its own rounds until 100 ticks have passed. */
#include <stdint.h>

__sfr __at(0x89) TMOD;
__sfr __at(0x8A) TL0;
__sfr __at(0x8C) TH0;
__sfr __at(0xA8) IE;
__sfr __at(0xB8) IP;
__sfr __at(0xC8) T2CON;
__sfr __at(0xCA) RCAP2L;
__sfr __at(0xCB) RCAP2H;
__sfr __at(0xCC) TL2;
__sfr __at(0xCD) TH2;
__sbit __at(0x8C) TR0;
__sbit __at(0xCF) TF2;

#define TICK_CYCLES 200
#define SLOW_CYCLES 5000u

volatile uint16_t ticks;
volatile uint8_t slowTicks;
volatile uint16_t rounds;
volatile uint8_t ticksAtSlow; /* the tick count the latest slow tick saw */

void timer0_isr(void) __interrupt(1)
{
    ++ticks;
}

/* Timer 2 leaves its flag to the handler. */
void timer2_isr(void) __interrupt(5)
{
    TF2 = 0;
    ++slowTicks;
    ticksAtSlow = (uint8_t)ticks;
}

/* Reached once 100 ticks have passed; a breakpoint here ends a test run. */
void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    TMOD = 0x02; /* timer 0: 8-bit auto-reload */
    TH0 = TL0 = (uint8_t)(256 - TICK_CYCLES);
    RCAP2H = TH2 = (uint8_t)((65536u - SLOW_CYCLES) >> 8);
    RCAP2L = TL2 = (uint8_t)(65536u - SLOW_CYCLES);
    IP = 0x20;    /* timer 2 on the high level */
    IE = 0xA2;    /* EA, ET2, ET0 */
    T2CON = 0x04; /* TR2, auto-reload */
    TR0 = 1;
    while (ticks < 100)
        ++rounds;
    finished();
}
