#pragma once
#include <functional>
#include <vector>

class DebugBridge;

// Services that keep state per connection (breakpoints) hear of each bridge
// that joins (after its contexts exist) and leaves (before they go).
struct BridgeListener {
  std::function<void(DebugBridge*)> added;
  std::function<void(DebugBridge*)> removed;
};
std::vector<BridgeListener>& BridgeListeners();
