#pragma once
#include <pthread.h>

#include <cstdint>
#include <string>

class IOVirtualStreamAdapter;

// A port handle: the transfers and readiness tests that a port's worker
// thread runs, always under the handle's recursive lock, which Close takes
// too so that another thread may close the port while the worker runs.
class IOHandle {
 public:
  // The worker's argument; the worker frees it when it ends.
  struct StreamThreadInfo {
    std::string contextID;  // the port ID
    IOHandle* handle;
  };

  IOHandle();
  virtual ~IOHandle();
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;

  virtual void Close() = 0;
  virtual bool IsClosed() = 0;
  virtual uint64_t Read(unsigned char* buffer, uint64_t size) = 0;
  virtual uint64_t Write(const unsigned char* data, uint64_t size) = 0;
  virtual bool IsReadyForSend() = 0;
  virtual bool IsReadyForReceive() = 0;
  virtual void SendError(const std::string& portID, const std::string& message) = 0;

  // A failing lock call is printed to standard error and otherwise ignored.
  void Lock();
  void Unlock();

  // Starts the port's worker thread; the handle joins it when destroyed.
  // Returns the POSIX result.
  int StartThread(void* (*routine)(void*), void* arg);
  // Starts the port's pump: StreamThread with info.
  int StartThread(StreamThreadInfo* info);

  // Takes ownership of the port's input (port to client) and output
  // (client to port) stream adapters; the destructor deletes them.
  void SetStreams(IOVirtualStreamAdapter* input, IOVirtualStreamAdapter* output);

  // The worker: every 10 ms, under the lock, moves what the port received
  // into the input buffer and the output buffer out of the port, until the
  // handle is closed or fails.
  static void* StreamThread(void* arg);

 protected:
  // Waits for the worker thread, if one was started; a derived destructor
  // calls it after closing the port, so the worker sees the port closed.
  void JoinThread();

 private:
  pthread_t m_thread{};
  bool m_threadStarted = false;
  pthread_mutex_t m_mutex;
  IOVirtualStreamAdapter* m_istream = nullptr;
  IOVirtualStreamAdapter* m_ostream = nullptr;
};

// Holds a handle's lock for a scope.
class IOHandleLock {
 public:
  explicit IOHandleLock(IOHandle& handle) : m_handle(handle) { m_handle.Lock(); }
  ~IOHandleLock() { m_handle.Unlock(); }
  IOHandleLock(const IOHandleLock&) = delete;
  IOHandleLock& operator=(const IOHandleLock&) = delete;

 private:
  IOHandle& m_handle;
};
