/* Linked into code bank 2. */
#include "banked.h"

int16_t scale(int16_t x) __banked
{
    return offset(x * 7) - 3;
}
