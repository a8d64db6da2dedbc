#pragma once
#include <ostream>

// Prints one JSON line for every TCP port on which another running process
// of this same program listens: {"ProcessID", "ID", "TransportName", "Host",
// "Port"}. Returns the number of lines.
int ListRunningAgents(std::ostream& out);
