/* The serial port at the rates the program sets: timer 1 clocks mode 1.
 * Five bytes come in with each of the two usual receive idioms, then a byte
 * is left in SBUF while more arrive (they are lost), and timer 0 times how
 * long a byte takes to go out at 9600 and at 2400 baud (11.0592 MHz). */
#include <stdint.h>

__sfr __at(0x89) TMOD;
__sfr __at(0x8A) TL0;
__sfr __at(0x8B) TL1;
__sfr __at(0x8C) TH0;
__sfr __at(0x8D) TH1;
__sfr __at(0x98) SCON;
__sfr __at(0x99) SBUF;
__sbit __at(0x8C) TR0;
__sbit __at(0x8D) TF0;
__sbit __at(0x8E) TR1;
__sbit __at(0x98) RI;
__sbit __at(0x99) TI;

#define RELOAD_9600 0xFD
#define RELOAD_2400 0xF4
/* A frame at 9600 baud: ten bits of 32 timer 1 overflows of 3 cycles. */
#define FRAME_CYCLES 960u

volatile uint8_t clearedFirst[5]; /* while (!RI); RI = 0; c = SBUF; */
volatile uint8_t readFirst[5];    /* while (!RI); c = SBUF; RI = 0; */
volatile uint8_t kept;            /* SBUF after three more frames came in */
volatile uint8_t riAfterOverrun;  /* RI two frames after that byte was taken */
volatile uint16_t sendCycles[2];  /* SBUF written to TI set, 9600 and 2400 baud */

static void baud(uint8_t reload)
{
    TR1 = 0;
    TH1 = reload;
    TL1 = reload;
    TR1 = 1;
}

static void wait(uint16_t cycles)
{
    TR0 = 0;
    cycles = (uint16_t)(0u - cycles);
    TH0 = cycles >> 8;
    TL0 = (uint8_t)cycles;
    TF0 = 0;
    TR0 = 1;
    while (!TF0)
        ;
    TR0 = 0;
}

static uint16_t timeSend(uint8_t c)
{
    TR0 = 0;
    TH0 = 0;
    TL0 = 0;
    TI = 0;
    TR0 = 1;
    SBUF = c;
    while (!TI)
        ;
    TR0 = 0;
    return (uint16_t)(TH0 << 8 | TL0);
}

/* Reached when all is measured; a breakpoint here ends a test run. */
void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    uint8_t i;
    TMOD = 0x21; /* timer 1: 8-bit auto-reload baud clock; timer 0: 16-bit */
    baud(RELOAD_9600);
    SCON = 0x50; /* mode 1, receiver on */
    for (i = 0; i < 5; ++i) {
        while (!RI)
            ;
        RI = 0;
        clearedFirst[i] = SBUF;
    }
    for (i = 0; i < 5; ++i) {
        while (!RI)
            ;
        readFirst[i] = SBUF;
        RI = 0;
    }
    while (!RI)
        ;
    wait(3 * FRAME_CYCLES + FRAME_CYCLES / 2);
    kept = SBUF;
    RI = 0;
    wait(2 * FRAME_CYCLES);
    riAfterOverrun = RI;
    sendCycles[0] = timeSend('!');
    wait(FRAME_CYCLES / 10); /* the stop bit goes out before the rate changes */
    baud(RELOAD_2400);
    sendCycles[1] = timeSend('?');
    finished();
}
