// Plug-in modules: shared objects exporting GetPluginAPIVersion and
// RegisterPlugin, loaded from the absolute paths the user names.
#include "PluginLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Logging.h"

namespace {

std::string VersionText(Version v) {
  return std::to_string(v.GetMajor()) + "." + std::to_string(v.GetMinor()) + "." + std::to_string(v.GetBuild());
}

// The files loaded as plug-ins so far, by device and inode, so that a second
// name for one (a link, a "./" in the path) is seen as the same module.
std::mutex gLoadedLock;
std::set<std::pair<dev_t, ino_t>> gLoaded;

}  // namespace

std::string LoadPluginModule(const std::string& path, AgentPluginIntf* intf) {
  const std::string named = "plug-in '" + path + "'";
  if (path.empty() || path[0] != '/') return named + " refused: its path is not absolute";

  struct stat file {};
  const bool seen = stat(path.c_str(), &file) == 0;
  if (seen) {
    // dlopen reads what it is given: a FIFO would hold the start for good.
    if (!S_ISREG(file.st_mode)) return named + " refused: it is not a regular file";
    std::lock_guard<std::mutex> hold(gLoadedLock);
    if (gLoaded.count({file.st_dev, file.st_ino})) return named + " refused: it is loaded already";
  }

  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    return named + " cannot be loaded: " + (why ? why : "unknown error");
  }
  auto refuse = [&](const std::string& why) {
    dlclose(module);
    return named + " refused: " + why;
  };
  auto version = reinterpret_cast<GetPluginAPIVersionFunc>(dlsym(module, "GetPluginAPIVersion"));
  if (!version) return refuse("it does not export GetPluginAPIVersion");
  auto registerPlugin = reinterpret_cast<RegisterPluginFunc>(dlsym(module, "RegisterPlugin"));
  if (!registerPlugin) return refuse("it does not export RegisterPlugin");

  const Version wanted = version();
  if (wanted.GetMajor() != kPluginAPIVersion.GetMajor())
    return refuse("it is built for plug-in interface " + VersionText(wanted) + ", this framework offers " +
                  VersionText(kPluginAPIVersion));
  if (seen) {
    std::lock_guard<std::mutex> hold(gLoadedLock);
    gLoaded.insert({file.st_dev, file.st_ino});
  }
  try {
    registerPlugin(intf);
  } catch (const std::exception& e) {
    // What it registered before it failed is owned by intf and runs its
    // code, so the module stays.
    return named + " failed to register: " + e.what();
  }
  print_trace(LOG_AGENT, "plug-in loaded: %s (interface %s)", path.c_str(), VersionText(wanted).c_str());
  return "";
}
