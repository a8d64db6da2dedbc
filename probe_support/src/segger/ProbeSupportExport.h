// What the probe_support shared library exports, and the plain types its
// interfaces share with the rest of the tool set.
#pragma once

#if defined(__GNUC__)
#define PROBE_SUPPORT_API __attribute__((visibility("default")))
#else
#define PROBE_SUPPORT_API
#endif

typedef int BOOL;
