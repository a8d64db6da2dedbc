// One bash that takes command lines as a user types them, one after the
// other: exports, the working folder and background jobs carry over from line
// to line. Everything it starts is ended with it (its own process group).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace e2e {

struct LineResult {
    int exitStatus = -1;  // -1: no answer in time, or the shell ended
    std::string output;   // standard output and error, in the order written
};

class ShellSession {
public:
    // Variables in `environment` replace this process's; nullopt removes one.
    ShellSession(const std::map<std::string, std::optional<std::string>>& environment, const std::string& workDir);
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    bool Started() const { return m_pid > 0; }
    // Runs one line and waits, at most `timeoutSeconds`, for its exit status.
    LineResult Run(const std::string& line, int timeoutSeconds);

private:
    int m_pid = -1;
    int m_toShell = -1;
    int m_fromShell = -1;
    std::string m_pending;  // output read past the last line's end
};

}  // namespace e2e
