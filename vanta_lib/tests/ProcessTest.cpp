// Process helpers and the parent monitor, against real processes.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "ChildProcess.h"
#include "VantaTest.h"

namespace vanta_test {
namespace {

// Every test gets its own state directory and home.
using ProcessTest = VantaTest;

// Runs `body` in a child and returns its exit status (-1 when it did not exit).
template <typename Body>
int inChild(Body body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kSkip = 77;

TEST_F(ProcessTest, OwnAndParentIds) {
    EXPECT_EQ(utils_getPid(), getpid());
    EXPECT_EQ(utils_getPPid(), getppid());
}

TEST_F(ProcessTest, LivenessOfProcessesInEveryState) {
    EXPECT_TRUE(utils_isProcessAlive(getpid()));
    for (int pid : {0, -1, INT_MIN, deadPid()}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(utils_isProcessAlive(pid));
    }

    // A zombie: ended, not yet reaped, still answers kill(pid, 0).
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(kill(zombie, 0), 0);
    EXPECT_FALSE(utils_isProcessAlive(zombie));
    waitpid(zombie, nullptr, 0);
}

TEST_F(ProcessTest, ProcessOfAnotherUserIsAlive) {
    // As a plain user, init belongs to another user; as root, a child that
    // has become another user looks at its root parent.
    const int result = inChild([] {
        int target = 1;
        if (getuid() == 0) {
            target = static_cast<int>(getppid());
            if (setgid(65534) != 0 || setuid(65534) != 0) return kSkip;
        }
        if (kill(target, 0) == 0 || errno != EPERM) return kSkip;
        return utils_isProcessAlive(target) ? 0 : 1;
    });
    if (result == kSkip) GTEST_SKIP() << "no process of another user to look at";
    EXPECT_EQ(result, 0);
}

TEST_F(ProcessTest, KillEndsTheProcessAtOnce) {
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(utils_killProcess(child));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(utils_killProcess(child)) << "a reaped process is gone";
}

TEST_F(ProcessTest, KillRefusesProcessGroupIds) {
    // kill() would read 0 as the caller's group and -1 as every process; try
    // both where a mistake can hurt no one: in a pid namespace of our own
    // with a bystander, in a process group of our own.
    const int result = inChild([] {
        if (unshare(CLONE_NEWPID) != 0) return kSkip;
        const pid_t init = fork();
        if (init == 0) {
            setpgid(0, 0);
            const pid_t bystander = fork();
            if (bystander == 0) {
                pause();
                _exit(0);
            }
            const bool refused = !utils_killProcess(0) && !utils_killProcess(-1);
            const bool spared = utils_isProcessAlive(bystander);
            kill(bystander, SIGKILL);
            waitpid(bystander, nullptr, 0);
            _exit(refused && spared ? 0 : 1);
        }
        int status = 0;
        waitpid(init, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    });
    if (result == kSkip) GTEST_SKIP() << "cannot create a pid namespace here";
    EXPECT_EQ(result, 0);
}

TEST_F(ProcessTest, ParentMonitorEndsTheProcessWhenTheParentIsGone) {
    // Orphans come to this process, so it can see how the monitored one ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Pipe started;
    Pipe parentMayEnd;
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t monitored = fork();
        if (monitored == 0) {
            parentMayEnd.closeWrite();
            quVantaStartParentMonitor(10);
            const int pid = getpid();
            [[maybe_unused]] auto n = write(started.write, &pid, sizeof pid);
            sleep(30);
            _exit(5);  // the monitor did not end the process
        }
        parentMayEnd.closeWrite();
        parentMayEnd.receive();
        _exit(0);
    }
    int monitored = 0;
    ASSERT_EQ(read(started.read, &monitored, sizeof monitored), static_cast<ssize_t>(sizeof monitored));

    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(utils_isProcessAlive(monitored)) << "ended while its parent was alive";

    parentMayEnd.closeWrite();
    waitpid(parent, nullptr, 0);
    int status = 0;
    ASSERT_EQ(waitpid(monitored, &status, 0), monitored);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vanta_test
