// The process-wide J-Link connection: selecting the probe of a device
// context, opening and closing the J-Link library, the texts of its error
// codes and the interface speed. The connection has no state of its own
// here: open or closed is what JLINKARM_IsOpen says.
#pragma once
#include <string>

#include "agent_framework/DebugBridge.h"
#include "segger/ProbeSupportExport.h"

class PROBE_SUPPORT_API SeggerUtils {
 public:
  // Selects the probe and opens the connection; null, or the failure text
  // with nothing left open.
  static ERROR_STRING AdapterConnect(Properties& props);
  // Closes the connection when it is open; always null.
  static ERROR_STRING AdapterDisconnect();
  // The text of a J-Link error code; null for 0.
  static ERROR_STRING GetErrorMsg(int error);
};

// Selects the probe by serial number ("123456 (USB #n" names a probe by its
// USB address), else by network address; null or the failure text.
PROBE_SUPPORT_API ERROR_STRING SelectAdapter(Properties& props);
// A J-Link result that reports failure.
PROBE_SUPPORT_API bool Failed(int result);
// The J-Link library's log, error and warning callbacks: its text goes to the
// trace unchanged while tracing is on.
PROBE_SUPPORT_API void _LogHandler(const char* text);
PROBE_SUPPORT_API void _ErrorOutHandler(const char* text);
PROBE_SUPPORT_API void _WarningOutHandler(const char* text);
// "auto", "adaptive" or a frequency in Hz; null or the failure text.
PROBE_SUPPORT_API ERROR_STRING SetJLinkSpeed(const std::string& speedStr);
