// Prints the udev rules that let the logged-in user (and group plugdev) open
// the hidraw nodes of the three adapter kinds, for the ids in the settings.
#include <cstdio>

#include "qlon/Settings.h"

int main() {
    std::printf("# Debug adapters of the 8051 tool set: their hidraw nodes for the seat's user\n"
                "# and group plugdev. Generated for the configured QLON_USB_IDS.\n");
    for (const auto& id : qlon::settings::UsbIds()) {
        // 0000:0000 stands for a kind the user has no adapter of: no device
        // carries it, and a rule for it would only mislead.
        if (id.vid == 0 && id.pid == 0) continue;
        std::printf("SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
                    "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n",
                    id.vid, id.pid);
    }
    return std::ferror(stdout) ? 1 : 0;
}
