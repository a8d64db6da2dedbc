#include "DebugBridge8051Extensions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "DebugBridge8051.h"
#include "QLON8051.h"
#include "SharedAdapter.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Channel.h"
#include "agent_framework/Context.h"
#include "agent_framework/PropertyUtils.h"

namespace {
// Filled on first use and kept for the life of the process.
PropertyTypeInfoMap sConfigPropertyTypeMap8051;
PropertyEnumMap sResetTypes8051;

// The kind of a listed adapter, told by its product text: the library's list
// holds no more. Checked in order, the first part found wins.
struct ProductKind {
  const char* productPart;
  const char* kind;
};
constexpr ProductKind kProductKinds[] = {
    {"Stick V2", "stick-v2"},
    {"Stick", "stick"},
    {"Adapter", "debug-adapter"},
};

std::string KindOfProduct(const std::string& product) {
  for (const ProductKind& row : kProductKinds)
    if (product.find(row.productPart) != std::string::npos) return row.kind;
  return "unknown";
}
}  // namespace

bool IsApplicableFor8051(const DeviceContext* device) {
  return device && device->GetProperty("Family").GetString() == "8051";
}

bool Qlon8051DebugClientDLLHelper::IsApplicableFor(const Context* context) {
  return IsApplicableFor8051(GetDeviceContext(context));
}

bool Qlon8051DebugClientDLLHelper::IsClientDLLOpen() {
  std::lock_guard<std::recursive_mutex> lock(DebugBridge::BridgeLock());
  return IsUSBConnected(nullptr) != 0;
}

void Qlon8051DebugClientDLLHelper::ListAdapters(std::vector<Properties>& adapters) {
  std::lock_guard<std::recursive_mutex> lock(DebugBridge::BridgeLock());
  DWORD count = 0;
  // 32: none attached.
  if (USBDebugDevices(&count) != 0) return;
  for (DWORD i = 0; i < count; ++i) {
    const char* serial = nullptr;
    const char* product = nullptr;
    if (GetUSBDeviceSN(i, &serial) != 0 || GetProductName(i, &product) != 0 || !serial || !product) continue;
    adapters.push_back({{"SerialNumber", serial},
                        {"ProductName", product},
                        {"Kind", KindOfProduct(product)},
                        {"Vendor", "Quillon"},
                        {"TransportType", "usb"}});
  }
}

bool DebugBridgeQuillonAdapter8051Factory::IsApplicableFor(const Context* context) {
  return IsApplicableFor8051(GetDeviceContext(context));
}

// No interface named means C2. Case is ignored, so "c2" also gives C2, and any other non-empty
// text gives JTAG.
ConnectionType DebugBridgeQuillonAdapter8051Factory::GetConnectionType(Properties props) {
  std::string text = PropertyUtils::GetTargetInterface(props);
  if (text.empty()) return C2;
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text == "C2" ? C2 : JTAG;
}

unsigned char ClockStrobeByte(const std::string& text) {
  // "0.25" gives 0.25 / 0.125 - 1 = 1. Fractions drop toward zero, so "0.3" (1.4) is also 1, and
  // only the low byte survives: "40" gives 319, which becomes 0x3F.
  const double steps = std::trunc(std::atof(text.c_str()) / 0.125 - 1.0);
  // Beyond any integer the low byte means nothing; 0 is a strobe the
  // library refuses, so its own setting stays.
  if (!std::isfinite(steps) || std::fabs(steps) > 1e15) return 0;
  return static_cast<unsigned char>(static_cast<long long>(steps) & 0xFF);
}

DebugBridge* DebugBridgeQuillonAdapter8051Factory::CreateDebugBridge(TCFChannel& channel, Properties& props) {
  // The part's description gives the memory spaces and registers: without
  // one the device would have none, yet hold the adapter for the others.
  if (PropertyUtils::GetPartName(props).empty())
    throw AgentException("An 8051 connection needs the property \"PartName\": the part to debug", ERR_INV_FORMAT);
  SharedAdapter::Request request;
  request.keepPower = props["keeppower"].GetString() == "true";
  const unsigned char strobe = ClockStrobeByte(props["clkstrobe"].GetString());
  if (props["connectMethod"].GetString() == "attach") request.resetAndHalt = PropertyUtils::IsIndeterminateState(props);
  request.type = GetConnectionType(props);
  request.serial = PropertyUtils::GetSerialNumber(props);
  request.part = PropertyUtils::GetPartName(props);
  const bool isDebugging = !props["noDebugging"].GetBool();
  std::lock_guard<std::recursive_mutex> lock(DebugBridge::BridgeLock());
  // A strobe the library refuses leaves its earlier setting in force.
  SetC2ClockStrobe(strobe);
  SharedAdapter::Open(request);
  return new DebugBridge8051(channel.getChannel(), isDebugging);
}

PropertyTypeInfoMap* DebugAdapterServiceExtension8051Factory::GetSupportedConfigOptions(Context*) {
  if (sConfigPropertyTypeMap8051.empty()) {
    sConfigPropertyTypeMap8051["keeppower"] = PropertyTypeInfo(PVT_STRING);
    sConfigPropertyTypeMap8051["clkstrobe"] = PropertyTypeInfo(PVT_STRING);
  }
  // Points into the static map, so the caller must not delete it.
  return &sConfigPropertyTypeMap8051;
}

void DebugAdapterServiceExtension8051Factory::GetConfig(Context*, Properties& configProps) {
  configProps["keeppower"] = true;
  configProps["clkstrobe"] = "0.25";
}

bool DebugAdapterServiceExtension8051Factory::IsApplicableFor(const Context* context) {
  return IsApplicableFor8051(GetDeviceContext(context));
}

PropertyEnumMap* DeviceSupportServiceExtension8051Factory::GetSupportedResetTypes(DeviceContext*) {
  if (sResetTypes8051.empty()) sResetTypes8051["default"] = "Hardware Reset";
  return &sResetTypes8051;
}

bool DeviceSupportServiceExtension8051Factory::IsApplicableFor(const Context* context) {
  return IsApplicableFor8051(GetDeviceContext(context));
}

void DebugBridge8051::RegisterServiceExtensions(AgentPluginIntf* intf) {
  intf->RegisterServiceExtension("DebugAdapter", new Qlon8051DebugClientDLLHelper(intf));
  intf->RegisterServiceExtension("DebugAdapter", new DebugBridgeQuillonAdapter8051Factory(intf));
  intf->RegisterServiceExtension("DebugAdapter",
                                 static_cast<TCFServiceExtension*>(new DebugAdapterServiceExtension8051Factory(intf)));
  intf->RegisterServiceExtension("DeviceSupport",
                                 static_cast<TCFServiceExtension*>(new DeviceSupportServiceExtension8051Factory(intf)));
}
