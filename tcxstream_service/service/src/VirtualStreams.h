#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent_framework/StreamsService.h"

// Owns one virtual stream of the "Streams" service and turns its callbacks
// into calls of OnSpaceAvailable / OnDataAvailable (dispatch thread only).
class TCFVirtualStreamAdapter {
 public:
  // access: VS_ENABLE_REMOTE_READ (the client reads) or
  // VS_ENABLE_REMOTE_WRITE (the client writes). Throws AgentException.
  TCFVirtualStreamAdapter(const std::string& type, const std::string& contextID, uint64_t bufferSize,
                          unsigned access);
  virtual ~TCFVirtualStreamAdapter();
  TCFVirtualStreamAdapter(const TCFVirtualStreamAdapter&) = delete;
  TCFVirtualStreamAdapter& operator=(const TCFVirtualStreamAdapter&) = delete;

  virtual void OnSpaceAvailable(uint64_t count) = 0;
  virtual void OnDataAvailable(uint64_t count) = 0;

  std::string GetID() const;
  std::string GetType() const;
  unsigned GetAccess() const;
  uint64_t GetAvailableSpace() const;
  // Both throw AgentException when the stream refuses the call or has been
  // disposed of.
  void AddData(const void* data, size_t size, size_t* written, bool eos);
  void GetData(void* buffer, size_t size, size_t* count, bool* eos);
  // Disposes of the stream before the adapter goes: the clients are told,
  // their pending writes are cancelled and later ones refused.
  void Dispose();
  bool IsDisposed() const { return m_stream == nullptr; }

 protected:
  VirtualStream* m_stream = nullptr;
  std::string m_contextID;

 private:
  static void Callback(VirtualStream* stream, int event, void* adapter);
};
