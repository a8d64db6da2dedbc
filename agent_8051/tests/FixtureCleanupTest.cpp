// The agent tests' own housekeeping: run as a user runs them, with the
// temporary folder pointing at an empty one, they leave it empty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace agent8051 {
namespace {
namespace fs = std::filesystem;

// Runs this test program on the tests the filter selects, with TMPDIR set;
// returns its exit status.
int RunTests(const std::string& filter, const std::string& tmpdir) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    const std::string filterArg = "--gtest_filter=" + filter;
    execl("/proc/self/exe", "agent_8051_tests", filterArg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

TEST(FixtureCleanupTest, AgentTestsLeaveTheTemporaryFolderAsTheyFoundIt) {
  std::string pattern = (fs::temp_directory_path() / "agent8051-cleanup-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path tmp = pattern;
  // A plain fixture and a parameterised one, whose test names hold a '/'.
  EXPECT_EQ(RunTests("ConnectionTest.TheAdapterOptionsAndResetTypesAreThe8051Ones:"
                     "BothAgents/FailingAdapterLogTest.ABreakpointBeyondTheAdaptersLimitIsRefusedToTheClientWithTheLibraryText/*",
                     tmp.string()),
            0);
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
}

}  // namespace
}  // namespace agent8051
