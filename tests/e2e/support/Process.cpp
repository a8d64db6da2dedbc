/*
 * Starts a program with posix_spawn, waits for it by polling and hands back its exit status and
 * output. The program's output goes to files in the work directory, which are read only after it
 * has ended, so it cannot block on a full pipe while this process waits. Both public run functions
 * share one routine and differ only in what standard output is connected to.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The pointers lead into the strings' own buffers, so `strings` must not be changed either while
// the array is in use.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (std::string& s : strings) array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::optional<std::string>>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        // The name ends at the first "=", so "A=b=c" is looked up as "A". An overridden variable
        // is left out here, which keeps its name from appearing twice once the new value is added
        // below.
        if (!overrides.contains(line.substr(0, line.find('=')))) merged.push_back(line);
    }
    for (const auto& [name, value] : overrides) {
        // An empty string still sets the variable, as "NAME="; only nullopt leaves it out.
        if (value) merged.push_back(name + "=" + *value);
    }
    return merged;
}

namespace {

// A run that fails before the program starts returns early with exitStatus still -1 and the reason
// in `err`.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& environment, const std::string& workDir,
                  int timeoutSeconds, bool readerGone) {
    ProcessResult result;
    const std::string outPath = workDir + "/stdout.txt";
    const std::string errPath = workDir + "/stderr.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    int pipeEnds[2] = {-1, -1};
    if (readerGone) {
        // Close-on-exec keeps the original pipe ends out of the program; the copy that dup2 makes
        // on descriptor 1 does not inherit the flag and stays open.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            result.err = "cannot make a pipe";
            return result;
        }
        ::close(pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        // Whatever this process does with SIGPIPE, the program starts as from a shell.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // Without this flag posix_spawn ignores the signal set given above.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Truncated on each run, so a second run in the same `workDir` replaces the output of the
    // first.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A program that reads standard input gets end of file at once instead of waiting for a
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecArray(argStrings);
    std::vector<std::string> envStrings = MergedEnvironment(environment);
    std::vector<char*> envp = ExecArray(envStrings);

    pid_t pid = -1;
    // No search through PATH takes place, so `program` has to be a path. The error comes back as
    // the return value, and `workDir` does not become the program's current directory.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The program has its own copy by now; keeping this one would leak a descriptor on each such
    // run.
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    if (spawned != 0) {
        result.err = "cannot start " + program;
        return result;
    }

    // A safety net against a hang, not a timing check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    // With WNOHANG, 0 means the program is still running; its pid comes back once it has ended,
    // and `status` is then filled in.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed program is reaped, so no zombie stays behind and
            // `status` is set before it is examined.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An exit with 3 gives 3; after a signal, the SIGKILL above included, the -1 stays.
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // Output written before a time-out is still collected. With the reader gone nothing was sent
    // to this file, and one found there would be from an earlier run.
    if (!readerGone) result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& workDir, int timeoutSeconds) {
    return Run(program, args, environment, workDir, timeoutSeconds, false);
}

ProcessResult RunProcessReaderGone(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::optional<std::string>>& environment,
                                   const std::string& workDir, int timeoutSeconds) {
    return Run(program, args, environment, workDir, timeoutSeconds, true);
}

}  // namespace e2e
