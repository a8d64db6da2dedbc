// A plug-in module for the loader's tests, built in several forms:
// PROBE_PLUGIN_MAJOR is the interface major version it claims, and
// PROBE_PLUGIN_VERSIONED / PROBE_PLUGIN_REGISTERS leave out an entry point.
// Its service answers "ping" from inside the agent that loaded it.
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/TCFService.h"

#define PROBE_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

#if PROBE_PLUGIN_VERSIONED
PROBE_PLUGIN_EXPORT Version GetPluginAPIVersion() { return Version(PROBE_PLUGIN_MAJOR, 1, 2); }
#endif

#if PROBE_PLUGIN_REGISTERS
namespace {

class PluginProbeService : public BaseVRXTCFService {
 public:
  explicit PluginProbeService(AgentPluginIntf* intf) : BaseVRXTCFService(intf, "PluginProbe") {
    AddCommand("ping", &PluginProbeService::commandPing);
  }
  void commandPing(const char* token, TCFChannel& channel) {
    channel.getInputStream().readComplete();
    TCFOutputStream& out = channel.getOutputStream();
    out.writeReplyHeader(token);
    out.writeError(0);
    out.writeString("pong");
    out.writeZero();
    out.writeComplete();
  }
};

}  // namespace

PROBE_PLUGIN_EXPORT void RegisterPlugin(AgentPluginIntf* context) {
  context->RegisterService(new PluginProbeService(context));
}
#endif
