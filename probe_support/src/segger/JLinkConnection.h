// The process-wide J-Link connection as the bridge needs it: select the
// probe of a device context, open and close the library, error-code texts
// and the interface speed. Internal to the library.
#pragma once
#include <string>

#include "agent_framework/DebugBridge.h"

namespace jlink_connection {

// Selects the probe (serial number, USB address or network address) and
// opens the library; null or the failure text, and nothing stays open.
ERROR_STRING Open(Properties& props);
// Closes the connection when it is open; always null.
ERROR_STRING Close();
// The text of a J-Link error code; null for 0.
ERROR_STRING ErrorText(int error);
// "auto", "adaptive" or a frequency in Hz.
ERROR_STRING SetSpeed(const std::string& speed);

}  // namespace jlink_connection
