/* Copies a table from code memory into internal RAM (upper, indirect-only
 * half) and into XRAM, and sorts both copies. */
#include <stdint.h>

#define N 24

const uint8_t table[N] = {
    0x5a, 0x03, 0xf0, 0x7f, 0x80, 0x00, 0xff, 0x42, 0x17, 0x99, 0xc3, 0x3c,
    0x01, 0xee, 0x64, 0x28, 0xb7, 0x0d, 0x80, 0x6e, 0xd1, 0x55, 0x2a, 0x90,
};

__idata __at(0x90) uint8_t iramSorted[N];
__xdata uint8_t xramSorted[N];
__xdata int16_t xramSigned[N]; /* the same values sign-extended, sorted as signed */

static void sortIram(void)
{
    uint8_t i, j, v;
    for (i = 1; i < N; ++i) {
        v = iramSorted[i];
        for (j = i; j > 0 && iramSorted[j - 1] > v; --j) iramSorted[j] = iramSorted[j - 1];
        iramSorted[j] = v;
    }
}

static void sortXram(void)
{
    uint8_t i, j, v;
    int16_t w;
    for (i = 1; i < N; ++i) {
        v = xramSorted[i];
        for (j = i; j > 0 && xramSorted[j - 1] > v; --j) xramSorted[j] = xramSorted[j - 1];
        xramSorted[j] = v;
        w = xramSigned[i];
        for (j = i; j > 0 && xramSigned[j - 1] > w; --j) xramSigned[j] = xramSigned[j - 1];
        xramSigned[j] = w;
    }
}

void finished(void)
{
    for (;;) {
    }
}

void main(void)
{
    uint8_t i;
    for (i = 0; i < N; ++i) {
        iramSorted[i] = table[i];
        xramSorted[i] = table[i];
        xramSigned[i] = (int8_t)table[i];
    }
    sortIram();
    sortXram();
    finished();
}
