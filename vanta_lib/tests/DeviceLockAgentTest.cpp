// DeviceLockAgent against lock holders that are real processes.
#include <fcntl.h>
#include <sched.h>

#include <cstdio>
#include <filesystem>

#include "ChildProcess.h"
#include "VantaTest.h"

namespace vanta_test {
namespace {

namespace fs = std::filesystem;

using DeviceLockAgentTest = VantaTest;

// Gives lowercase digits with no prefix and no padding, because the result is compared with the
// tail of a lock source: 6700 becomes 1a2c.
std::string hex(int value) {
    char text[16];
    snprintf(text, sizeof text, "%x", value);
    return text;
}

TEST_F(DeviceLockAgentTest, SourceCarriesTheProcessIdInHex) {
    {
        DeviceLockAgent agent("123", "T", nullptr, 0x7fffffff);
        // Starts as a bogus non-null pointer, so the null check after lock() proves that the call
        // itself wrote the pointer. It must not be dereferenced or freed.
        QuVantaLockInfo* other = reinterpret_cast<QuVantaLockInfo*>(1);
        ASSERT_TRUE(agent.lock(&other));
        EXPECT_EQ(other, nullptr);
        const std::string pid = std::to_string(getpid());
        EXPECT_EQ(readFile(statePath("123.lock")),
                  "[-01-]|T:" + hex(getpid()) + "||7fffffff:" + pid + "\n");
    }
    EXPECT_FALSE(fs::exists(statePath("123.lock"))) << "the destructor releases";
}

// The documented line for the process 0x1a2c: the agent runs as pid 6700 in
// a pid namespace of its own (needs the right to create one).
TEST_F(DeviceLockAgentTest, LineOfTheProcess1a2c) {
    const pid_t outer = fork();
    if (outer == 0) {
        // unshare() moves only later children into the new namespace, not the caller, so a second
        // fork is needed to get inside it. Exit status 77 travels up through both waits and turns
        // into a skip in the test process.
        if (unshare(CLONE_NEWPID) != 0) _exit(77);
        const pid_t init = fork();
        if (init == 0) {
            const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
            // The kernel hands out the number after the last one used in this namespace, so
            // writing 6699 makes the next fork 6700, which is 0x1a2c. No other fork may come
            // between the two.
            if (fd < 0 || write(fd, "6699", 4) != 4) _exit(77);
            close(fd);
            const pid_t worker = fork();
            if (worker == 0) {
                if (getpid() != 6700) _exit(77);
                DeviceLockAgent agent("123", "T", nullptr, 0x7fffffff);
                // _exit() runs no destructors; a normal return would release the lock, and the
                // parent would find no file to read.
                _exit(agent.lock(nullptr) ? 0 : 1);  // keeps the file
            }
            int status = 0;
            waitpid(worker, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        }
        int status = 0;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    waitpid(outer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot run a process with pid 6700 here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(statePath("123.lock")), "[-01-]|T:1a2c||7fffffff:6700\n");
}

TEST_F(DeviceLockAgentTest, AgentsWithSeparateMasksShareTheDevice) {
    HolderProcess first("dev", "First", 0x1);
    ASSERT_TRUE(first.locked());
    const std::string firstSource = "First:" + hex(first.pid());
    const std::string firstPid = std::to_string(first.pid());

    DeviceLockAgent second("dev", "Second", nullptr, 0x2);
    QuVantaLockInfo* other = nullptr;
    ASSERT_TRUE(second.lock(&other));
    // A holder is reported on success too, so the caller has a record to free even when lock()
    // returns true.
    ASSERT_NE(other, nullptr) << "the live holder is handed back";
    EXPECT_STREQ(other->lockSource, firstSource.c_str());
    EXPECT_EQ(other->pid, first.pid());
    EXPECT_EQ(other->lockMask, 0x1u);
    quVantaFreeLockInfo(other);
    // The masks are joined, 0x1 | 0x2 = 3, while source and pid stay those of the first holder.
    EXPECT_EQ(readFile(statePath("dev.lock")), "[-01-]|" + firstSource + "||3:" + firstPid + "\n");

    first.unlock();
    // Clearing bit 0 of 3 leaves 2, still under the first process's id. That process has to stay
    // alive here, or the remaining bit would count as stale.
    EXPECT_EQ(readFile(statePath("dev.lock")), "[-01-]|" + firstSource + "||2:" + firstPid + "\n");
    second.unlock();
    EXPECT_FALSE(fs::exists(statePath("dev.lock")));
}

TEST_F(DeviceLockAgentTest, ConflictingAgentFailsAndNamesTheHolder) {
    HolderProcess holder("dev", "Holder", 0x7fffffff);
    ASSERT_TRUE(holder.locked());
    const std::string before = readFile(statePath("dev.lock"));
    {
        DeviceLockAgent agent("dev", "Late", "flashing", 0x4);
        QuVantaLockInfo* other = nullptr;
        EXPECT_FALSE(agent.lock(&other));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->pid, holder.pid());
        EXPECT_EQ(std::string(other->lockSource), "Holder:" + hex(holder.pid()));
        quVantaFreeLockInfo(other);
        agent.unlock();  // not locked: must not touch the holder's file
    }
    EXPECT_EQ(readFile(statePath("dev.lock")), before);
    // Even a single bit is refused, so the failed agent's unlock() released nothing.
    HolderProcess second("dev", "Again", 0x1);
    EXPECT_FALSE(second.locked());
}

TEST_F(DeviceLockAgentTest, LockOfAnEndedProcessIsTakenOver) {
    {
        HolderProcess gone("dev", "Gone", 0x7fffffff);
        ASSERT_TRUE(gone.locked());
    }  // the holder exits without releasing
    ASSERT_TRUE(fs::exists(statePath("dev.lock")));
    DeviceLockAgent agent("dev", "New", nullptr, 0x7fffffff);
    QuVantaLockInfo* other = nullptr;
    ASSERT_TRUE(agent.lock(&other));
    EXPECT_EQ(other, nullptr) << "a stale holder is not handed out";
    // The stale line is replaced, not extended: source and pid are now those of this process.
    EXPECT_EQ(readFile(statePath("dev.lock")),
              "[-01-]|New:" + hex(getpid()) + "||7fffffff:" + std::to_string(getpid()) + "\n");
}

}  // namespace
}  // namespace vanta_test
