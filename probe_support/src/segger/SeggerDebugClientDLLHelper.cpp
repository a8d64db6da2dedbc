/*
 * Answers from JLINKARM_IsOpen at the moment of asking, keeping no state, and applies to any
 * context with a device, whatever kind of probe it has.
 */
#include "segger/SeggerDebugClientDLLHelper.h"

#include "segger/JLinkDll.h"

SeggerDebugClientDLLHelper::SeggerDebugClientDLLHelper(AgentPluginIntf* intf) : DebugClientDLLHelper(intf) {}
SeggerDebugClientDLLHelper::~SeggerDebugClientDLLHelper() = default;

bool SeggerDebugClientDLLHelper::IsApplicableFor(const Context* ctx) { return GetDeviceContext(ctx) != nullptr; }
bool SeggerDebugClientDLLHelper::IsClientDLLOpen() { return JLINKARM_IsOpen() != 0; }
bool SeggerDebugClientDLLHelper::SupportsMultipleConnections() { return false; }
