// The probe's configuration memory and its current network values, on the
// open J-Link connection (these open none). Addresses are 32-bit numbers in
// network byte order: the first octet is the byte at the lowest address.
#pragma once
#include <cstdint>

#include "segger/ProbeSupportExport.h"

// Where the records lie in the probe's configuration memory.
constexpr uint32_t kUsbAddressRecordOffset = 0x00;
constexpr uint32_t kUsbAddressRecordSize = 2;
constexpr uint32_t kNetworkRecordOffset = 0x20;
constexpr uint32_t kNetworkRecordSize = 50;
// An IP address of all ones: the probe takes its address by DHCP.
constexpr uint32_t kDhcpAddress = 0xFFFFFFFF;

extern "C" {
// The probe has network settings (capability 38).
PROBE_SUPPORT_API bool JLINKUTILS_isIpSupported();
// 0 to 3: the USB address the probe shows itself by; 4: it shows its serial
// number; -1: the record cannot be read or holds no known combination.
PROBE_SUPPORT_API int JLINKUTILS_getUSBAddress();
// 0 to 3 select a USB address, 4 the serial number; 0 = written.
PROBE_SUPPORT_API int JLINKUTILS_setUSBAddress(int address);
// The values the probe uses now (from DHCP when that is on).
PROBE_SUPPORT_API uint32_t JLINKUTILS_getIpAddress();
PROBE_SUPPORT_API uint32_t JLINKUTILS_getNetMask();
PROBE_SUPPORT_API uint32_t JLINKUTILS_getGateway();
PROBE_SUPPORT_API uint32_t JLINKUTILS_getDnsServer();
// The IP address stored in the network record; 0 when it cannot be read.
PROBE_SUPPORT_API uint32_t JLINKUTILS_getStoredIpAddress();
PROBE_SUPPORT_API bool JLINKUTILS_dhcpIsEnabled();
// The dotted text of an address, in a buffer the next conversion reuses.
PROBE_SUPPORT_API char* ipToString(uint32_t address);
}
