#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

#include <json/value.h>

// The result of a program run to its end.
struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with arguments (argv[0] is the program) and collects its
// output; kills it after timeoutMs.
ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs = 10000);

// The test agent as a separate process on a free loopback port.
class AgentProcess {
 public:
  ~AgentProcess();
  // Starts the agent with "-s TCP:127.0.0.1:0 -S" plus extra and reads the
  // server properties line. False when it did not come.
  bool Start(const std::vector<std::string>& extra = {});
  int Port() const { return m_port; }
  const Json::Value& Properties() const { return m_props; }
  pid_t Pid() const { return m_pid; }
  // SIGTERM, then the exit status (128 + signal when killed by one).
  int Stop();

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  Json::Value m_props;
};

// The test agent program's path.
std::string TestAgentPath();
