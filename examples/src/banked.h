/*
 * Declares the two functions called across code banks through __banked.
 */
#ifndef BANKED_H
#define BANKED_H

#include <stdint.h>

int16_t scale(int16_t x) __banked;
int16_t offset(int16_t x) __banked;

#endif
