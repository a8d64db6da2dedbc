/* A plain C caller of the library: compiles against the public header and
 * links the shared library. */
#include <stdio.h>
#include <string.h>

#include "QLON8051.h"

int main(void) {
    const char* selected = NULL;
    if (strcmp(GetDLLVersion(), "4.10.01") != 0) return 1;
    if (strcmp(GetErrorMsg(112), "Not connected to target.") != 0) return 2;
    if (GetUSBDevice(&selected) != 0 || selected == NULL || selected[0] != '\0') return 3;
    if (USBDebugDevices(NULL) != 32) return 4;
    puts("C caller ok");
    return 0;
}
