// What libagent_framework.so exports: the declarations of its public headers
// carry AGENT_FRAMEWORK_API; everything else in the library stays inside, so
// a process that links it has exactly one framework.
#pragma once

#if defined(__GNUC__)
#define AGENT_FRAMEWORK_API __attribute__((visibility("default")))
#else
#define AGENT_FRAMEWORK_API
#endif
