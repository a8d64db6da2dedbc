#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstddef>

class Protocol;

// The TCF "Streams" service: virtual streams ("VS" and a running number)
// between the agent and its clients. A stream the agent writes (access
// VS_ENABLE_REMOTE_READ) is read by clients with "read"; a stream clients
// write ("write", "eos"; access VS_ENABLE_REMOTE_WRITE) is read by the agent
// with virtual_stream_get_data. Clients that subscribed to a stream type are
// told of its streams ("created", "disposed") and connected to them.
// Every call runs on the dispatch thread.

#define VS_ENABLE_REMOTE_READ 1
#define VS_ENABLE_REMOTE_WRITE 2

// Callback events: free space appeared (the agent may add data), data
// appeared (the agent may get data). Delivered on the dispatch thread, never
// from inside a virtual_stream_* call.
#define VS_EVENT_SPACE_AVAILABLE 1
#define VS_EVENT_DATA_AVAILABLE 2

typedef struct VirtualStream VirtualStream;
typedef void VirtualStreamCallBack(VirtualStream* stream, int event_code, void* args);

// Registers the service's commands on the protocol (once per protocol).
AGENT_FRAMEWORK_API void ini_streams_service(Protocol* proto);

// Makes a stream whose ring buffer holds buf_len bytes and announces it to
// the subscribers of its type. Returns 0, or -1 with errno set.
AGENT_FRAMEWORK_API int virtual_stream_create(const char* type, const char* context_id, size_t buf_len, unsigned access,
                          VirtualStreamCallBack* callback, void* callback_args, VirtualStream** res);
// Disposes of the stream: pending client reads get their end of stream,
// pending writes are cancelled, subscribers get "disposed".
AGENT_FRAMEWORK_API int virtual_stream_delete(VirtualStream* stream);
AGENT_FRAMEWORK_API void virtual_stream_get_id(VirtualStream* stream, char* id_buf, size_t buf_size);
// Adds at most the free space; marks the end when eos is set and everything
// was taken. Returns 0, or -1 with errno set (EINVAL: wrong direction or end
// already marked).
AGENT_FRAMEWORK_API int virtual_stream_add_data(VirtualStream* stream, const char* buf, size_t buf_size, size_t* data_size, int eos);
// Takes at most what the stream holds; *eos is set once the clients' end of
// stream has been reached. Returns 0, or -1 with errno set.
AGENT_FRAMEWORK_API int virtual_stream_get_data(VirtualStream* stream, char* buf, size_t buf_size, size_t* data_size, int* eos);

AGENT_FRAMEWORK_API const char* virtual_stream_get_type(VirtualStream* stream);
AGENT_FRAMEWORK_API unsigned virtual_stream_get_access(VirtualStream* stream);
// Free bytes of the ring buffer.
AGENT_FRAMEWORK_API size_t virtual_stream_get_available_space(VirtualStream* stream);
