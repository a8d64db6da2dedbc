// Plug-in modules named with -plugin, loaded by a running agent: a module
// that fits registers its service and serves from inside the agent; one that
// does not is refused with a line naming it, and the agent does not start.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WireTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ServicesOf(const TcfMessage& hello) {
  std::vector<std::string> names;
  for (const Json::Value& name : ParseJson(hello.Field(3))) names.push_back(name.asString());
  return names;
}

bool Offers(const TcfMessage& hello, const std::string& service) {
  for (const std::string& name : ServicesOf(hello))
    if (name == service) return true;
  return false;
}

TEST(PluginLoad, AModuleOfTheFrameworksMajorVersionServesFromInsideTheAgent) {
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({"-plugin", AF_PROBE_PLUGIN})) << "the agent did not start with the plug-in";
  TcfTestClient c(agent.Port());
  ASSERT_TRUE(c.Connected());
  std::optional<TcfMessage> hello = c.Next();
  ASSERT_TRUE(hello && hello->Field(2) == "Hello");
  EXPECT_TRUE(Offers(*hello, "PluginProbe")) << hello->Field(3);
  EXPECT_TRUE(Offers(*hello, "RunControl")) << "the built-in services stay";
  c.SendHello({"Locator"});

  std::optional<TcfMessage> pong = c.Reply(c.Command("PluginProbe", "ping"));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->Field(2), "");
  EXPECT_EQ(pong->Field(3), "\"pong\"");
  EXPECT_EQ(agent.Stop(), 0);
}

TEST(PluginLoad, WithoutTheOptionNoModuleIsLoaded) {
  AgentProcess agent;
  ASSERT_TRUE(agent.Start());
  TcfTestClient c(agent.Port());
  std::optional<TcfMessage> hello = c.Next();
  ASSERT_TRUE(hello);
  EXPECT_FALSE(Offers(*hello, "PluginProbe")) << hello->Field(3);
  EXPECT_EQ(agent.Stop(), 0);
}

// The module as a path relative to the working directory: what a loader that
// took relative paths would load from there.
std::string RelativeToHere(const std::string& path) {
  const std::string relative = fs::relative(path, fs::current_path()).string();
  return relative.find('/') == std::string::npos ? "./" + relative : relative;
}

// A folder of the test's own, gone with it.
struct ScratchDir {
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "af-plugin-XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  std::string path;
};

TEST(PluginLoad, ModulesThatDoNotFitAreRefusedByName) {
  const std::string missing = (fs::temp_directory_path() / "af-plugin-missing" / "libnone.so").string();
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  // Nothing ever writes to the FIFO: a loader that opened it would wait.
  const std::string fifo = scratch.path + "/libfifo.so";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string linkToFifo = scratch.path + "/liblinked.so";
  fs::create_symlink(fifo, linkToFifo);
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"relative path", RelativeToHere(AF_PROBE_PLUGIN), "refused: its path is not absolute"},
      {"bare name", fs::path(AF_PROBE_PLUGIN).filename().string(), "refused: its path is not absolute"},
      {"empty path", "", "refused: its path is not absolute"},
      {"another major version", AF_PROBE_PLUGIN_V4,
       "refused: it is built for plug-in interface 4.1.2, this framework offers 3.0.0"},
      {"no RegisterPlugin", AF_PROBE_PLUGIN_NO_REGISTER, "refused: it does not export RegisterPlugin"},
      {"no GetPluginAPIVersion", AF_PROBE_PLUGIN_NO_VERSION, "refused: it does not export GetPluginAPIVersion"},
      {"no such file", missing, "cannot be loaded: "},
      {"not a shared object", AF_TEST_AGENT_DIR "/devices/pebble-p1.json", "cannot be loaded: "},
      {"a FIFO", fifo, "refused: it is not a regular file"},
      {"a symlink to a FIFO", linkToFifo, "refused: it is not a regular file"},
      {"a folder", scratch.path, "refused: it is not a regular file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ProgramRun run = RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-S", "-plugin", k.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("plug-in '" + k.path + "' " + k.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "the agent opened its TCF peer";
  }
}

TEST(PluginLoad, AModuleNamedTwiceRegistersOnceAndTheSecondNameIsRefused) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string linked = scratch.path + "/libprobe-link.so";
  fs::create_symlink(AF_PROBE_PLUGIN, linked);
  const std::string dotted = fs::path(AF_PROBE_PLUGIN).parent_path().string() + "/./" +
                             fs::path(AF_PROBE_PLUGIN).filename().string();
  for (const std::string& again : {std::string(AF_PROBE_PLUGIN), linked, dotted}) {
    SCOPED_TRACE(again);
    ProgramRun run =
        RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-S", "-plugin", AF_PROBE_PLUGIN, "-plugin", again});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("plug-in '" + again + "' refused: it is loaded already"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(PluginLoad, ACopyOfAModuleUnderAnotherNameIsRefusedForItsServiceName) {
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string copy = scratch.path + "/libprobe-copy.so";
  fs::copy_file(AF_PROBE_PLUGIN, copy);
  ProgramRun run = RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-S", "-plugin", AF_PROBE_PLUGIN, "-plugin", copy});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("plug-in '" + copy + "' failed to register: service \"PluginProbe\" refused: a service of "
                         "that name is registered already"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find(std::string("plug-in '") + AF_PROBE_PLUGIN + "'"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "") << "the agent opened its TCF peer";
}

TEST(PluginLoad, ARefusedModuleStopsTheStartEvenBesideAGoodOne) {
  ProgramRun run = RunProgram(
      {TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-S", "-plugin", AF_PROBE_PLUGIN, "-plugin", AF_PROBE_PLUGIN_V4});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(std::string("plug-in '") + AF_PROBE_PLUGIN_V4 + "' refused"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(std::string("plug-in '") + AF_PROBE_PLUGIN + "'"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");

  ProgramRun bare = RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-plugin"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("option -plugin needs a value"), std::string::npos) << bare.err;
}

}  // namespace
