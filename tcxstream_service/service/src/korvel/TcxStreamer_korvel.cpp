#include "TcxStreamer_korvel.h"

#include "DebugBridge8051.h"
#include "QuillonUsbDebugAdapter.h"

void TcxStreamerKorvel::RegisterBuiltinPlugins(AgentPluginIntf* context) {
  TcxStreamer::RegisterBuiltinPlugins(context);
  DebugBridge8051::RegisterServiceExtensions(context);
  QuillonUsbDebugAdapter::RegisterServiceExtensions(context);
}

int main(int argc, char** argv) {
  // The handler makes sure the agent is destroyed before an exception ends
  // the process.
  try {
    TcxStreamerKorvel agent;
    return agent.DebugAgent::main(argc, argv);
  } catch (...) {
    throw;
  }
}
