#include "VirtualStreams.h"

#include <cerrno>
#include <cstring>

#include "agent_framework/AgentException.h"

TCFVirtualStreamAdapter::TCFVirtualStreamAdapter(const std::string& type, const std::string& contextID,
                                                 uint64_t bufferSize, unsigned access)
    : m_contextID(contextID) {
  if (virtual_stream_create(type.c_str(), contextID.c_str(), bufferSize, access, &Callback, this, &m_stream) != 0)
    throw AgentException("failed to create stream " + type + ": " + std::strerror(errno));
}

TCFVirtualStreamAdapter::~TCFVirtualStreamAdapter() { Dispose(); }

void TCFVirtualStreamAdapter::Dispose() {
  if (!m_stream) return;
  virtual_stream_delete(m_stream);
  m_stream = nullptr;
}

std::string TCFVirtualStreamAdapter::GetID() const {
  char id[256];
  virtual_stream_get_id(m_stream, id, sizeof id);
  return id;
}

std::string TCFVirtualStreamAdapter::GetType() const { return virtual_stream_get_type(m_stream); }

unsigned TCFVirtualStreamAdapter::GetAccess() const { return virtual_stream_get_access(m_stream); }

uint64_t TCFVirtualStreamAdapter::GetAvailableSpace() const { return virtual_stream_get_available_space(m_stream); }

void TCFVirtualStreamAdapter::AddData(const void* data, size_t size, size_t* written, bool eos) {
  if (!m_stream) throw AgentException("the stream of " + m_contextID + " has been disposed of");
  if (virtual_stream_add_data(m_stream, static_cast<const char*>(data), size, written, eos ? 1 : 0) < 0)
    throw AgentException("failed to add data to " + GetType() + ": " + std::strerror(errno));
}

void TCFVirtualStreamAdapter::GetData(void* buffer, size_t size, size_t* count, bool* eos) {
  if (!m_stream) throw AgentException("the stream of " + m_contextID + " has been disposed of");
  int end = 0;
  if (virtual_stream_get_data(m_stream, static_cast<char*>(buffer), size, count, &end) < 0)
    throw AgentException("failed to get data from " + GetType() + ": " + std::strerror(errno));
  *eos = end != 0;
}

// Static so that it fits the library's plain function pointer; adapter is the this pointer given
// at creation. Other events are ignored.
void TCFVirtualStreamAdapter::Callback(VirtualStream* stream, int event, void* adapter) {
  auto* self = static_cast<TCFVirtualStreamAdapter*>(adapter);
  if (event == VS_EVENT_SPACE_AVAILABLE) self->OnSpaceAvailable(virtual_stream_get_available_space(stream));
  else if (event == VS_EVENT_DATA_AVAILABLE) self->OnDataAvailable(virtual_stream_get_available_space(stream));
}
