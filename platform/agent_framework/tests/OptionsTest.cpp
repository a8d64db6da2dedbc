// The command line: framework options consumed in place, the rest left for
// the agent, bad input reported; and the options as the running program
// honours them.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "WireTestSupport.h"
#include "agent_framework/DebugAgent.h"

namespace {

// Parses like an agent with one option of its own ("-mine"), looping over
// the framework's parser the way such agents do.
class LoopingAgent : public DebugAgent {
 public:
  // The loop ends only if each turn shortens the list, so it relies on the framework's parser to
  // consume at least one argument per call, even one it does not know.
  void parseArguments(int& argc, char** argv) override {
    options.program = argv[0];
    shift(argc, argv);
    while (argc > 0 && argv[0]) {
      if (std::string(argv[0]) == "-mine") {
        mine = true;
        shift(argc, argv);
      } else {
        DebugAgent::parseArguments(argc, argv);
      }
    }
  }
  bool mine = false;
};

// Builds an argv as main receives it, with a closing null. The pointers lead into the strings of
// this same object, so a copy would still point at the original's text.
struct Args {
  std::vector<std::string> strings;
  std::vector<char*> ptrs;
  int argc;
  explicit Args(std::vector<std::string> s) : strings(std::move(s)) {
    for (auto& x : strings) ptrs.push_back(x.data());
    ptrs.push_back(nullptr);
    argc = static_cast<int>(strings.size());
  }
};

TEST(Options, FrameworkOptionsAreConsumedAndTheRestLeft) {
  DebugAgent agent;
  Args a({"prog", "-s", "TCP:0.0.0.0:2000", "-S", "-LX.log", "-l", "0x13", "-extra", "-h"});
  // With the program name recorded beforehand, the parser drops argv[0] as well, which is why
  // "-extra" ends up at index 0.
  agent.options.program = a.ptrs[0];
  agent.parseArguments(a.argc, a.ptrs.data());
  EXPECT_EQ(agent.options.server, "TCP:0.0.0.0:2000");
  EXPECT_TRUE(agent.options.printServerProperties);
  EXPECT_EQ(agent.options.logFile, "X.log");
  EXPECT_EQ(agent.options.logLevel, 0x13);
  // Parsing stops at the unknown "-extra", so the "-h" behind it is not seen and stays for the
  // agent.
  EXPECT_FALSE(agent.options.help);
  ASSERT_EQ(a.argc, 2);
  EXPECT_STREQ(a.ptrs[0], "-extra");
  EXPECT_STREQ(a.ptrs[1], "-h");
  // The closing null moves along with the remaining arguments, so code that walks argv up to null
  // still works.
  EXPECT_EQ(a.ptrs[2], nullptr);
  EXPECT_FALSE(agent.hasArgumentError());
}

TEST(Options, AttachedValuesNeverSwallowAnAgentsOption) {
  struct Case {
    const char* arg;
    bool consumed;
  };
  // A value may be attached to -s, -l and -L, but only if it fits the option: "-serial" must not
  // be read as server "erial", nor "-lots" as level "ots". -S takes no value, so "-Sx" is left
  // alone.
  for (const Case& c : {Case{"-sTCP::3000", true}, Case{"-serial", false}, Case{"-l5", true},
                        Case{"-l0x1f", true}, Case{"-lots", false}, Case{"-Lx.log", true}, Case{"-Sx", false}}) {
    DebugAgent agent;
    // The leading "-h" gives the parser something to consume first, so c.arg is met in the middle
    // of a call, where an unknown option is left over and not reported.
    Args a({"-h", c.arg});
    agent.parseArguments(a.argc, a.ptrs.data());
    // Of the two arguments, "-h" is always gone, so the count is 1 exactly when c.arg was left.
    EXPECT_EQ(a.argc, c.consumed ? 0 : 1) << c.arg;
    EXPECT_FALSE(agent.hasArgumentError()) << c.arg;
  }
  DebugAgent agent;
  Args a({"-sTCP::3000", "-l0x1f", "-Lx.log"});
  agent.parseArguments(a.argc, a.ptrs.data());
  EXPECT_EQ(agent.options.server, "TCP::3000");
  EXPECT_EQ(agent.options.logLevel, 0x1f);
  EXPECT_EQ(agent.options.logFile, "x.log");
}

TEST(Options, AnAgentsOwnOptionMayStandAnywhere) {
  LoopingAgent agent;
  // "-list" must be taken whole, not as "-l" with the level "ist", and framework options have to
  // work on both sides of "-mine".
  Args a({"prog", "-sTCP::3000", "-mine", "-list", "--help"});
  agent.parseArguments(a.argc, a.ptrs.data());
  EXPECT_TRUE(agent.mine);
  EXPECT_EQ(agent.options.server, "TCP::3000");
  EXPECT_TRUE(agent.options.listAgents);
  EXPECT_TRUE(agent.options.help);
  EXPECT_EQ(a.argc, 0);
  EXPECT_FALSE(agent.hasArgumentError());
}

TEST(Options, UnknownOptionsAreReportedAndNeverLoopedOn) {
  LoopingAgent agent;
  // The list mixes an unknown option, the agent's own option, a stray word and an "-s" at the end
  // with no value left for it.
  Args a({"prog", "-bogus", "-mine", "stray", "-s"});
  agent.parseArguments(a.argc, a.ptrs.data());  // must return
  EXPECT_TRUE(agent.hasArgumentError());
  // "-mine" is seen only if the parser removed "-bogus" and the loop went on, so one bad option
  // does not hide the good ones.
  EXPECT_TRUE(agent.mine);
  EXPECT_EQ(a.argc, 0);
}

TEST(Options, DefaultsListenOnLoopback) {
  DebugAgent agent;
  EXPECT_EQ(agent.options.server, "TCP:127.0.0.1:1534");
  EXPECT_FALSE(agent.options.printServerProperties);
}

TEST(Options, ProgramRejectsBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* text;
  };
  // The cases range from faults in parsing to faults that show only when the address or the file
  // is used. Port 99999 is above the limit of 65535, and names under ".invalid" are reserved never
  // to resolve.
  const Case cases[] = {
      {{"-bogus"}, "unknown option '-bogus'"},
      {{"-s"}, "option -s needs a value"},
      {{"-l", "lots"}, "invalid trace level 'lots'"},
      {{"-s", "UDP:1.2.3.4:5"}, "unsupported transport"},
      {{"-s", "TCP:127.0.0.1:99999"}, "invalid port"},
      {{"-s", "TCP:no-such-host.invalid:0"}, "cannot resolve"},
      {{"-L", "/nonexistent-dir/x.log"}, "cannot open log file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {TestAgentPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 1) << c.text;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    // Errors go to stderr alone, so a caller that reads stdout for server properties does not
    // mistake them for output.
    EXPECT_EQ(run.out, "") << c.text;
  }
}

TEST(Options, HelpIsPrintedAndTheAgentNotStarted) {
  for (const char* flag : {"-h", "--help"}) {
    // A server address is given too, to show that help wins over it and the program ends with
    // status 0 without serving.
    ProgramRun run = RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:1", flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Run as: agent_framework_test_agent"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("-list"), std::string::npos);
  }
}

TEST(Options, APortInUseFailsTheStart) {
  AgentProcess first;
  ASSERT_TRUE(first.Start());
  // The first agent still holds the port, so the second must fail at once and not move to another
  // port.
  ProgramRun run = RunProgram({TestAgentPath(), "-s", "TCP:127.0.0.1:" + std::to_string(first.Port())});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot listen on TCP:127.0.0.1:" + std::to_string(first.Port())), std::string::npos)
      << run.err;
  EXPECT_EQ(first.Stop(), 0);
}

TEST(Options, ServerPropertiesArePrintedAsOneJsonLine) {
  AgentProcess a;
  ASSERT_TRUE(a.Start());
  const Json::Value& p = a.Properties();
  EXPECT_EQ(p["Host"].asString(), "127.0.0.1");
  EXPECT_EQ(p["TransportName"].asString(), "TCP");
  EXPECT_EQ(p["ID"].asString(), "TCP:127.0.0.1:" + p["Port"].asString());
  // The property has to be the port really bound, since a client cannot connect to 0.
  EXPECT_NE(p["Port"].asString(), "0");
  EXPECT_EQ(a.Stop(), 0);
}

TEST(Options, ListReportsTheRunningAgentsOfThisProgram) {
  AgentProcess a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  // Both agents are still running here. They are stopped only after the list has been checked, and
  // each must appear with its own port and process ID.
  ProgramRun run = RunProgram({TestAgentPath(), "-list"});
  EXPECT_EQ(run.status, 0);
  for (AgentProcess* p : {&a, &b}) {
    std::string expected = "\"ID\":\"TCP:127.0.0.1:" + std::to_string(p->Port()) + "\"";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"ProcessID\":\"" + std::to_string(p->Pid()) + "\""), std::string::npos);
  }
  EXPECT_EQ(a.Stop(), 0);
  EXPECT_EQ(b.Stop(), 0);
}

TEST(Options, LogFileReceivesTheTrace) {
  char dir[] = "/tmp/af_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The log goes into a private folder, so runs at the same time do not share a file.
  const std::string log = std::string(dir) + "/agent.log";
  {
    AgentProcess a;
    ASSERT_TRUE(a.Start({"-L", log, "-l", "0x17"}));
    TcfTestClient c(a.Port());
    c.SendHello();
    std::string token = c.Command("Locator", "sync");
    // Waiting for the reply makes sure the command was received and handled before the channel
    // closes, so its trace line exists.
    ASSERT_TRUE(c.Reply(token));
    c.Close();
    // The agent has ended before the log is read, so nothing is still being written to it.
    EXPECT_EQ(a.Stop(), 0);
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("listening on TCP:127.0.0.1:"), std::string::npos) << text.str();
  // The first command a client sends carries the token t1, which makes the traced line
  // predictable.
  EXPECT_NE(text.str().find("in: C t1 Locator sync"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("service registered: Test"), std::string::npos) << text.str();
  unlink(log.c_str());
  rmdir(dir);
}

}  // namespace
