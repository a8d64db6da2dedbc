#pragma once
// Loads the plug-in modules the user names into a running agent.
#include <string>

class AgentPluginIntf;

// Loads one module and lets it register through intf. Empty on success;
// else the line that says why the module was refused (it names the module).
// Only absolute paths are taken: a relative one would load whatever the
// working directory holds; and only a path that ends in a regular file, as a
// FIFO would hold the agent's start. A module registers once, by whatever
// paths it is named. A loaded module stays loaded for the process's life,
// since what it registered runs its code.
std::string LoadPluginModule(const std::string& path, AgentPluginIntf* intf);
