// Uses each installed library the way a family bridge outside the tree
// would: the adapter library on the adapter named, the support library's
// status line, the framework's device descriptions from the installation's
// share folder, and the J-Link bridge base's exports.
#include <cstdio>
#include <string>

#include "QLON8051.h"
#include "agent_framework/DeviceDescription.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/SeggerUtils.h"
#include "vanta.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string devices = std::string(argv[2]) + "/share/qlon8051/devices";
    DeviceDescription description;
    std::string error;
    if (!DeviceDescription::Find(devices, "8051", "Q8051-F12", description, error)) {
        std::printf("no description: %s\n", error.c_str());
        return 1;
    }
    if (!Failed(-1) || Failed(0)) return 1;
    const QLON8051_STATUS status = ConnectUSB(argv[1], 1, 1, false);
    if (status != 0) {
        quVantaLogError("family_bridge_probe", GetErrorMsg(status));
        return 1;
    }
    WORD id = 0;
    GetHardwareID(&id);
    DisconnectUSB(false);
    std::printf("%s is a %s, hardware id %u\n", argv[1], description.GetKey().c_str(), unsigned{id});
    quVantaReportSuccess("family_bridge_probe");
    return 0;
}
