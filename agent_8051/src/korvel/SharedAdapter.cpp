#include "SharedAdapter.h"

#include <strings.h>

#include "LibraryErrorText.h"
#include "QLON8051.h"
#include "SharedBreakpoints.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Errors.h"

namespace {
// The library already holds a connection in this process.
constexpr QLON8051_STATUS kAdapterInUse = 161;

int sUsers = 0;
// The serial number of the open adapter; empty when the library picked one
// of several without saying which.
std::string sOpenSerial;
// The part and debug interface the open connection was made for: every
// context on it is built from that part's description and speaks to the
// chip over that interface.
std::string sOpenPart;
ConnectionType sOpenType = C2;
unsigned long sTargetChanges = 0;

bool SameSerial(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

const char* InterfaceName(ConnectionType type) { return type == C2 ? "C2" : "JTAG"; }

// "as part Q8051-F12 over C2", or without a part when none was named.
std::string PartAndInterface(const std::string& part, ConnectionType type) {
  return (part.empty() ? std::string("without a part name") : "as part " + part) + " over " + InterfaceName(type);
}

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

// A connect while the library is connected: the open adapter is shared when
// the request is for it, as its part and over its interface; anything else
// is refused. A part's description names the chip's registers and memory
// map, so a context built from another one would write the wrong addresses
// into the chip the other clients debug.
bool IsForTheOpenAdapter(const SharedAdapter::Request& request) {
  return request.serial.empty() || (!sOpenSerial.empty() && SameSerial(request.serial, sOpenSerial));
}

bool SharesTheOpenConnection(const SharedAdapter::Request& request) {
  return IsForTheOpenAdapter(request) && request.part == sOpenPart && request.type == sOpenType;
}

void ShareOrRefuse(const SharedAdapter::Request& request) {
  if (!IsForTheOpenAdapter(request))
    throw AgentException("Cannot connect to adapter " + request.serial + ": this agent is connected to " +
                         OpenAdapterName() + ", which must be disconnected first.");
  if (SharesTheOpenConnection(request)) return;
  const std::string asked = request.serial.empty() ? std::string() : " to adapter " + request.serial;
  throw AgentException("Cannot connect" + asked + " " + PartAndInterface(request.part, request.type) + ": this agent has " +
                       OpenAdapterName() + " open " + PartAndInterface(sOpenPart, sOpenType) +
                       ", and a connection that shares it must name the same part and debug interface.");
}
}  // namespace

namespace SharedAdapter {

void Open(const Request& request) {
  // The library reads the serial number up to its first NUL: what follows
  // would be dropped without a word and another adapter opened.
  if (request.serial.find('\0') != std::string::npos)
    throw AgentException("Invalid serial number: it contains a NUL character.", ERR_INV_FORMAT);
  if (Connected()) {
    if (sUsers > 0 || SharesTheOpenConnection(request)) return ShareOrRefuse(request);
    // Kept open after a terminate for a connection like the last one, and
    // used by none: nobody could disconnect it, so another request closes it
    // and opens what it asks for.
    if (QLON8051_STATUS s = DisconnectUSB(true)) throw AgentException(LibraryErrorText(s));
    Closed();
  }
  const std::string opened = request.serial.empty() ? DefaultSerial() : request.serial;
  const QLON8051_STATUS status =
      ConnectUSB(request.serial.c_str(), request.type, request.keepPower ? 1 : 0, request.resetAndHalt);
  if (status == kAdapterInUse) return ShareOrRefuse(request);
  if (status != 0) throw AgentException(LibraryErrorText(status));
  sOpenSerial = opened;
  sOpenPart = request.part;
  sOpenType = request.type;
}

void AddUser() { ++sUsers; }
void RemoveUser() {
  if (sUsers > 0) --sUsers;
}
bool LastUser() { return sUsers <= 1; }
void TargetChanged() { ++sTargetChanges; }
unsigned long TargetChanges() { return sTargetChanges; }
void Closed() {
  sOpenSerial.clear();
  SharedBreakpoints::Forget();
}

}  // namespace SharedAdapter
