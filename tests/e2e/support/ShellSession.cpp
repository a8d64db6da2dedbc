#include "ShellSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "Process.h"

namespace e2e {

namespace {

// What the session prints after each line; a user's program would not.
const std::string kEndMark = "@@line-status ";

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ShellSession::ShellSession(const std::map<std::string, std::optional<std::string>>& environment,
                           const std::string& workDir) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::string bash = "/bin/bash";
    std::vector<std::string> argStrings{bash, "--norc", "--noprofile"};
    std::vector<char*> argv = ExecArray(argStrings);
    std::vector<std::string> envStrings = MergedEnvironment(environment);
    std::vector<char*> envp = ExecArray(envStrings);

    pid_t pid = -1;
    if (posix_spawn(&pid, bash.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    m_toShell = in[1];
    m_fromShell = out[0];
}

ShellSession::~ShellSession() {
    if (m_toShell >= 0) close(m_toShell);
    if (m_pid > 0) {
        // The shell and every job it left running, such as an agent.
        kill(-m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        bool ended = false;
        while (!(ended = waitpid(m_pid, &status, WNOHANG) != 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(-m_pid, SIGKILL);
        if (!ended) waitpid(m_pid, &status, 0);
    }
    if (m_fromShell >= 0) close(m_fromShell);
}

LineResult ShellSession::Run(const std::string& line, int timeoutSeconds) {
    LineResult result;
    // The status goes on a line of its own, also after output without a
    // final line feed.
    if (!WriteAll(m_toShell, line + "\nprintf '\\n" + kEndMark + "%d\\n' $?\n")) return result;
    static const std::regex end("\n" + kEndMark + "([0-9]+)\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        std::smatch m;
        if (std::regex_search(m_pending, m, end)) {
            result.exitStatus = std::stoi(m[1].str());
            result.output = m_pending.substr(0, static_cast<size_t>(m.position(0)));
            m_pending.erase(0, static_cast<size_t>(m.position(0) + m.length(0)));
            return result;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{m_fromShell, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(m_fromShell, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the shell ended
        m_pending.append(buffer, static_cast<size_t>(n));
    }
    result.output = m_pending;
    m_pending.clear();
    return result;
}

}  // namespace e2e
