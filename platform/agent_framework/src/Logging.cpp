/*
 * Writes time-stamped trace lines to log_file. print_trace filters by the bits of log_mode, vtrace
 * writes each line under a mutex so that threads do not mix their output, and LogTrace reports the
 * start and end of a scope.
 */
#include "agent_framework/Logging.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <time.h>

FILE* log_file = nullptr;
int log_mode = LOG_AGENT | LOG_CHANNEL;

namespace {
std::mutex gLogMutex;

void vtrace(const char* fmt, va_list ap) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::lock_guard<std::mutex> lock(gLogMutex);
  // Looked at again because print_trace tested it without holding the lock.
  if (!log_file) return;
  fprintf(log_file, "%s.%03d: ", stamp, static_cast<int>(tv.tv_usec / 1000));
  vfprintf(log_file, fmt, ap);
  size_t n = strlen(fmt);
  // Goes by the end of the format, not of the finished text.
  if (n == 0 || fmt[n - 1] != '\n') fputc('\n', log_file);
  fflush(log_file);
}
}  // namespace

int print_trace(int mode, const char* fmt, ...) {
  if (!log_file) return 0;
  if (mode != LOG_ALWAYS && (mode & log_mode) == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  vtrace(fmt, ap);
  va_end(ap);
  return 1;
}

// Only the pointer to the name is kept, so the name must outlive this object. Text beyond 1023
// characters is cut.
LogTrace::LogTrace(const char* name, const char* fmt, ...) : m_name(name ? name : "") {
  if (!log_file || (log_mode & LOG_AGENT) == 0) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  print_trace(LOG_AGENT, "%s: %s", m_name, text);
}

LogTrace::~LogTrace() { print_trace(LOG_AGENT, "%s: done", m_name); }
