#include "segger/JLinkUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "segger/JLinkDll.h"

namespace {

constexpr int kNetworkCapability = 38;
constexpr uint32_t kInfoIpAddress = 0x10000;
constexpr uint32_t kInfoNetMask = 0x20000;
constexpr uint32_t kInfoGateway = 0x40000;
constexpr uint32_t kInfoDnsServer = 0x80000;
constexpr uint8_t kUnset = 0xFF;
constexpr uint8_t kEnumByUsbAddress = 0;
constexpr uint8_t kEnumBySerial = 1;
constexpr uint8_t kEnumBySubstituteSerial = 2;
constexpr int kSerialNumberMode = 4;

// Four bytes, the first most significant.
uint32_t bytesToAddr(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

uint32_t swapEndian(uint32_t value) {
  return ((value & 0xFF) << 24) | ((value & 0xFF00) << 8) | ((value >> 8) & 0xFF00) | (value >> 24);
}

uint32_t getEthAddr(uint32_t offset) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (JLINKARM_ReadEmuConfigMem(bytes, offset, sizeof bytes) != 0) return 0;
  return bytesToAddr(bytes);
}

uint32_t CurrentValue(uint32_t mask) {
  uint32_t value = 0;
  JLINKARM_GetHWInfo(mask, &value);
  return swapEndian(value);
}

}  // namespace

bool JLINKUTILS_isIpSupported() { return JLINKARM_EMU_HasCapEx(kNetworkCapability) == 1; }

int JLINKUTILS_getUSBAddress() {
  uint8_t record[kUsbAddressRecordSize] = {0, 0};
  if (JLINKARM_ReadEmuConfigMem(record, kUsbAddressRecordOffset, sizeof record) != 0) return -1;
  const uint8_t usbAddr = record[0] == kUnset ? 0 : record[0];
  const uint8_t enumType = record[1] == kUnset ? 0 : record[1];
  if (enumType == kEnumByUsbAddress && usbAddr <= 3) return usbAddr;
  if (usbAddr == 0 && (enumType == kEnumBySerial || enumType == kEnumBySubstituteSerial)) return kSerialNumberMode;
  return -1;
}

int JLINKUTILS_setUSBAddress(int address) {
  const uint8_t record[kUsbAddressRecordSize] = {static_cast<uint8_t>(address & 3),
                                                 static_cast<uint8_t>((address >> 2) & 1)};
  return JLINKARM_WriteEmuConfigMem(record, kUsbAddressRecordOffset, sizeof record);
}

uint32_t JLINKUTILS_getIpAddress() { return CurrentValue(kInfoIpAddress); }
uint32_t JLINKUTILS_getNetMask() { return CurrentValue(kInfoNetMask); }
uint32_t JLINKUTILS_getGateway() { return CurrentValue(kInfoGateway); }
uint32_t JLINKUTILS_getDnsServer() { return CurrentValue(kInfoDnsServer); }

// The record holds the octets last first; read first byte most significant,
// they give the number an in_addr holds.
uint32_t JLINKUTILS_getStoredIpAddress() { return getEthAddr(kNetworkRecordOffset); }

bool JLINKUTILS_dhcpIsEnabled() { return JLINKUTILS_getStoredIpAddress() == kDhcpAddress; }

char* ipToString(uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  return inet_ntoa(in);
}
