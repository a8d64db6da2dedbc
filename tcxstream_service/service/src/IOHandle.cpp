#include "IOHandle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent_framework/Helpers.h"

namespace {

void ReportPthreadError(int result) {
  if (result != 0) std::fprintf(stderr, "pthread error: %s\n", std::strerror(result));
}

}  // namespace

IOHandle::IOHandle() { ReportPthreadError(pthread_mutex_init_recursive(&m_mutex)); }

IOHandle::~IOHandle() {
  JoinThread();
  pthread_mutex_destroy(&m_mutex);
}

void IOHandle::Lock() { ReportPthreadError(pthread_mutex_lock(&m_mutex)); }

void IOHandle::Unlock() { ReportPthreadError(pthread_mutex_unlock(&m_mutex)); }

int IOHandle::StartThread(void* (*routine)(void*), void* arg) {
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
