// Runs a program as its own process with a chosen environment and collects
// what it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct ProcessResult {
    int exitStatus = -1;  // -1 when it did not exit on its own (signal, time-out)
    std::string out;
    std::string err;
};

// This process's environment with `overrides` applied: a variable mapped to
// nullopt is removed.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::optional<std::string>>& overrides);

// The null-ended pointer array exec takes, into `strings` (which must outlive it).
std::vector<char*> ExecArray(std::vector<std::string>& strings);

// Variables in `environment` replace those of this process; a variable mapped
// to nullopt is removed. The program is killed after `timeoutSeconds`.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& workDir, int timeoutSeconds = 120);

// As RunProcess, with standard output a pipe whose reader has gone (a host
// program that stopped reading): every write to it fails, and SIGPIPE is at
// its default for the program. `out` stays empty.
ProcessResult RunProcessReaderGone(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::optional<std::string>>& environment,
                                   const std::string& workDir, int timeoutSeconds = 120);

}  // namespace e2e
