#pragma once
class AgentPluginIntf;

// The "PEBBLE" family's extensions (bridge factory, configuration, reset
// types, adapter list) and the "Pebble" service through which the tests
// look at the target and make its next operation fail.
void RegisterPebblePlugins(AgentPluginIntf* intf);
