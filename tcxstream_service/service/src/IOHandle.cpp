#include "IOHandle.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "IOVirtualStream.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Helpers.h"

namespace {

void ReportPthreadError(int result) {
  if (result != 0) std::fprintf(stderr, "pthread error: %s\n", std::strerror(result));
}

}  // namespace

IOHandle::IOHandle() { ReportPthreadError(pthread_mutex_init_recursive(&m_mutex)); }

IOHandle::~IOHandle() {
  // Comes before the deletes because a running worker still uses both adapters and the mutex. If a
  // derived destructor has already joined, this returns at once.
  JoinThread();
  delete m_istream;
  delete m_ostream;
  pthread_mutex_destroy(&m_mutex);
}

void IOHandle::SetStreams(IOVirtualStreamAdapter* input, IOVirtualStreamAdapter* output) {
  m_istream = input;
  m_ostream = output;
}

int IOHandle::StartThread(StreamThreadInfo* info) { return StartThread(&IOHandle::StreamThread, info); }

void* IOHandle::StreamThread(void* arg) {
  auto* info = static_cast<StreamThreadInfo*>(arg);
  IOHandle* h = info->handle;
  unsigned char iTempBuffer[1024];
  for (;;) {
    usleep(10000);
    h->Lock();
    if (h->IsClosed()) {
      h->Unlock();
      break;
    }
    try {
      if (h->IsReadyForReceive()) {
        uint64_t read = h->Read(iTempBuffer, sizeof iTempBuffer);
        assert(read <= sizeof(iTempBuffer));
        if (read > 0 && h->m_istream) {
          h->m_istream->GetBuffer()->Add(iTempBuffer, read);
          h->m_istream->QueuePollCycle();
        }
      }
      if (h->IsReadyForSend() && h->m_ostream) {
        StreamBuffer* out = h->m_ostream->GetBuffer();
        const unsigned char* data = nullptr;
        uint64_t count = 0;
        out->Take(UINT64_MAX, &data, &count);
        uint64_t done = 0;
        try {
          while (done < count) {
            uint64_t written = h->Write(data + done, count - done);
            if (written == 0) break;
            done += written;
          }
        } catch (const AgentException&) {
          out->Return(count - done);
          throw;
        }
        out->Return(count - done);
      }
    } catch (const AgentException& e) {
      h->SendError(info->contextID, e.what());
      h->Unlock();
      h->Close();
      break;
    }
    h->Unlock();
  }
  // What is still buffered reaches the client, then its end; a failed port
  // refuses the client's writes from now on.
  if (h->m_istream) h->m_istream->QueuePollCycle();
  if (h->m_ostream) h->m_ostream->QueuePollCycle();
  delete info;
  return nullptr;
}

void IOHandle::Lock() { ReportPthreadError(pthread_mutex_lock(&m_mutex)); }

void IOHandle::Unlock() { ReportPthreadError(pthread_mutex_unlock(&m_mutex)); }

int IOHandle::StartThread(void* (*routine)(void*), void* arg) {
  // A worker that has ended still counts as started until JoinThread clears the flag.
  if (m_threadStarted) return EBUSY;
  int result = pthread_create(&m_thread, nullptr, routine, arg);
  m_threadStarted = result == 0;
  return result;
}

void IOHandle::JoinThread() {
  if (!m_threadStarted) return;
  m_threadStarted = false;
  ReportPthreadError(pthread_join(m_thread, nullptr));
}
