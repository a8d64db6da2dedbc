#pragma once
#include "agent_framework/AgentFrameworkExport.h"
// The dispatch thread's event queue. Every command handler and event runs on
// the one dispatch thread; any thread may queue an event.

typedef void EventCallBack(void* arg);

// Queues handler(arg) to run on the dispatch thread, after every event queued
// before it. Callable from any thread.
AGENT_FRAMEWORK_API void post_event(EventCallBack* handler, void* arg);

// Queues handler(arg) to run on the dispatch thread once delay_us
// microseconds have passed. Callable from any thread.
AGENT_FRAMEWORK_API void post_event_with_delay(EventCallBack* handler, void* arg, unsigned long delay_us);

// Removes the first queued, not yet started event of handler with arg.
// Returns 1 when one was removed, 0 otherwise. `wait` is accepted for
// callers written against the classic signature and has no effect.
AGENT_FRAMEWORK_API int cancel_event(EventCallBack* handler, void* arg, int wait);

// True on the dispatch thread (the thread running the agent's event loop).
AGENT_FRAMEWORK_API bool is_dispatch_thread();
