#include "SharedAdapter.h"

#include <strings.h>

#include "LibraryErrorText.h"
#include "QLON8051.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Errors.h"

namespace {
// The library already holds a connection in this process.
constexpr QLON8051_STATUS kAdapterInUse = 161;

int sUsers = 0;
// The serial number of the open adapter; empty when the library picked one
// of several without saying which.
std::string sOpenSerial;

bool SameSerial(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string OpenAdapterName() {
  return sOpenSerial.empty() ? std::string("the adapter chosen by default") : "adapter " + sOpenSerial;
}

// The adapter an empty serial number opens: the one selected earlier, else
// the only one attached.
std::string DefaultSerial() {
  const char* selected = nullptr;
  if (GetUSBDevice(&selected) == 0 && selected && *selected) return selected;
  DWORD count = 0;
  const char* serial = nullptr;
  if (USBDebugDevices(&count) == 0 && count == 1 && GetUSBDeviceSN(0, &serial) == 0 && serial) return serial;
  return "";
}

// A connect while the library is connected: the open adapter is shared, any
// other is refused.
void ShareOrRefuse(const std::string& serial) {
  if (serial.empty() || (!sOpenSerial.empty() && SameSerial(serial, sOpenSerial))) return;
  throw AgentException("Cannot connect to adapter " + serial + ": this agent is connected to " + OpenAdapterName() +
                       ", which must be disconnected first.");
}
}  // namespace

namespace SharedAdapter {

void Open(const Request& request) {
  // The library reads the serial number up to its first NUL: what follows
  // would be dropped without a word and another adapter opened.
  if (request.serial.find('\0') != std::string::npos)
    throw AgentException("Invalid serial number: it contains a NUL character.", ERR_INV_FORMAT);
  if (Connected()) return ShareOrRefuse(request.serial);
  const std::string opened = request.serial.empty() ? DefaultSerial() : request.serial;
  const QLON8051_STATUS status =
      ConnectUSB(request.serial.c_str(), request.type, request.keepPower ? 1 : 0, request.resetAndHalt);
  if (status == kAdapterInUse) return ShareOrRefuse(request.serial);
  if (status != 0) throw AgentException(LibraryErrorText(status));
  sOpenSerial = opened;
}

void AddUser() { ++sUsers; }
void RemoveUser() {
  if (sUsers > 0) --sUsers;
}
bool LastUser() { return sUsers <= 1; }
void Closed() { sOpenSerial.clear(); }

}  // namespace SharedAdapter
