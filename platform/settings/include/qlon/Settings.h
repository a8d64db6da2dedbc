// The values that the adapter protocol leaves to us (USB ids, keys, bytes the
// firmware expects), each read from its environment variable with a neutral
// default. The library and the simulated adapter both read them here, so the
// two always agree.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qlon::settings {

struct UsbId {
    uint16_t vid;
    uint16_t pid;
};

// One row of the settings table, for listings and documentation.
struct SettingRow {
    const char* name;
    const char* variable;
    const char* defaultValue;
};

// A malformed value is reported once per process and setting (and value) on
// stderr; the default is used instead.

// Every setting in one table (name, environment variable, default).
const std::array<SettingRow, 8>& Table();

// Vendor:product ids of the three adapter kinds, in kind order
// (debug adapter, second-generation stick, first stick).
std::array<UsbId, 3> UsbIds();
// True while QLON_USB_IDS is unset or holds the neutral default ids, which no
// real adapter carries.
bool UsbIdsArePlaceholder();
// The ids in use as text ("f055:8051,f055:8052,f055:8053").
std::string UsbIdsText();
// For the line that says no adapter was found: while the ids are the
// placeholder, why (QLON_USB_IDS unset, malformed, or set to them) and that
// it must name the adapters; empty when it names other ids.
std::string UsbIdsHint();
// JTAG manufacturer id accepted in the IDCODE.
uint16_t JtagManufacturer();
// Byte XOR-ed into every firmware page sent to the adapter bootloader.
uint8_t PageScrambler();
// Two flash-key bytes of the debug-firmware download.
std::array<uint8_t, 2> FlashKeys();
// Confirmation byte of a user-space erase and of a JTAG page erase.
uint8_t EraseConfirm();
// Folder holding the adapter firmware images ('~' expands to HOME).
std::string FirmwareDir();
// Vendor:product ids of the USB serial devices of our own whose serial
// number the serial-port listing reports.
std::vector<UsbId> SerialUsbIds();
// Folder searched for the J-Link library after the program's own folders.
std::string JLinkDir();

}  // namespace qlon::settings
