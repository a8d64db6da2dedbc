/*
 * Starts programs for the tests and collects their results. RunProgram runs one to its end and
 * captures both outputs, while AgentProcess keeps a test agent running in the background. Both use
 * Spawn to fork and DecodeStatus to turn the wait status into one number.
 */
#include "AgentProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>

namespace {
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

pid_t Spawn(const std::vector<std::string>& argv, int outFd, int errFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A negative descriptor leaves that output shared with the parent.
  if (outFd >= 0) dup2(outFd, 1);
  if (errFd >= 0) dup2(errFd, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from the
  // parent.
  _exit(127);
}

int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}
}  // namespace

std::string TestAgentPath() { return AF_TEST_AGENT; }

ProgramRun RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  int outPipe[2], errPipe[2];
  ProgramRun run;
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  pid_t pid = Spawn(argv, outPipe[1], errPipe[1]);
  // The parent must close its write ends, or the reads below would never see the end of the
  // output.
  close(outPipe[1]);
  close(errPipe[1]);
  long long end = NowMs() + timeoutMs;
  // Both pipes are watched together, so the child can't get stuck on one full pipe while the other
  // is being read.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && NowMs() < end) {
    if (poll(fds, 2, static_cast<int>(end - NowMs())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe needs no reshuffling of the array.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int raw = 0;
  if (waitpid(pid, &raw, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
  }
  run.status = DecodeStatus(raw);
  return run;
}

AgentProcess::~AgentProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie is left behind.
    waitpid(m_pid, nullptr, 0);
  }
}

bool AgentProcess::Start(const std::vector<std::string>& extra) {
  int outPipe[2];
  if (pipe(outPipe) != 0) return false;
  // Port 0 lets the system pick a free port; the agent's first output line is JSON that tells
  // which one.
  std::vector<std::string> argv = {TestAgentPath(), "-s", "TCP:127.0.0.1:0", "-S"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  m_pid = Spawn(argv, outPipe[1], -1);
  close(outPipe[1]);
  std::string line;
  long long end = NowMs() + 10000;
  pollfd p{outPipe[0], POLLIN, 0};
  // The line may arrive in pieces, so reading goes on until a newline, the end of output or the
  // 10-second limit.
  while (line.find('\n') == std::string::npos && NowMs() < end) {
    if (poll(&p, 1, static_cast<int>(end - NowMs())) <= 0) break;
    char buf[1024];
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string first = line.substr(0, line.find('\n'));
  if (!reader->parse(first.data(), first.data() + first.size(), &m_props, nullptr)) return false;
  // A missing Port becomes "0" and makes Start return false. The process is still held in m_pid
  // then, so the destructor ends it.
  m_port = std::stoi(m_props.get("Port", "0").asString());
  return m_port > 0;
}

int AgentProcess::Stop() {
  if (m_pid <= 0) return -1;
  kill(m_pid, SIGTERM);
  int raw = 0;
  waitpid(m_pid, &raw, 0);
  // Forgets the reaped process, so the destructor can't signal a reused pid and a second Stop
  // returns -1.
  m_pid = -1;
  return DecodeStatus(raw);
}
