// The program's own option and help, and what it offers a client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Agent8051Support.h"
#include "SerialUtils.h"
#include "support/Process.h"

namespace {
namespace fs = std::filesystem;
using agent8051::ParseJson;

// The expected text is built in this process with getPorts and writeJson, so the tests hold no
// fixed list of ports: whatever the host has at the moment is what the program must print.
std::string PortListing() {
  std::vector<Properties> ports;
  getPorts(ports);
  std::ostringstream out;
  writeJson(out, "ports", ports);
  return out.str();
}

// The directory name carries this process's id, so test processes running side by side do not
// share it. Calls within one process reuse the name, which works because each call removes the
// directory when its run is over. A run that exceeds 20 seconds is killed and comes back with exit
// status -1.
e2e::ProcessResult RunStreamer(const std::vector<std::string>& args) {
  const std::string dir = (fs::temp_directory_path() / ("tcx-options-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  e2e::ProcessResult r = e2e::RunProcess(TCXSTREAMER, args, {{"QLON_SIM_DIR", dir}, {"HOME", dir}}, dir, 20);
  fs::remove_all(dir);
  return r;
}

// "-ports" lists the host's ports and ends the program before any server
// starts (no properties line, though -S asks for one), wherever it stands.
TEST(StreamerOptions, PortsPrintsTheListingAndEndsWhereverItStands) {
  const std::string listing = PortListing();
  ASSERT_FALSE(ParseJson(listing)["ports"].isNull());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-ports"}, {"-S", "-s", "TCP:127.0.0.1:0", "-ports"},
        {"-l", "0", "-ports", "-S"}, {"-L", "-", "-ports"}}) {
    e2e::ProcessResult r = RunStreamer(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
    // One JSON object on a line of its own.
    EXPECT_EQ(r.out, listing + "\n") << args[0];
  }
}

TEST(StreamerOptions, AnUnknownOptionFailsEvenBeforePorts) {
  e2e::ProcessResult r = RunStreamer({"-nosuch", "-ports"});
  EXPECT_EQ(r.exitStatus, 1);
  // The listing must not appear although -ports follows: the bad option ends the program first.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown option '-nosuch'"), std::string::npos) << r.err;
}

TEST(StreamerOptions, HelpNamesTheProgramAndItsOptions) {
  for (const char* option : {"-h", "--help"}) {
    e2e::ProcessResult r = RunStreamer({option});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out,
              "Run as: tcxstreamer_korvel command | [ [options] ]\n\n"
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
              "-plugin path     load the plug-in module at path (absolute; may be repeated)\n\n");
  }
}

class StreamerServicesTest : public agent8051::AgentTest {};

// The program's services come after the framework's own, and the 8051 debug
// services work as in the 8051 agent.
TEST_F(StreamerServicesTest, HelloOffersTheStreamServiceAndThe8051DeviceConnects) {
  // The client is made by hand here so that the agent's Hello is still unread and its service list
  // can be checked.
  TcfTestClient c(m_agent.Port());
  std::optional<TcfMessage> hello = c.Next();
  ASSERT_TRUE(hello && hello->Field(2) == "Hello");
  Json::Value services = ParseJson(hello->Field(3));
  std::vector<std::string> names;
  for (const Json::Value& s : services) names.push_back(s.asString());
  // Gives a service's position in the Hello. A missing name is reported and yields the list's
  // size, so the order checks below still run on a valid number.
  auto at = [&](const std::string& name) {
    auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name;
    return it - names.begin();
  };
  EXPECT_EQ(at("Locator"), 0);
  EXPECT_LT(at("DebugAdapter"), at("TCXStreamService"));
  EXPECT_LT(at("TCXStreamService"), at("Serial"));
  EXPECT_LT(at("Serial"), at("Streams"));
  // The client sends its own Hello before its first command.
  c.SendHello({"Locator"});
  const std::string dev = Connect(c, "Q8051-F12");
  EXPECT_EQ(PC(c, dev), 0u);
}

}  // namespace
