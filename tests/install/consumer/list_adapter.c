/* A C program built against the installed tree with pkg-config: it connects
 * to the adapter named on its command line and prints the hardware id. */
#include <stdio.h>

#include "QLON8051.h"
#include "vanta.h"

int main(int argc, char** argv) {
    WORD id = 0;
    QLON8051_STATUS status;
    if (argc != 2) return 2;
    status = ConnectUSB(argv[1], 1, 1, false);
    if (status != 0) {
        quVantaLogError("list_adapter", GetErrorMsg(status));
        return 1;
    }
    status = GetHardwareID(&id);
    DisconnectUSB(false);
    if (status != 0) return 1;
    printf("%s hardware id %u\n", argv[1], (unsigned)id);
    quVantaReportSuccess("list_adapter");
    return 0;
}
