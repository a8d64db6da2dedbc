#include "DebugAgent8051.h"

#include "DebugBridge8051.h"
#include "QuillonUsbDebugAdapter.h"

void DebugAgent8051::RegisterBuiltinPlugins(AgentPluginIntf* context) {
  DebugAgent::RegisterBuiltinPlugins(context);
  DebugBridge8051::RegisterServiceExtensions(context);
  QuillonUsbDebugAdapter::RegisterServiceExtensions(context);
}

int main(int argc, char** argv) {
  // The handler makes sure the agent is destroyed before an exception ends
  // the process.
  try {
    DebugAgent8051 agent;
    return agent.main(argc, argv);
  } catch (...) {
    throw;
  }
}
