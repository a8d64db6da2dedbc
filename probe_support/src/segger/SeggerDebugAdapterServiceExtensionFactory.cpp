/*
 * Lists, reads and changes the settings of a J-Link probe. GetSupportedConfigOptions, GetConfig
 * and SetConfig each open an AdapterTemporaryConnection first, and the J-Link calls that follow
 * rely on it until the method returns. Values travel as texts and booleans in a property map; the
 * helpers in the unnamed namespace turn them into a USB address or a network record, while the
 * speed goes to SetJLinkSpeed. Settings that are refused surface as AgentException. The option
 * table is shared by all contexts, so it describes the probe of the latest call.
 */
#include "segger/SeggerDebugAdapterServiceExtensionFactory.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "agent_framework/PropertyUtils.h"
#include "segger/AdapterTemporaryConnection.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/JLinkDll.h"
#include "segger/JLinkUtils.h"
#include "segger/SeggerUtils.h"

namespace {

// The option table GetSupportedConfigOptions hands out, rebuilt by each call;
// the two enumerations it points at live as long as the process.
PropertyTypeInfoMap sAdapterConfigPropertyTypeMap;
PropertyEnumMap gAddressingModes;
// Depends on the probe, so it is emptied and refilled by each call, unlike the addressing modes.
PropertyEnumMap gJLinkSpeedEnum;

const char* const kNetworkOptions[] = {"dhcp", "ipaddress", "subnetmask", "gateway", "dnsserver"};
// One above the highest USB address, 3; GetConfig reports any address above 3 as "serial".
constexpr int kSerialNumberMode = 4;

// Offsets inside the network record.
constexpr size_t kRecordIpAddress = 0x00;
constexpr size_t kRecordNetMask = 0x04;
// The mask ends at 0x07; the bytes from there to the gateway belong to no option here and go back
// as they were read.
constexpr size_t kRecordGateway = 0x20;
// The last field touched, so the record must be at least 0x2C bytes long.
constexpr size_t kRecordDnsServer = 0x28;

// An address field holds the octets last first.
void StoreAddress(uint8_t* record, size_t offset, uint32_t networkOrder) {
  const uint32_t value = ntohl(networkOrder);
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A dotted IPv4 address in network byte order. Anything else is refused:
// read as all ones it would switch the probe to DHCP.
uint32_t ParseAddress(const Properties& props, const char* option) {
  const std::string text = props.at(option).GetString();
  in_addr address{};
  // inet_pton returns 1 only for a complete dotted address, so an empty text or "10.0.0" ends in
  // the exception.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    throw AgentException(std::string("Invalid setting for ") + option);
  return address.s_addr;
}

bool Has(const Properties& props, const char* option) { return props.find(option) != props.end(); }

// The length is tested before the fourth character is read. "usb2" gives 2; "usb" and "usb4" are
// refused.
void SetAddressingMode(const std::string& mode) {
  int address = 0;
  if (mode == "serial")
    address = kSerialNumberMode;
  else if (mode.size() >= 4 && mode.compare(0, 3, "usb") == 0 && mode[3] >= '0' && mode[3] <= '3')
    address = mode[3] - '0';  // what follows the digit plays no part
  else
    throw AgentException("Invalid setting for addressingMode");
  if (JLINKUTILS_setUSBAddress(address) != 0) throw AgentException("Failed to set USB address");
}

// Reads the whole record, replaces the fields concerned and writes it back, so the remaining bytes
// survive.
void SetNetwork(const Properties& props) {
  // Without the capability the record means nothing to the probe, and
  // writing it could only damage what lies there.
  if (!JLINKUTILS_isIpSupported()) throw AgentException("TCP/IP settings are not supported by this adapter");
  // A "dhcp" of false counts the same as no "dhcp" at all: the addresses are then fixed ones.
  const bool dhcpEnabled = Has(props, "dhcp") && props.at("dhcp").GetBool();
  // Every text is checked before anything is written.
  std::optional<uint32_t> ipAddress, subnetMask, gateway, dnsServer;
  // With DHCP on, address texts given alongside are neither checked nor used.
  if (!dhcpEnabled) {
    if (Has(props, "ipaddress")) ipAddress = ParseAddress(props, "ipaddress");
    if (Has(props, "subnetmask")) subnetMask = ParseAddress(props, "subnetmask");
    if (Has(props, "gateway")) gateway = ParseAddress(props, "gateway");
    if (Has(props, "dnsserver")) dnsServer = ParseAddress(props, "dnsserver");
  }
  uint8_t record[kNetworkRecordSize];
  if (JLINKARM_ReadEmuConfigMem(record, kNetworkRecordOffset, sizeof record) != 0)
    throw AgentException("Unable to read existing TCP/IP settings");
  if (dhcpEnabled) {
    // The marker goes into address and mask alike; gateway and DNS server keep their stored bytes.
    ipAddress = subnetMask = kDhcpAddress;
  } else {
    // An address left out is filled with what the probe reports now, so "dhcp" false on its own
    // stores the current address and mask as fixed ones.
    if (!ipAddress) ipAddress = JLINKUTILS_getIpAddress();
    if (!subnetMask) subnetMask = JLINKUTILS_getNetMask();
  }
  StoreAddress(record, kRecordIpAddress, *ipAddress);
  StoreAddress(record, kRecordNetMask, *subnetMask);
  // Gateway and DNS server have no such substitute: left out, their bytes stay as read.
  if (gateway) StoreAddress(record, kRecordGateway, *gateway);
  if (dnsServer) StoreAddress(record, kRecordDnsServer, *dnsServer);
  if (JLINKARM_WriteEmuConfigMem(record, kNetworkRecordOffset, sizeof record) != 0)
    throw AgentException("Unable to write TCP/IP settings");
}

}  // namespace

SeggerDebugAdapterServiceExtensionFactory::SeggerDebugAdapterServiceExtensionFactory(AgentPluginIntf* intf)
    : TCFServiceExtension(intf), DebugAdapterServiceExtension(intf) {}
SeggerDebugAdapterServiceExtensionFactory::~SeggerDebugAdapterServiceExtensionFactory() = default;

bool SeggerDebugAdapterServiceExtensionFactory::IsApplicableFor(const Context* context) {
  // A context without a device gives null, which must be tested before the properties are asked
  // for.
  DeviceContext* device = GetDeviceContext(context);
  return device && DebugBridgeSegger::IsApplicableForSegger(device->GetProperties());
}

// The caller gets a pointer to the shared table, not a copy; the next call for any context
// replaces its contents.
PropertyTypeInfoMap* SeggerDebugAdapterServiceExtensionFactory::GetSupportedConfigOptions(Context* context) {
  // Without this, the network options of an earlier probe would still be offered for one that has
  // no TCP/IP.
  sAdapterConfigPropertyTypeMap.clear();
  if (gAddressingModes.empty()) {
    gAddressingModes = {{"serial", "Serial number"}, {"usb0", "USB #0"}, {"usb1", "USB #1"},
                        {"usb2", "USB #2"},          {"usb3", "USB #3"}};
  }
  sAdapterConfigPropertyTypeMap["addressingMode"] = PropertyTypeInfo(&gAddressingModes);
  DeviceContext* device = GetDeviceContext(context);
  // Has to exist before the capability and speed questions below, which go to the connected probe.
  AdapterTemporaryConnection connection(device);
  if (JLINKUTILS_isIpSupported()) {
    sAdapterConfigPropertyTypeMap["dhcp"] = PropertyTypeInfo(PVT_BOOL);
    for (const char* option : {"ipaddress", "subnetmask", "gateway", "dnsserver"})
      sAdapterConfigPropertyTypeMap[option] = PropertyTypeInfo(PVT_STRING);
  }
  gJLinkSpeedEnum.clear();
  JLINKARM_SPEED_INFO info{};
  // The library learns from this size which layout the caller uses, so it is set before the call.
  info.SizeOfStruct = sizeof info;
  JLINKARM_GetSpeedInfo(&info);
  // The highest speed is the base frequency over the smallest divider: 12000000 and 4 would mean
  // 3000000 Hz.
  gJLinkSpeedEnum["baseFreq"] = std::to_string(info.BaseFreq);
  gJLinkSpeedEnum["minDiv"] = std::to_string(info.MinDiv);
  // The key is left out, not set to "false", unless the probe can do it and the interface is
  // exactly "jtag".
  if (info.SupportAdaptive != 0 && device && device->GetProperty("TargetInterface").GetString() == "jtag")
    gJLinkSpeedEnum["adaptive"] = "true";
  // The speed's map carries these attributes rather than a list of choices:
  // the speed itself is judged by SetJLinkSpeed.
  sAdapterConfigPropertyTypeMap["jlinkspeed"] = PropertyTypeInfo::WithAttributes(&gJLinkSpeedEnum);
  return &sAdapterConfigPropertyTypeMap;
}

void SeggerDebugAdapterServiceExtensionFactory::GetConfig(Context* context, Properties& configProps) {
  AdapterTemporaryConnection connection(GetDeviceContext(context));
  const int address = JLINKUTILS_getUSBAddress();
  // A negative address matches neither branch, and the option is then missing from the result.
  if (address > 3) {
    configProps["addressingMode"] = std::string("serial");
  } else if (address >= 0) {
    configProps["addressingMode"] = std::string("usb") + static_cast<char>('0' + address);
  }
  // The low 16 bits hold kHz, while the option is in Hz as SetJLinkSpeed expects it: 4000 becomes
  // "4000000".
  configProps["jlinkspeed"] = std::to_string(static_cast<int>(JLINKARM_GetSpeed() & 0xFFFF) * 1000);
  if (JLINKUTILS_isIpSupported()) {
    configProps["dhcp"] = JLINKUTILS_dhcpIsEnabled();
    // ipToString reuses its buffer, so each text is copied at once.
    configProps["ipaddress"] = std::string(ipToString(JLINKUTILS_getIpAddress()));
    configProps["subnetmask"] = std::string(ipToString(JLINKUTILS_getNetMask()));
    configProps["gateway"] = std::string(ipToString(JLINKUTILS_getGateway()));
    configProps["dnsserver"] = std::string(ipToString(JLINKUTILS_getDnsServer()));
  }
}

// Options with other names are ignored without an error.
void SeggerDebugAdapterServiceExtensionFactory::SetConfig(Context* context, const Properties& configProps) {
  AdapterTemporaryConnection connection(GetDeviceContext(context));
  if (Has(configProps, "addressingMode")) SetAddressingMode(configProps.at("addressingMode").GetString());
  if (Has(configProps, "jlinkspeed")) {
    if (ERROR_STRING error = SetJLinkSpeed(configProps.at("jlinkspeed").GetString())) throw AgentException(error);
  }
  // One network option is enough to call SetNetwork, which handles the five together; the break
  // keeps the record from being read and written again for the next one.
  for (const char* option : kNetworkOptions) {
    if (Has(configProps, option)) {
      SetNetwork(configProps);
      break;
    }
  }
}
