#pragma once
#include "agent_framework/AgentFrameworkExport.h"
#include <memory>
#include <string>
#include <vector>

class AgentPluginIntf;
class ChannelServer;
class Protocol;

// The framework's options, filled by parseArguments.
struct AgentOptions {
  const char* program = nullptr;            // the program path (argv[0])
  int maxChannels = 64;                     // clients served at once; more are turned away
  // A connection that has not said Hello within this time is closed, and
  // one that has not said it yet gives its place to a new client.
  int helloTimeoutMs = 5000;
  std::string server = "TCP:127.0.0.1:1534";  // -s
  std::string logFile;                      // -L ("-" = standard error)
  int logLevel = -1;                        // -l (-1: the default modes)
  bool printServerProperties = false;       // -S
  bool help = false;                        // -h, --help
  bool listAgents = false;                  // -list
  std::vector<std::string> plugins;         // -plugin (absolute paths of plug-in modules)
};

// The program name as started; set by main.
extern AGENT_FRAMEWORK_API const char* argv0;

// An agent program: main parses the options, sets up logging, registers the
// services and plug-ins, opens the TCF server and runs the dispatch loop.
class AGENT_FRAMEWORK_API DebugAgent {
 public:
  DebugAgent();
  explicit DebugAgent(const char* name);
  virtual ~DebugAgent();
  DebugAgent(const DebugAgent&) = delete;
  DebugAgent& operator=(const DebugAgent&) = delete;

  // Runs the agent; returns the exit status (0 after SIGINT/SIGTERM or stop,
  // 1 after a bad option or a failed start).
  virtual int main(int argc, char** argv);
  virtual const char* getArchitecture();
  // Consumes, in place, the framework options at the front of argv and
  // returns at the first argument it does not know, leaving it at argv[0].
  // An argument it does not know while it has consumed nothing is reported
  // on standard error and dropped, so callers that loop always progress. The
  // program name, when still at argv[0], is dropped first.
  virtual void parseArguments(int& argc, char** argv);
  // Drops the option at argv[0] and returns (and drops) its value; null when
  // none follows.
  virtual const char* nextArgument(int& argc, char** argv);
  // Drops argv[0], moving the rest down.
  virtual void shift(int& argc, char** argv);
  virtual void showHelp();
  // Opens the log given with -L and sets the trace modes. False on failure.
  virtual bool setupLoggingOptions();
  // Services, plug-ins, server, loop; returns the exit status.
  virtual int mainEngine();
  // Creates the plug-in interface, calls RegisterBuiltinPlugins once and
  // loads the plug-in modules named with -plugin. A module that cannot be
  // loaded or is refused is reported on standard error, and main then
  // returns 1 without opening the TCF peer.
  virtual void InitPlugins();
  // The framework's own services (Locator).
  virtual void RegisterBuiltinServices();
  // The framework's built-in plug-ins; overrides call this first.
  virtual void RegisterBuiltinPlugins(AgentPluginIntf* context);

  const char* getExecutableName() const;
  const char* getName() const;
  AgentPluginIntf* getPluginIntf() const { return m_plugins.get(); }
  // Ends the dispatch loop from any thread; main then returns 0.
  void stop();
  // Reports a bad command line; main then returns 1.
  void reportArgumentError(const std::string& text);
  bool hasArgumentError() const { return m_argumentError; }

  AgentOptions options;
  // The agent's protocol while mainEngine runs.
  static Protocol* proto;

 private:
  bool consumeOption(int& argc, char** argv);

  std::string m_name;
  bool m_argumentError = false;
  bool m_pluginRefused = false;
  std::unique_ptr<AgentPluginIntf> m_plugins;
  std::unique_ptr<Protocol> m_proto;
};
