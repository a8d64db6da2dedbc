// Where the state directory is, for each environment, in a fresh process.
#include <spawn.h>

#include <string>
#include <vector>

#include "VantaTest.h"

namespace vanta_test {
namespace {

using StateDirectoryTest = VantaTest;

// Runs the probe with exactly `environment` and returns what it printed.
std::string probe(const std::vector<std::string>& environment) {
    // The array borrows the strings of `environment`, which outlive the spawn, and ends with the
    // null pointer that envp needs. Variables of the test process itself, such as its HOME, do not
    // reach the probe.
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(VANTA_PROBE_PATH), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, VANTA_PROBE_PATH, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to be closed before the loop: read() returns 0 only when no write
    // end is left, so this copy would block it for ever.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(out[0]);
    // Checked only after both pipe ends are closed, so a failed spawn leaks no descriptor; with no
    // child, the loop above ends at once.
    if (spawned != 0) return "spawn failed";
    waitpid(child, nullptr, 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST_F(StateDirectoryTest, ChosenFromTheEnvironmentAndCreated) {
    const std::string home = (root_ / "home").string();
    const std::string profile = (root_ / "profile").string();
    std::filesystem::create_directory(profile);
    const std::string configured = (root_ / "configured").string();
    // The cases run down the order of precedence: QU_VANTA_LOCK_DIR wins and is taken as it is,
    // then USERPROFILE, then HOME, the last two with /.qu_vanta added.
    const struct {
        std::vector<std::string> environment;
        std::string directory;
    } cases[] = {
        {{"QU_VANTA_LOCK_DIR=" + configured, "USERPROFILE=" + profile, "HOME=" + home}, configured},
        {{"QU_VANTA_LOCK_DIR=" + configured + "/", "HOME=" + home}, configured + "/"},  // used unchanged
        {{"USERPROFILE=" + profile, "HOME=" + home}, profile + "/.qu_vanta"},
        {{"HOME=" + home}, home + "/.qu_vanta"},
        {{"QU_VANTA_LOCK_DIR=", "USERPROFILE=", "HOME=" + home}, home + "/.qu_vanta"},  // empty is unset
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(probe(c.environment), c.directory);
        EXPECT_TRUE(std::filesystem::is_directory(c.directory));
    }
}

}  // namespace
}  // namespace vanta_test
