/* Linked into code bank 3. */
#include "banked.h"

int16_t offset(int16_t x) __banked
{
    return x + 1000;
}
