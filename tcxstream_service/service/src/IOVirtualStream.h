#pragma once
#include <pthread.h>

#include <cstdint>
#include <list>
#include <string>

#include "VirtualStreams.h"

class IOHandle;

// A growable byte buffer between a port and a stream. Take hands out a
// pointer into the storage, valid until the next Add; the handle's lock
// covers both.
class StreamBuffer {
 public:
  StreamBuffer() = default;
  virtual ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Appends; on a failed growth the bytes are dropped and traced.
  void Add(const unsigned char* data, uint64_t count);
  void Take(uint64_t max, const unsigned char** data, uint64_t* count);
  // Gives back the last count bytes taken.
  void Return(uint64_t count);
  uint64_t GetFilled() const { return m_bufferEnd - m_bufferIdx; }

 private:
  unsigned char* m_buffer = nullptr;
  uint64_t m_bufferSize = 0;
  uint64_t m_bufferIdx = 0;
  uint64_t m_bufferEnd = 0;
};

// One direction of a port: the input adapter (the client reads what the port
// received) or the output adapter (the client's writes go out of the port).
class IOVirtualStreamAdapter : public TCFVirtualStreamAdapter {
 public:
  // chunkSize 0: bytes move as they come; else the input side hands the
  // client whole chunks of that size. Dispatch thread only.
  IOVirtualStreamAdapter(const std::string& portID, const std::string& streamType, IOHandle* handle,
                         uint64_t bufferSize, uint64_t chunkSize, bool input);
  ~IOVirtualStreamAdapter() override;

  void OnSpaceAvailable(uint64_t count) override;
  void OnDataAvailable(uint64_t count) override;

  // Queues one poll cycle on the dispatch thread (any thread); at most one
  // is queued at a time.
  void QueuePollCycle();
  bool IsBuffered() const { return m_chunkSize != 0; }
  // The port has failed (its handle closed by its worker): the input side
  // ends its stream once the client has what was buffered, the output side
  // disposes of its stream so that the client's writes are refused.
  bool PortGone();
  StreamBuffer* GetBuffer() { return m_buffer; }

 private:
  static void PollCycle(void* adapter);
  void EndInputIfPortGone();

  IOHandle* m_handle;
  StreamBuffer* m_buffer;
  uint64_t m_chunkSize;
  bool m_input;
  bool m_cycleQueued = false;  // guarded by cycle_mutex
  bool m_endMarked = false;    // the input stream's end has been added

  static pthread_mutex_t cycle_mutex;
  static bool cycle_mutex_inited;
  static std::list<IOVirtualStreamAdapter*> deleted;
};
