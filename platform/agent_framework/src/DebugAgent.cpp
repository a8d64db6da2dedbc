#include "agent_framework/DebugAgent.h"

#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "AgentList.h"
#include "ChannelServer.h"
#include "DebugServices.h"
#include "EventLoop.h"
#include "JsonText.h"
#include "LocatorService.h"
#include "PluginLoader.h"
#include "ServerAddress.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/DebugAdapterService.h"
#include "agent_framework/DebugBridge.h"
#include "agent_framework/Logging.h"
#include "agent_framework/Protocol.h"

const char* argv0 = nullptr;
// A plain pointer to the protocol that m_proto owns, for code without an agent object. It is valid
// only while mainEngine runs.
Protocol* DebugAgent::proto = nullptr;

DebugAgent::DebugAgent() = default;
DebugAgent::DebugAgent(const char* name) : m_name(name ? name : "") {}
DebugAgent::~DebugAgent() {
  // Clears the pointer only if it refers to this agent's protocol, so destroying one agent does
  // not cut off another.
  if (proto == m_proto.get()) proto = nullptr;
}

const char* DebugAgent::getArchitecture() { return ""; }

// Falls back from the program path of this run to argv0 and then to a fixed name; "/usr/bin/agent"
// gives "agent".
const char* DebugAgent::getExecutableName() const {
  const char* path = options.program ? options.program : (argv0 ? argv0 : "agent");
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* DebugAgent::getName() const { return m_name.empty() ? getExecutableName() : m_name.c_str(); }

// The loop also moves the entry at argv[argc] down, so the array must have a readable terminator
// there. main appends a null for this.
void DebugAgent::shift(int& argc, char** argv) {
  if (argc <= 0 || !argv[0]) return;
  for (int i = 0; i < argc; ++i) argv[i] = argv[i + 1];
  --argc;
}

// Drops the option itself, then takes the value after it. Null means the command line ended at the
// option.
const char* DebugAgent::nextArgument(int& argc, char** argv) {
  shift(argc, argv);
  if (argc <= 0 || !argv[0]) return nullptr;
  const char* value = argv[0];
  shift(argc, argv);
  return value;
}

// Only records the failure, so parsing goes on; main turns the flag into exit status 1.
void DebugAgent::reportArgumentError(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", getExecutableName(), text.c_str());
  m_argumentError = true;
}

// Consumes one framework option at argv[0]; false when it is not one. A
// value may follow its option or be attached to it ("-sTCP::1534", "-l3"),
// but only in a form that cannot be an agent's own option ("-serial").
bool DebugAgent::consumeOption(int& argc, char** argv) {
  const std::string arg = argv[0];
  auto value = [&](size_t optionLength, std::string& into) {
    if (arg.size() > optionLength) {
      into = arg.substr(optionLength);
      shift(argc, argv);
      return;
    }
    const char* v = nextArgument(argc, argv);
    if (v) into = v;
    else reportArgumentError("option " + arg + " needs a value");
  };
  const bool bare = arg.size() == 2;
  if (arg == "-h" || arg == "--help") {
    options.help = true;
    shift(argc, argv);
  } else if (arg == "-S") {
    options.printServerProperties = true;
    shift(argc, argv);
  } else if (arg == "-list") {
    options.listAgents = true;
    shift(argc, argv);
  } else if (arg == "-plugin") {
    if (const char* path = nextArgument(argc, argv)) options.plugins.emplace_back(path);
    else reportArgumentError("option -plugin needs a value");
  } else if (arg.rfind("-s", 0) == 0 && (bare || arg.find(':') != std::string::npos)) {
    value(2, options.server);
  } else if (arg.rfind("-L", 0) == 0) {
    value(2, options.logFile);
  } else if (arg.rfind("-l", 0) == 0 &&
             (bare || arg.find_first_not_of("0123456789abcdefABCDEFxX", 2) == std::string::npos)) {
    std::string level;
    value(2, level);
    if (level.empty()) return true;
    char* end = nullptr;
    bool hex = level.rfind("0x", 0) == 0 || level.rfind("0X", 0) == 0;
    long mask = std::strtol(level.c_str(), &end, hex ? 16 : 10);
    if (*end != '\0' || mask < 0 || mask > 0x7FFFFFFF) reportArgumentError("invalid trace level '" + level + "'");
    else options.logLevel = static_cast<int>(mask);
  } else {
    return false;
  }
  return true;
}

void DebugAgent::parseArguments(int& argc, char** argv) {
  // Compares pointers, not text, so only the program name that main stored is skipped and not an
  // argument that happens to read the same.
  if (argc > 0 && argv[0] && argv[0] == options.program) shift(argc, argv);
  // An unknown first argument is reported here. After at least one known option, as in "-S foo",
  // parsing stops with "foo" still in place for the caller, and main reports it if it is left
  // over.
  bool consumed = false;
  while (argc > 0 && argv[0]) {
    if (consumeOption(argc, argv)) {
      consumed = true;
      continue;
    }
    if (consumed) return;  // the caller may know it
    reportArgumentError(std::string("unknown option '") + argv[0] + "' (-h for help)");
    shift(argc, argv);
    return;
  }
}

void DebugAgent::showHelp() {
  std::printf(
      "Run as: %s [options]\n\n"
      "Starts a TCF agent on TCP:127.0.0.1:1534 unless told otherwise.\n\n"
      "Options:\n"
      "-h|--help         this help\n"
      "-s TCP:host:port  listen on host and port (port 0: any free port)\n"
      "-S                print the server's properties as one JSON line\n"
      "-L file           write a trace log to file (\"-\": standard error)\n"
      "-l level          trace modes (bit mask, decimal or 0x hex)\n"
      "-list             report all the running agents (this executable only)\n"
      "-plugin path      load the plug-in module at path (absolute; may be repeated)\n",
      getExecutableName());
}

bool DebugAgent::setupLoggingOptions() {
  // A negative level means that none was given, so log_mode keeps its value.
  if (options.logLevel >= 0) log_mode = options.logLevel;
  if (options.logFile.empty()) return true;
  if (options.logFile == "-") {
    log_file = stderr;
    return true;
  }
  // Append mode keeps the traces of earlier runs.
  FILE* f = std::fopen(options.logFile.c_str(), "a");
  if (!f) {
    std::fprintf(stderr, "%s: cannot open log file '%s': %s\n", getExecutableName(), options.logFile.c_str(),
                 std::strerror(errno));
    return false;
  }
  log_file = f;
  return true;
}

void DebugAgent::RegisterBuiltinServices() { ini_locator_service(proto); }

void DebugAgent::RegisterBuiltinPlugins(AgentPluginIntf* context) {
  context->RegisterService(NewRunControlService(context));
  context->RegisterService(NewRegistersService(context));
  context->RegisterService(NewMemoryService(context));
  context->RegisterService(NewBreakpointsService(context));
  context->RegisterService(NewContextResetService(context));
  context->RegisterService(NewDeviceSupportService(context));
  context->RegisterService(new DebugAdapterService(context));
}

void DebugAgent::InitPlugins() {
  if (m_plugins) return;  // registration happens once
  m_plugins = std::make_unique<AgentPluginIntf>(proto);
  RegisterBuiltinPlugins(m_plugins.get());
  for (const std::string& path : options.plugins) {
    const std::string refusal = LoadPluginModule(path, m_plugins.get());
    if (refusal.empty()) continue;
    std::fprintf(stderr, "%s: %s\n", getExecutableName(), refusal.c_str());
    print_trace(LOG_ALWAYS, "%s", refusal.c_str());
    m_pluginRefused = true;
  }
}

void DebugAgent::stop() { EventLoop::Instance().Stop(); }

int DebugAgent::mainEngine() {
  EventLoop& loop = EventLoop::Instance();
  ServerAddress spec;
  std::string error;
  if (!ServerAddress::Parse(options.server, spec, error)) {
    std::fprintf(stderr, "%s: invalid server '%s': %s\n", getExecutableName(), options.server.c_str(), error.c_str());
    return 1;
  }
  m_proto = std::make_unique<Protocol>();
  proto = m_proto.get();
  RegisterBuiltinServices();
  InitPlugins();

  int status = m_pluginRefused ? 1 : 0;
  if (status == 0) {
    ChannelServer server(loop.Io(), proto, options.maxChannels, options.helloTimeoutMs, getName());
    try {
      server.Listen(spec);
    } catch (const AgentException& e) {
      std::fprintf(stderr, "%s: %s\n", getExecutableName(), e.what());
      status = 1;
    }
    if (status == 0) {
      // Signals are caught before anyone learns the port, so a client that
      // stops the agent at once still gets a clean shutdown.
      asio::signal_set signals(loop.Io(), SIGINT, SIGTERM);
      signals.async_wait([&loop](const std::error_code& ec, int) {
        if (!ec) loop.Stop();
      });
      if (options.printServerProperties) {
        std::cout << JsonToText(server.PeerProperties()) << std::endl;
      }
      loop.Run();
      print_trace(LOG_AGENT, "agent stopping");
    }
    server.CloseAll();
  }
  // Let the handlers of closed channels finish so every channel is freed.
  loop.Io().restart();
  loop.Io().poll();
  DebugAdapterService::FinishPendingConnects();
  DebugBridge::RemoveAllBridges();
  m_plugins.reset();
  ContextManager::clear();
  proto = nullptr;
  m_proto.reset();
  return status;
}

int DebugAgent::main(int argc, char** argv) {
  // Parsing shifts entries about, so it works on a copy and leaves the caller's array alone.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  options.program = argc > 0 ? argv[0] : nullptr;
  argv0 = options.program;
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    parseArguments(argc, args.data());
    if (!m_argumentError && argc > 0 && args[0])
      reportArgumentError(std::string("unknown option '") + args[0] + "' (-h for help)");
    if (m_argumentError) return 1;
    if (options.help) {
      showHelp();
      return 0;
    }
    if (!setupLoggingOptions()) return 1;
    if (options.listAgents) {
      ListRunningAgents(std::cout);
      return 0;
    }
    int status = mainEngine();
    // Standard error is not the agent's to close.
    if (log_file && log_file != stderr) {
      std::fclose(log_file);
      log_file = nullptr;
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", getExecutableName(), e.what());
    return 1;
  }
}
