/* A banked-code call on a part with three 32 KiB code banks behind the
 * 0x8000-0xFFFF window. main runs in the common area and calls scale() in
 * bank 2, which calls offset() in bank 3; each return must bring the
 * caller's bank back. */
#include <stdint.h>

#include "banked.h"

/* The bank register: the high nibble selects the bank MOVC reads, the low
 * nibble the bank instructions are fetched from. */
__sfr __at(0xF5) BANKREG;

volatile int16_t result;
volatile uint8_t bankSeenInMain;

/* The compiler calls a __banked function through these two entry points
 * with the target in R1:R0. One 64 KiB link holds both banks here: bank 2's
 * code is linked at 0x8000-0xBFFF and bank 3's at 0xC000-0xFFFF, so the
 * target's bit 14 names the bank. A and the argument registers (DPL, DPH, B)
 * are kept. */
void bankedCallSupport(void) __naked
{
    __asm
    __sdcc_banked_call::
        push    _BANKREG        ; bank to return to
        xch     a,r0            ; keep A in R0
        push    acc             ; target low
        mov     a,r1
        push    acc             ; target high
        anl     a,#0x40         ; bit 14 of the target picks the bank
        jz      00001$
        mov     a,#0x33
        sjmp    00002$
    00001$:
        mov     a,#0x22
    00002$:
        mov     _BANKREG,a      ; code and MOVC bank alike
        xch     a,r0            ; A back
        ret                     ; into the target
    __sdcc_banked_ret::
        pop     _BANKREG
        ret
    __endasm;
}

void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    BANKREG = 0x11;
    result = scale(5);
    bankSeenInMain = BANKREG;
    finished();
}
