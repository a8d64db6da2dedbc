#pragma once
// Debug bridges made off the dispatch thread: a factory that may wait long on
// its target (an adapter that does not answer) runs on a worker of its own,
// and its outcome comes back to the dispatch thread, so every other client
// is served meanwhile.
#include <functional>
#include <string>

#include "agent_framework/PropertyValue.h"

class Channel;
class DebugBridge;
class DebugBridgeFactory;

namespace PendingConnects {

struct Outcome {
  DebugBridge* bridge = nullptr;  // owned by whoever completes it
  int code = 0;                   // the factory's failure, when no bridge
  std::string error;
};

// Called on the dispatch thread with the outcome; abandoned is true when the
// agent stops or the client's channel has closed meanwhile.
using Completion = std::function<void(Outcome& outcome, bool abandoned)>;

// Runs factory->CreateDebugBridge(channel, props) on a worker (dispatch
// thread); as the agent stops, OffDispatch::FinishAll completes it abandoned.
void Start(Channel* channel, DebugBridgeFactory* factory, Properties props, Completion done);

}  // namespace PendingConnects
