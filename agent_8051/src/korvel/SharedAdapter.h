#pragma once
// The one adapter connection of the process, which every 8051 bridge of the
// agent shares: a connect to the open adapter joins it, a connect to any
// other is refused, and the last bridge to go disconnects it. Every function
// expects the caller to hold the bridge lock.
#include <string>

#include "DebugBridge8051Extensions.h"

namespace SharedAdapter {

struct Request {
  std::string serial;  // empty: the adapter the library picks
  ConnectionType type = C2;
  bool keepPower = false;
  bool resetAndHalt = true;
};

// Connects, or shares the connection that is open when it is to the same
// adapter. Throws AgentException with the refusal (naming the open adapter)
// or with the library's text of the failed connect.
void Open(const Request& request);

// A bridge starts or stops using the connection.
void AddUser();
void RemoveUser();
// The caller is the only bridge using the connection (or none is).
bool LastUser();
// The library's connection has ended.
void Closed();

}  // namespace SharedAdapter
