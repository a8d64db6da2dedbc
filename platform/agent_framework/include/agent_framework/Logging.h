#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <cstdio>

// Trace modes: print_trace(mode, ...) writes when log_file is set and mode is
// LOG_ALWAYS or shares a bit with log_mode.
#define LOG_ALWAYS   0x0
#define LOG_PROTOCOL 0x1   // every message in and out
#define LOG_EVENTS   0x2   // queued events
#define LOG_CHANNEL  0x4   // channels opening and closing
#define LOG_AGENT    0x10  // agent and plug-in detail

// Non-null while tracing is on (-L); the agents test it before tracing.
extern AGENT_FRAMEWORK_API FILE* log_file;
extern AGENT_FRAMEWORK_API int log_mode;

// Writes one time-stamped line to log_file (a line end is added when the
// format has none). Thread-safe. Returns 1 when written, 0 otherwise.
AGENT_FRAMEWORK_API int print_trace(int mode, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Traces the entry ("<name>: <formatted text>") and the exit ("<name>: done")
// of a scope, in mode LOG_AGENT.
class AGENT_FRAMEWORK_API LogTrace {
 public:
  LogTrace(const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  ~LogTrace();
  LogTrace(const LogTrace&) = delete;
  LogTrace& operator=(const LogTrace&) = delete;

 private:
  const char* m_name;
};
