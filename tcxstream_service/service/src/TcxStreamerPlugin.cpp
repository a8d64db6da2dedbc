// The plug-in entry pair, exported from the program under plain names, so
// that another agent can load the touch-sense stream service alone.
#include "TCXStreamService.h"
#include "agent_framework/AgentPluginIntf.h"

extern "C" __attribute__((visibility("default"))) Version GetPluginAPIVersion() { return Version(3, 0, 0); }

extern "C" __attribute__((visibility("default"))) void RegisterPlugin(AgentPluginIntf* context) {
  context->RegisterService(new TCXStreamService(context));
}
