// Shared set-up for the library's tests: every test gets its own state
// directory and home folder, so no two tests (and no test and a user) share
// lock, preference or trace files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vanta.h"

namespace vanta_test {

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A pid that certainly belongs to no process right now: a child that has
// ended and been reaped.
inline int deadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Puts a FIFO where the library expects a file: opening it the plain way
// would block for ever. The alarm turns such a hang into a failed test.
inline void placeFifo(const std::filesystem::path& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    alarm(20);
}

// Runs `checks` as a user without privileges: in this process when it has
// none, else in a child that drops to the unprivileged user 65534 (root
// reads and writes anything, so only such a child sees the refusals).
// False when no unprivileged user can be had here.
template <typename Checks>
bool runUnprivileged(const std::filesystem::path& root, Checks checks) {
    if (getuid() != 0) {
        checks();
        return true;
    }
    if (chmod(root.c_str(), 0755) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0 || access("/", W_OK) == 0) _exit(2);
        checks();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2) return false;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged checks failed (their output above)";
    return true;
}

class VantaTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vanta-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        stateDir_ = root_ / "state";
        ASSERT_TRUE(std::filesystem::create_directory(root_ / "home"));
        setenv("HOME", (root_ / "home").c_str(), 1);
        unsetenv("USERPROFILE");
        setenv("QU_VANTA_LOCK_DIR", stateDir_.c_str(), 1);
        // The library fixes its state directory on the first call of the
        // process; ctest runs every test in a process of its own.
        ASSERT_EQ(std::string(quVantaStateDirectory()), stateDir_.string())
            << "run each test in its own process (ctest does)";
    }

    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path statePath(const std::string& name) const { return stateDir_ / name; }

    std::filesystem::path root_;
    std::filesystem::path stateDir_;
};

}  // namespace vanta_test
