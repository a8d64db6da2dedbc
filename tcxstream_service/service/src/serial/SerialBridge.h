#pragma once
#include "IOHandle.h"
#include "agent_framework/EventClientNotifier.h"
#include "agent_framework/PropertyValue.h"

// Opens host serial ports for the "Serial" service. Open configures the port
// from the client's options ("baudRate", "dataBits", "parity", "stopBits")
// and returns a handle the caller owns; it throws AgentException on failure.
class SerialBridge {
 public:
  virtual ~SerialBridge() = default;
  virtual IOHandle* Open(const char* port, const Properties& options) = 0;
};

// A serial port handle. A port that fails (its device went away) is told
// to the clients as the Serial service's "error" event with the port ID and
// the failure's text; its input stream then ends and writes are refused.
class SerialHandle : public IOHandle {
 public:
  void SendError(const std::string& portID, const std::string& message) override {
    EventClientNotifier::SendSerialError(portID.c_str(), message.c_str());
  }
};

// The bridge of this platform, owned by the caller.
SerialBridge* CreateSerialBridge();
