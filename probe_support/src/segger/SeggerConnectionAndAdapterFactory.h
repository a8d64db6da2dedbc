// The library's plug-in entry: an agent program calls it while it registers
// its plug-ins, and the framework owns the two extensions from then on.
#pragma once
#include "segger/ProbeSupportExport.h"

class AgentPluginIntf;

class PROBE_SUPPORT_API SeggerConnectionAndAdapterFactory {
 public:
  // Registers the client-library helper and the adapter factory under
  // "DebugAdapter", in this order.
  static void RegisterServiceExtensions(AgentPluginIntf* intf);
};
