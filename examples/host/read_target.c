/*
 * Connects to an adapter, reads the program counter, 16 bytes of RAM from 0x30 and the flash lock
 * state, then disconnects; the first nonzero status skips the remaining reads and makes the exit
 * code 1.
 */
#include <stdio.h>
#include "QLON8051.h"

int main(void) {
    QLON8051_STATUS s = ConnectUSB("SIM0001", 1 /* C2 */, 1, true);
    if (s != 0) {
        fprintf(stderr, "connect: %s\n", GetErrorMsg(s));
        return 1;
    }
    DWORD pc = 0;
    BYTE ram[16];
    bool locked = false; /* a reference in C++, a pointer in C */
    s = ReadPC(&pc);
    if (s == 0) s = GetRAMMemory(ram, 0x30, sizeof ram);
    if (s == 0) s = FlashLocked(&locked);
    if (s == 0)
        printf("PC %04X, RAM 0x30 = %02X, flash %s\n", (unsigned)pc, ram[0], locked ? "locked" : "not locked");
    else
        fprintf(stderr, "%s\n", GetErrorMsg(s));
    DisconnectUSB(false);
    return s != 0;
}
