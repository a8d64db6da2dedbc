// Processes racing for one device lock: at no moment may two of them hold
// conflicting masks.
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "ChildProcess.h"
#include "VantaTest.h"

namespace vanta_test {
namespace {

namespace fs = std::filesystem;

using LockRaceTest = VantaTest;

// Starts `count` children that all wait at one gate, run `attempt` once the
// gate opens, report its result and stay alive (holding whatever they took)
// until the round ends. Returns how many attempts succeeded.
template <typename Attempt>
int raceOnce(int count, Attempt attempt) {
    Pipe gate, results, hold;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            gate.closeWrite();
            hold.closeWrite();
            gate.receive();  // returns when the parent closes the gate
            results.send(attempt() ? 'L' : 'F');
            hold.receive();
            _exit(0);
        }
        children.push_back(child);
    }
    gate.closeWrite();
    int taken = 0;
    for (int i = 0; i < count; ++i) taken += results.receive() == 'L';
    hold.closeWrite();
    for (pid_t child : children) waitpid(child, nullptr, 0);
    return taken;
}

TEST_F(LockRaceTest, OnlyOneOfManySimultaneousLocksSucceeds) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int taken = raceOnce(8, [] { return quVantaLockFull("race", "child", "", 0x7fffffff); });
        EXPECT_EQ(taken, 1);
        ASSERT_TRUE(quVantaUnlock("race"));
    }
}

TEST_F(LockRaceTest, AStaleLockIsReplacedByOneProcessOnly) {
    // Without one exclusive step, a process that saw the stale file could
    // delete the lock another process has just written, and both would win.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        writeFile(statePath("race.lock"), "[-01-]|Gone||7fffffff:" + std::to_string(deadPid()) + "\n");
        const int taken = raceOnce(8, [] {
            auto* agent = new DeviceLockAgent("race", "child", nullptr, 0x7fffffff);
            return agent->lock(nullptr);  // the child ends holding it
        });
        EXPECT_EQ(taken, 1);
        ASSERT_TRUE(quVantaUnlock("race"));
    }
}

// Shared between the racing processes: how many holders each mask bit has.
struct HoldCounters {
    std::atomic<int> holders[31];
    std::atomic<int> conflicts;
    std::atomic<int> holds;
    std::atomic<int> shared;  // holds that began while another process held other bits
};

bool holdOnce(HoldCounters& counters, unsigned int mask) {
    DeviceLockAgent agent("stress", "racer", nullptr, mask);
    if (!agent.lock(nullptr)) return false;
    bool othersHold = false;
    for (int bit = 0; bit < 31; ++bit) {
        if (mask & (1u << bit)) {
            if (counters.holders[bit].fetch_add(1) != 0) counters.conflicts.fetch_add(1);
        } else if (counters.holders[bit].load() != 0) {
            othersHold = true;
        }
    }
    if (othersHold) counters.shared.fetch_add(1);
    counters.holds.fetch_add(1);
    sched_yield();
    for (int bit = 0; bit < 31; ++bit) {
        if (mask & (1u << bit)) counters.holders[bit].fetch_sub(1);
    }
    agent.unlock();
    return true;
}

TEST_F(LockRaceTest, SixteenProcessesNeverHoldConflictingMasks) {
    constexpr int kProcesses = 16;
    constexpr int kHoldsEach = 200;
    // Full locks beside partial ones, so that both exclusion and sharing occur.
    constexpr unsigned int kMasks[] = {0x7fffffff, 0x1, 0x2, 0x3, 0x4, 0x6, 0x8, 0x1};
    void* memory = mmap(nullptr, sizeof(HoldCounters), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* counters = new (memory) HoldCounters{};

    // The lock line keeps one process id: after the first of two partial
    // holders unlocks, the other's bits stay under the first one's id. No
    // racer may end while others still hold, or its id would make their
    // bits look stale; so each waits at the end gate until all are done.
    Pipe gate, done, end;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            gate.closeWrite();
            end.closeWrite();
            gate.receive();
            const unsigned int mask = kMasks[i % std::size(kMasks)];
            for (int held = 0; held < kHoldsEach; ++held) {
                long tries = 0;
                while (!holdOnce(*counters, mask)) {
                    if (++tries > 1'000'000) {  // would be a livelock
                        done.send('X');
                        _exit(3);
                    }
                    sched_yield();
                }
            }
            done.send('D');
            end.receive();
            _exit(0);
        }
        children.push_back(child);
    }
    gate.closeWrite();
    done.closeWrite();  // a racer that dies early then cannot stall the wait
    for (int i = 0; i < kProcesses; ++i) done.receive();
    end.closeWrite();
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(counters->conflicts.load(), 0);
    EXPECT_EQ(counters->holds.load(), kProcesses * kHoldsEach);
    EXPECT_GT(counters->shared.load(), 0) << "partial masks never shared the device";
    EXPECT_FALSE(fs::exists(statePath("stress.lock"))) << "every bit was released";
    EXPECT_EQ(quVantaLockCount(), 0);
    munmap(memory, sizeof(HoldCounters));
}

}  // namespace
}  // namespace vanta_test
