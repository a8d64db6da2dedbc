#pragma once
// quagent_8051 started as its own process on a simulated adapter that holds
// an example program, and TCF clients talking to it.
#include <gtest/gtest.h>
#include <json/value.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "TcfTestClient.h"
#include "support/SimDevice.h"

namespace agent8051 {

Json::Value ParseJson(const std::string& text);
std::string Quoted(const std::string& s);
std::string Base64(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromBase64(const std::string& text);

// The agent process with its own simulator folder.
class AgentProcess {
 public:
  ~AgentProcess();
  // program: the agent to start (the built one when empty); extra: more
  // arguments after the framework's server options.
  bool Start(const std::string& simDir, const std::string& home, const std::string& program = "",
             const std::vector<std::string>& extra = {});
  int Port() const { return m_port; }
  // SIGTERM, then the exit status (128 + signal when killed by one).
  int Stop();

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

// The banked part with SFR pages (Q8051-F42).
inline e2e::SimAdapter BankedAdapter() {
  e2e::SimAdapter a;
  a.hardwareId = 42;
  a.derivativeId = 0xD0;
  return a;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The simulated adapter of the test (added in SetUp with the counter
  // program in its flash); tests may change it before StartAgent.
  virtual e2e::SimAdapter Adapter() const { return e2e::SimAdapter{}; }
  // A device description of the test's own: the agent then runs as a copy
  // beside a devices folder that holds it too.
  virtual std::string ExtraDescription() const { return ""; }
  // The agent program to run: quagent_8051 when empty.
  virtual std::string Program() const { return ""; }
  // More arguments for the agent ("-plugin", a module, ...).
  virtual std::vector<std::string> AgentArguments() const { return {}; }
  std::unique_ptr<TcfTestClient> Open();
  TcfMessage Call(TcfTestClient& c, const std::string& service, const std::string& name,
                  const std::vector<std::string>& args = {});
  // The error slot of a reply: null when none.
  static Json::Value Error(const TcfMessage& m) { return ParseJson(m.Field(2)); }
  // Connects the part through DebugAdapter and waits for the first stop.
  std::string Connect(TcfTestClient& c, const std::string& part, const std::string& extra = "");
  // A register's bytes and a write of them.
  std::vector<uint8_t> GetReg(TcfTestClient& c, const std::string& id);
  void SetReg(TcfTestClient& c, const std::string& id, const std::vector<uint8_t>& bytes);
  uint32_t PC(TcfTestClient& c, const std::string& device);
  // Writes INC A; INC R0; SJMP back to the INC A into erased flash far from
  // the counter program, through the device's code space; returns its address.
  uint32_t WriteLoop(TcfTestClient& c, const std::string& device);
  // The agent's device contexts once a closed channel's are gone (a bounded
  // wait: a channel's close is handled after the client let go of it).
  Json::Value DevicesAfterRelease(TcfTestClient& c);
  // The address of a symbol of the counter program.
  static uint32_t Symbol(const char* name);

  std::string m_dir;
  AgentProcess m_agent;
};

// A suite run on each agent that serves the 8051 debugging from the same
// bridge: quagent_8051 and tcxstreamer_korvel.
class BothAgentsTest : public AgentTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Program() const override { return GetParam(); }
};
std::string AgentName(const ::testing::TestParamInfo<const char*>& agent);
#define INSTANTIATE_FOR_BOTH_AGENTS(suite)                                                                   \
  INSTANTIATE_TEST_SUITE_P(BothAgents, suite, ::testing::Values(QUAGENT_8051, TCXSTREAMER_KORVEL), \
                           ::agent8051::AgentName)

}  // namespace agent8051
