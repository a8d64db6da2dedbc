#include "TcxStreamer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "SerialUtils.h"
#include "TCXStreamService.h"
#include "serial/SerialBridge.h"
#include "serial/SerialService.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/StreamsService.h"

TcxStreamer::TcxStreamer() : DebugAgent("Tactomer Agent") {}

void TcxStreamer::parseArguments(int& argc, char** argv) {
  // The profiler keeps many connections open at once.
  options.maxChannels = 120;
  options.program = argv[0];
  argv0 = argv[0];
  shift(argc, argv);
  while (argc > 0 && argv[0]) {
    if (std::strcmp(argv[0], "-ports") == 0) {
      shift(argc, argv);
      std::vector<Properties> ports;
      getPorts(ports);
      writeJson(std::cout, "ports", ports);
      std::cout << '\n';  // the listing ends its line, as a shell or a line reader expects
      std::cout.flush();
      std::exit(0);
    }
    DebugAgent::parseArguments(argc, argv);
    // A refused option ends the program with an error, whatever follows it.
    if (hasArgumentError()) return;
  }
}

void TcxStreamer::showHelp() {
  std::printf(
      "Run as: %s command | [ [options] ]\n\n"
      "When run without arguments, starts a TCF peer on port 1534 by default.\n\n"
      "Commands:\n"
      "-list            report all the running agents (this executable only)\n"
      "Options:\n"
      "-h|--help        this help\n"
      "-ports           list available serial ports\n"
      "-s TCP:host:port listen on host and port (port 0: any free port)\n"
      "-S               print the server's properties as one JSON line\n"
      "-L file          write a trace log to file (\"-\": standard error)\n"
      "-l level         trace modes (bit mask, decimal or 0x hex)\n"
      "-plugin path     load the plug-in module at path (absolute; may be repeated)\n\n",
      getExecutableName());
}

void TcxStreamer::RegisterBuiltinPlugins(AgentPluginIntf* context) {
  DebugAgent::RegisterBuiltinPlugins(context);
  context->RegisterService(new TCXStreamService(context));
  // The service keeps the bridge for the program's life, so it goes at exit.
  static std::unique_ptr<SerialBridge> bridge(CreateSerialBridge());
  context->RegisterService(new SerialService(context, bridge.get()));
  ini_streams_service(DebugAgent::proto);
}
