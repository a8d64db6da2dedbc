#pragma once
// Work that may wait long on a target (a connect to an adapter that does not
// answer, a listing that needs the adapter library while such a connect holds
// it) runs on a worker of its own, and its end comes back to the dispatch
// thread, so every other client is served meanwhile.
#include <functional>

class Channel;

namespace OffDispatch {

// Called on the dispatch thread once the work has ended; abandoned is true
// when the agent stops or the client's channel has closed meanwhile.
using Done = std::function<void(bool abandoned)>;

// Runs work on a worker (called on the dispatch thread). The channel stays
// valid until done has run. work must not throw.
void Run(Channel* channel, std::function<void()> work, Done done);

// Waits for every worker and ends its work as abandoned (dispatch thread, as
// the agent stops).
void FinishAll();

}  // namespace OffDispatch
