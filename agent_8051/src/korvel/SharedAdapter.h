#pragma once
// The one adapter connection of the process, which every 8051 bridge of the
// agent shares: a connect to the open adapter, as the part and over the
// debug interface it was opened with, joins it; any other connect is
// refused, and the last bridge to go disconnects it. Every function expects
// the caller to hold the bridge lock.
#include <string>

#include "DebugBridge8051Extensions.h"

namespace SharedAdapter {

struct Request {
  std::string serial;  // empty: the adapter the library picks
  // The part whose description the connection's contexts are built from
  // (empty: none).
  std::string part;
  ConnectionType type = C2;
  bool keepPower = false;
  bool resetAndHalt = true;
};

// Connects, or shares the connection that is open when it is to the same
// adapter, part and debug interface; a connection no bridge uses (kept after
// a terminate) is closed for any other request and the new one opened. Throws AgentException with the refusal
// (naming the open adapter, its part and interface) or with the library's
// text of the failed connect; a refusal sends nothing to the adapter.
void Open(const Request& request);

// A bridge starts or stops using the connection.
void AddUser();
void RemoveUser();
// The caller is the only bridge using the connection (or none is).
bool LastUser();
// The library's connection has ended.
void Closed();

// Every bridge on the connection shows the one chip, but caches registers
// of its own: a bridge that ran the chip or wrote to it counts a change, and
// each bridge drops its cached registers when the count moved since it
// filled them.
void TargetChanged();
unsigned long TargetChanges();

}  // namespace SharedAdapter
