#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <vector>

class Context;
class DeviceContext;
class MemoryInAgent;
class RegisterInAgent;

// Queries over the context tree.
class AGENT_FRAMEWORK_API ContextUtils {
 public:
  // The context itself or its nearest ancestor that is a device; null if none.
  static DeviceContext* getDeviceContext(const Context* context);
  // Memory / register contexts below `under` (every one when null), in the
  // order they were added.
  static std::vector<MemoryInAgent*> getMemoryContexts(const Context* under = nullptr);
  static std::vector<RegisterInAgent*> getRegisterContexts(const Context* under = nullptr);
  // Code banking: "NumBanks" of the context or its nearest ancestor that has
  // one, counting every 32 KB bank the device can make active, the common
  // bank 0 included. A space is banked when it has more than one bank.
  static int getNumBanks(const Context* context);
  static bool contextIsBanked(const Context* context);
};
