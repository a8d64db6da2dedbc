/*
 * Opens and closes the J-Link connection of the process and sets its interface speed.
 * AdapterConnect keeps a fixed order: make sure nothing is open, select the probe, install the
 * warning handler, open, then name the device. Failures travel as texts, with null for success,
 * and AdapterConnect closes the library on each failure from the opening onwards. SetJLinkSpeed
 * talks to a connection that is already open.
 */
#include "segger/SeggerUtils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "agent_framework/Logging.h"
#include "agent_framework/PropertyUtils.h"
#include "segger/JLinkDll.h"

namespace {

const char kUsbAddressPrefix[] = "123456 (USB #";
// Without the terminating zero: 13 characters.
constexpr size_t kUsbAddressPrefixLength = sizeof kUsbAddressPrefix - 1;
constexpr uint32_t kUsbAddressSerial = 123456;

const char kDeviceCommand[] = "device = ";
// The command text holds at most this many characters.
constexpr size_t kDeviceCommandMax = 199;
constexpr int kCommandErrorSize = 500;

constexpr uint32_t kSpeedAuto = 0;
constexpr uint32_t kSpeedAdaptive = 0xFFFF;

// The library's texts reach the trace as data, never as a format.
void TraceText(const char* text) {
  // A null log_file means tracing is off, and a null text is dropped.
  if (log_file && text) print_trace(LOG_ALWAYS, "%s", text);
}

std::string DeviceName(const Properties& props) {
  const std::string part = PropertyUtils::GetPartName(props);
  const std::string debugPart = PropertyUtils::GetDebugPartName(props);
  print_trace(LOG_AGENT, "SeggerUtils::AdapterConnect: PartName property= %s DebugPartName = %s\n", part.c_str(),
              debugPart.c_str());
  // The debug part name wins and is passed on unchanged. With both names empty the result is
  // empty, and AdapterConnect then sends no device command.
  if (!debugPart.empty() || part.empty()) return debugPart;
  std::string upper;
  // The cast matters because toupper is undefined for negative char values.
  for (const char c : part) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Cuts at the first dash: "ab12-xy-z" gives "AB12". Without a dash, find returns npos and the
  // whole name stays.
  return upper.substr(0, upper.find('-'));
}

}  // namespace

void _LogHandler(const char* text) { TraceText(text); }
void _ErrorOutHandler(const char* text) { TraceText(text); }
void _WarningOutHandler(const char* text) { TraceText(text); }

// Zero and positive results count as success.
bool Failed(int result) { return result < 0; }

ERROR_STRING SelectAdapter(Properties& props) {
  const std::string serial = PropertyUtils::GetSerialNumber(props);
  if (!serial.empty()) {
    if (serial.compare(0, kUsbAddressPrefixLength, kUsbAddressPrefix) == 0) {
      const char digit = serial.size() > kUsbAddressPrefixLength ? serial[kUsbAddressPrefixLength] : '0';
      const int usbAddress = std::isdigit(static_cast<unsigned char>(digit)) ? digit - '0' : 0;
      if (Failed(JLINKARM_EMU_SelectByUSBSN(kUsbAddressSerial))) {
        print_trace(LOG_AGENT, "SeggerUtils::SelectAdapter: No adapter found with USB address %d\n", usbAddress);
        return "No adapter found";
      }
      return nullptr;
    }
    // strtol skips leading blanks and a sign and stops at the first character that is no digit, so
    // "  +99xyz" selects 99.
    const auto number = static_cast<uint32_t>(std::strtol(serial.c_str(), nullptr, 10));
    if (Failed(JLINKARM_EMU_SelectByUSBSN(number))) {
      print_trace(LOG_AGENT, "SeggerUtils::SelectAdapter: No adapter found with serial number %s\n", serial.c_str());
      return "No adapter found";
    }
    return nullptr;
  }
  const std::string address = PropertyUtils::GetIPAddress(props);
  if (!address.empty()) {
    // Any result but 0 is a failure here, whereas the USB selection fails only below 0.
    if (JLINKARM_SelectIP(address.c_str(), PropertyUtils::GetIPPort(props)) != 0)
      return "Failed to connect.  JLINKARM_SelectIP returned error";
    return nullptr;
  }
  return "Segger connection context is neither USB nor TCP/IP";
}

ERROR_STRING SeggerUtils::AdapterConnect(Properties& props) {
  if (log_file) print_trace(LOG_ALWAYS, "SeggerUtils::AdapterConnect %s", PropertyUtils::GetName(props).c_str());
  // Asked before the selection, so that a connection in use is not disturbed.
  if (JLINKARM_IsOpen()) return "Device already in use";
  if (ERROR_STRING error = SelectAdapter(props)) return error;
  // Installed before the opening so that warnings raised while opening reach the trace too.
  JLINKARM_SetWarnOutHandler(_WarningOutHandler);
  // Null means opened; otherwise the library's own text is handed to the caller, not a copy.
  if (const char* error = JLINKARM_OpenEx(_LogHandler, _ErrorOutHandler)) {
    JLINKARM_Close();
    return error;
  }
  const std::string device = DeviceName(props);
  if (!device.empty()) {
    print_trace(LOG_AGENT, "SeggerUtils::AdapterConnect: setting device = %s\n", device.c_str());
    const std::string command = kDeviceCommand + device;
    // A cut name would select another device, so a name the command cannot
    // hold is refused.
    if (command.size() > kDeviceCommandMax) {
      JLINKARM_Close();
      return "Device name too long";
    }
    // Starts empty, so a buffer the library leaves alone reads as success.
    char error[kCommandErrorSize] = "";
    JLINKARM_ExecCommand(command.c_str(), error, sizeof error);
    // A rejected device name is only traced; the connection stays open and the method succeeds.
    if (error[0]) print_trace(LOG_ALWAYS, "Warning: JLINKDLL select device failed.");
  }
  return nullptr;
}

ERROR_STRING SeggerUtils::AdapterDisconnect() {
  if (JLINKARM_IsOpen()) {
    print_trace(LOG_ALWAYS, "SeggerUtils::AdapterDisconnect");
    JLINKARM_Close();
  }
  return nullptr;
}

ERROR_STRING SeggerUtils::GetErrorMsg(int error) {
  switch (error) {
    case 0: return nullptr;
    case -256: return "No connection to the emulator could be established.";
    case -257: return "A communication error between the emulator and the host occurred.";
    case -258: return "The dll is not open (JLINKARM_Open() not called).";
    case -259: return "The target system has no power.";
    case -260: return "An invalid handle was passed to the called function";
    case -261: return "J-Link was unable to detect a supported core which is connected to J-Link.";
    case -262: return "Emulator does not support the selected feature.";
    case -263: return "Emulator does not have enough memory to perform the requested operation.";
    case -264: return "Target interface problem encountered.";
    default: return "Unknown error code";
  }
}

// Text without a leading number parses as 0 and is refused before the probe is touched.
ERROR_STRING SetJLinkSpeed(const std::string& speedStr) {
  uint32_t kHz = kSpeedAuto;
  if (speedStr == "adaptive") {
    kHz = kSpeedAdaptive;
  } else if (speedStr != "auto") {
    const long hz = std::strtol(speedStr.c_str(), nullptr, 10);
    // A negative frequency would wrap into an absurd speed, and one of
    // 65535 kHz or more would read as adaptive clocking or lose its top bits.
    if (hz <= 0 || hz / 1000 >= static_cast<long>(kSpeedAdaptive)) return "Invalid setting for jlinkspeed";
    // The division drops the rest: "4000000" becomes 4000 kHz, and "500" becomes 0, the same value
    // as "auto".
    kHz = static_cast<uint32_t>(hz / 1000);
  }
  JLINKARM_SetSpeed(kHz);
  // Neither mode stands for one fixed speed, so there is nothing to compare with a read-back.
  if (kHz == kSpeedAuto || kHz == kSpeedAdaptive) return nullptr;
  const uint32_t accepted = JLINKARM_GetSpeed() & 0xFFFF;
  if (accepted == 0) {
    print_trace(LOG_ALWAYS, "J-Link speed setting failed");
    return "J-Link speed setting not accepted";
  }
  // The probe may settle on another speed than the one asked for; that is traced and still counts
  // as success.
  if (accepted != kHz)
    print_trace(LOG_ALWAYS, "J-Link speed setting adjusted from %d to %d", static_cast<int>(kHz),
                static_cast<int>(accepted));
  return nullptr;
}
