#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include "agent_framework/Context.h"

// A memory context: an address space of a device. "Specifier" names the
// space; "StartBound" and "EndBound" (unsigned, inclusive) its addresses.
class AGENT_FRAMEWORK_API MemoryInAgent : public Context {
 public:
  using Context::Context;
  std::string GetSpecifier() const { return GetProperty("Specifier").GetString(); }
  unsigned long GetStartBound() const { return GetProperty("StartBound").GetULong(); }
  unsigned long GetEndBound() const { return GetProperty("EndBound").GetULong(); }
};
