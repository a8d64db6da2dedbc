#include "IOVirtualStream.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "IOHandle.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Events.h"
#include "agent_framework/Helpers.h"
#include "agent_framework/Logging.h"

namespace {

void ReportPthreadError(int result) {
  if (result != 0) std::fprintf(stderr, "pthread error: %s\n", std::strerror(result));
}

// Holds the class-wide cycle lock for a scope.
class CycleLock {
 public:
  explicit CycleLock(pthread_mutex_t& m) : m_mutex(m) { ReportPthreadError(pthread_mutex_lock(&m_mutex)); }
  ~CycleLock() { ReportPthreadError(pthread_mutex_unlock(&m_mutex)); }
  CycleLock(const CycleLock&) = delete;
  CycleLock& operator=(const CycleLock&) = delete;

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace

StreamBuffer::~StreamBuffer() { std::free(m_buffer); }

void StreamBuffer::Add(const unsigned char* data, uint64_t count) {
  if (count == 0) return;
  // Consumed bytes are reclaimed before growing: no pointer from Take
  // outlives the lock hold it was taken in, and Add runs in another.
  if (m_bufferIdx > 0 && m_bufferEnd + count > m_bufferSize) {
    std::memmove(m_buffer, m_buffer + m_bufferIdx, m_bufferEnd - m_bufferIdx);
    m_bufferEnd -= m_bufferIdx;
    m_bufferIdx = 0;
  }
  if (m_bufferEnd + count > m_bufferSize) {
    uint64_t size = m_bufferSize == 0 ? 1 : m_bufferSize * 2;
    while (size < m_bufferEnd + count) size *= 2;
    auto* grown = static_cast<unsigned char*>(std::realloc(m_buffer, size));
    if (!grown) {
      size = m_bufferSize + count;
      grown = static_cast<unsigned char*>(std::realloc(m_buffer, size));
    }
    if (!grown) {
      if (log_file)
        print_trace(LOG_ALWAYS, "out of memory growing buffer from %d to %d", static_cast<int>(m_bufferSize),
                    static_cast<int>(size));
      return;
    }
    m_buffer = grown;
    m_bufferSize = size;
  }
  std::memcpy(m_buffer + m_bufferEnd, data, count);
  m_bufferEnd += count;
}

void StreamBuffer::Take(uint64_t max, const unsigned char** data, uint64_t* count) {
  *count = std::min(GetFilled(), max);
  *data = m_buffer ? m_buffer + m_bufferIdx : nullptr;
  m_bufferIdx += *count;
}

void StreamBuffer::Return(uint64_t count) { m_bufferIdx -= std::min(count, m_bufferIdx); }

pthread_mutex_t IOVirtualStreamAdapter::cycle_mutex;
bool IOVirtualStreamAdapter::cycle_mutex_inited = false;
std::list<IOVirtualStreamAdapter*> IOVirtualStreamAdapter::deleted;

IOVirtualStreamAdapter::IOVirtualStreamAdapter(const std::string& portID, const std::string& streamType,
                                               IOHandle* handle, uint64_t bufferSize, uint64_t chunkSize,
                                               bool input)
    : TCFVirtualStreamAdapter(streamType, portID, bufferSize, input ? VS_ENABLE_REMOTE_READ : VS_ENABLE_REMOTE_WRITE),
      m_handle(handle),
      m_buffer(new StreamBuffer),
      m_chunkSize(chunkSize),
      m_input(input) {
  if (!cycle_mutex_inited) {
    ReportPthreadError(pthread_mutex_init_recursive(&cycle_mutex));
    cycle_mutex_inited = true;
  }
  {
    // A new adapter may sit where a destroyed one was: it is not deleted.
    CycleLock lock(cycle_mutex);
    deleted.remove(this);
  }
  QueuePollCycle();
}

IOVirtualStreamAdapter::~IOVirtualStreamAdapter() {
  if (m_input && !m_endMarked) {
    try {
      size_t written = 0;
      AddData(nullptr, 0, &written, true);
    } catch (const AgentException&) {
    }
  }
  {
    CycleLock lock(cycle_mutex);
    deleted.push_back(this);
    m_handle = nullptr;
    // At most one cycle is ever queued, so this leaves none behind.
    if (m_cycleQueued) cancel_event(&IOVirtualStreamAdapter::PollCycle, this, 0);
    m_cycleQueued = false;
    delete m_buffer;
    m_buffer = nullptr;
  }
}

void IOVirtualStreamAdapter::QueuePollCycle() {
  CycleLock lock(cycle_mutex);
  if (m_cycleQueued) return;
  m_cycleQueued = true;
  post_event(&IOVirtualStreamAdapter::PollCycle, this);
}

void IOVirtualStreamAdapter::PollCycle(void* arg) {
  auto* self = static_cast<IOVirtualStreamAdapter*>(arg);
  {
    CycleLock lock(cycle_mutex);
    if (std::find(deleted.begin(), deleted.end(), self) != deleted.end()) return;
    self->m_cycleQueued = false;
  }
  if (!self->m_input) {
    if (self->PortGone()) self->Dispose();
    return;
  }
  uint64_t space = self->GetAvailableSpace();
  if (space != 0) self->OnSpaceAvailable(space);
  else self->EndInputIfPortGone();
}

bool IOVirtualStreamAdapter::PortGone() {
  if (!m_handle) return false;
  IOHandleLock lock(*m_handle);
  return m_handle->IsClosed();
}

void IOVirtualStreamAdapter::EndInputIfPortGone() {
  if (!m_input || m_endMarked || IsDisposed() || !m_handle) return;
  {
    // Under the handle's lock: while the port lives its worker adds to the
    // buffer.
    IOHandleLock lock(*m_handle);
    if (!m_handle->IsClosed() || m_buffer->GetFilled() != 0) return;
  }
  // A pending read of the client gets its end of stream now.
  size_t written = 0;
  try {
    AddData(nullptr, 0, &written, true);
  } catch (const AgentException&) {
  }
  m_endMarked = true;
}

void IOVirtualStreamAdapter::OnSpaceAvailable(uint64_t count) {
  if (!m_input || !m_handle || m_endMarked) return;
  {
    // The bytes go into the stream before the lock is released: the worker
    // may move the buffer as soon as it gets the lock.
    IOHandleLock lock(*m_handle);
    const unsigned char* data = nullptr;
    uint64_t read = 0;
    // Once the port is gone no chunk will be completed: the rest goes as it is.
    if (!IsBuffered() || m_handle->IsClosed()) m_buffer->Take(count, &data, &read);
    // Every whole chunk that fits goes: one a cycle would fall behind a
    // client that reads less often than chunks arrive.
    else m_buffer->Take(std::min(m_buffer->GetFilled(), count) / m_chunkSize * m_chunkSize, &data, &read);
    if (read != 0) {
      size_t written = 0;
      AddData(data, read, &written, false);
      assert(written == read);
      // Whatever the stream did not take stays for the next cycle.
      if (written < read) m_buffer->Return(read - written);
    }
  }
  EndInputIfPortGone();
}

void IOVirtualStreamAdapter::OnDataAvailable(uint64_t) {
  if (m_input || !m_handle || IsDisposed()) return;
  // Nothing the client writes reaches a port that is gone.
  if (PortGone()) {
    Dispose();
    return;
  }
  // Chunked or not, the client's bytes go to the port as they come: a
  // serial line is a byte stream, and holding bytes back would strand the
  // last partial chunk.
  unsigned char piece[1024];
  for (;;) {
    size_t count = 0;
    bool eos = false;
    GetData(piece, sizeof piece, &count, &eos);
    if (count > 0) {
      IOHandleLock lock(*m_handle);
      m_buffer->Add(piece, count);
    }
    if (count == 0 || eos) break;
  }
}
