// Processes racing for one device lock: at no moment may two of them hold
// conflicting masks.
#include <dlfcn.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <filesystem>
#include <optional>
#include <vector>

#include "ChildProcess.h"
#include "VantaTest.h"

// A process that arms this stops each time it takes the state directory's
// guard anew (after its first taking): it says so on `toParent` and goes on
// only when told on `fromParent`. Another process can then act at exactly
// the moment the library lets others in.
struct GuardHandOff {
    bool armed = false;
    int takings = 0;
    int toParent = -1;
    int fromParent = -1;
} guardHandOff;

// Visible, so that the library's calls of flock come here first.
extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation) {
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    if (guardHandOff.armed && (operation & LOCK_EX) && guardHandOff.takings++ > 0) {
        char c = 'p';
        [[maybe_unused]] auto sent = ::write(guardHandOff.toParent, &c, 1);
        [[maybe_unused]] auto got = ::read(guardHandOff.fromParent, &c, 1);
    }
    return real(fd, operation);
}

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

TEST_F(LockRaceTest, ARefusedLockNamesTheToolThatTookTheDeviceAtAnyMoment) {
    // A locks the device; wherever A lets other processes in, B takes it. One
    // of them then holds it, and a refused A is handed B's record.
    Pipe fromA, toA, holdA;
    const pid_t a = fork();
    if (a == 0) {
        toA.closeWrite();
        holdA.closeWrite();
        guardHandOff = {true, 0, fromA.write, toA.read};
        auto* agent = new DeviceLockAgent("dev", "A", nullptr, 0x7fffffff);
        QuVantaLockInfo* other = nullptr;
        const bool locked = agent->lock(&other);
        guardHandOff.armed = false;
        const std::string report = std::string(locked ? "L" : "F") + std::to_string(other ? other->pid : 0) + "\n";
        [[maybe_unused]] auto n = ::write(fromA.write, report.data(), report.size());
        holdA.receive();  // holds what it took until the parent has looked
        _exit(0);
    }
    fromA.closeWrite();
    toA.closeRead();
    holdA.closeRead();
    std::unique_ptr<HolderProcess> b;
    std::string report;
    for (char c; (c = fromA.receive()) != 0 && c != '\n';) {
        if (c == 'p') {
            if (!b) b = std::make_unique<HolderProcess>("dev", "B", 0x7fffffff);
            toA.send('g');
        } else {
            report += c;
        }
    }
    ASSERT_FALSE(report.empty()) << "A reported nothing";
    const bool aLocked = report[0] == 'L';
    if (!b) b = std::make_unique<HolderProcess>("dev", "B", 0x7fffffff);
    EXPECT_NE(aLocked, b->locked()) << "exactly one of them holds the device";
    if (!aLocked) {
        EXPECT_EQ(report.substr(1), std::to_string(b->pid())) << "A's refusal names no holder";
    }
    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("dev", &info));
    EXPECT_EQ(info.pid, aLocked ? a : b->pid());
    quVantaClearLockInfo(&info);
    holdA.closeWrite();
    waitpid(a, nullptr, 0);
}

TEST_F(LockRaceTest, AHolderStaysKnownAfterTheHolderItSharedWithHasEnded) {
    // A and B share the device; A lets go and ends. The line still names A,
    // but B holds its bits until it ends too.
    std::optional<HolderProcess> first(std::in_place, "shared", "A", 0x1u);
    ASSERT_TRUE(first->locked());
    HolderProcess second("shared", "B", 0x2u);
    ASSERT_TRUE(second.locked());
    first->unlock();
    first.reset();  // waits until A has ended

    for (unsigned int mask : {0x2u, 0x7fffffffu}) {
        SCOPED_TRACE(mask);
        DeviceLockAgent third("shared", "C", nullptr, mask);
        QuVantaLockInfo* other = nullptr;
        EXPECT_FALSE(third.lock(&other)) << "B's bits were given away";
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->pid, second.pid());
        quVantaFreeLockInfo(other);
    }
    // Bits nobody holds can still be shared with B.
    DeviceLockAgent beside("shared", "C", nullptr, 0x4u);
    EXPECT_TRUE(beside.lock(nullptr));
    beside.unlock();

    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("shared", &info));
    EXPECT_EQ(info.pid, second.pid());
    EXPECT_EQ(info.lockMask, 0x2u);
    quVantaClearLockInfo(&info);
}

TEST_F(LockRaceTest, BitsOfAHolderThatEndedWithoutUnlockingAreFreedBesideALiveOne) {
    HolderProcess first("shared", "A", 0x1u);
    ASSERT_TRUE(first.locked());
    std::optional<HolderProcess> second(std::in_place, "shared", "B", 0x2u);
    ASSERT_TRUE(second->locked());
    second.reset();  // B ends holding its bits

    DeviceLockAgent third("shared", "C", nullptr, 0x2u);
    EXPECT_TRUE(third.lock(nullptr));
    DeviceLockAgent fourth("shared", "D", nullptr, 0x1u);
    EXPECT_FALSE(fourth.lock(nullptr)) << "A still lives";
}

// Shared between the racing processes: how many holders each mask bit has.
struct HoldCounters {
    std::atomic<int> holders[31];
    std::atomic<int> conflicts;
    std::atomic<int> holds;
};

bool holdOnce(HoldCounters& counters, unsigned int mask) {
    DeviceLockAgent agent("stress", "racer", nullptr, mask);
    if (!agent.lock(nullptr)) return false;
    for (int bit = 0; bit < 31; ++bit) {
        if ((mask & (1u << bit)) && counters.holders[bit].fetch_add(1) != 0) counters.conflicts.fetch_add(1);
    }
    counters.holds.fetch_add(1);
    sched_yield();
    for (int bit = 0; bit < 31; ++bit) {
        if (mask & (1u << bit)) counters.holders[bit].fetch_sub(1);
    }
    agent.unlock();
    return true;
}

TEST_F(LockRaceTest, PartialMasksShareTheDeviceAtOnce) {
    // Each holder keeps its bits until every one has reported, so all of them
    // hold the device at the same moment.
    std::vector<std::unique_ptr<HolderProcess>> holders;
    for (unsigned int mask : {0x1u, 0x2u, 0x4u, 0x18u, 0x80000000u}) {
        holders.push_back(std::make_unique<HolderProcess>("shared", "racer", mask));
        EXPECT_TRUE(holders.back()->locked()) << std::hex << mask;
    }
    HolderProcess overlapping("shared", "racer", 0x10u);
    EXPECT_FALSE(overlapping.locked());
    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("shared", &info));
    EXPECT_EQ(info.lockMask, 0x8000001fu);
    quVantaClearLockInfo(&info);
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

    // Racers end as soon as they are done, while others still hold: a holder
    // that shared the device with one that has ended keeps its bits.
    Pipe gate, done;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            gate.closeWrite();
            gate.receive();
            const unsigned int mask = kMasks[i % std::size(kMasks)];
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            for (int held = 0; held < kHoldsEach; ++held) {
                while (!holdOnce(*counters, mask)) {
                    if (std::chrono::steady_clock::now() > giveUp) {  // would be a livelock
                        done.send('X');
                        _exit(3);
                    }
                    sched_yield();
                }
            }
            done.send('D');
            _exit(0);
        }
        children.push_back(child);
    }
    gate.closeWrite();
    done.closeWrite();  // a racer that dies early then cannot stall the wait
    for (int i = 0; i < kProcesses; ++i) done.receive();
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(counters->conflicts.load(), 0);
    EXPECT_EQ(counters->holds.load(), kProcesses * kHoldsEach);
    EXPECT_FALSE(fs::exists(statePath("stress.lock"))) << "every bit was released";
    EXPECT_FALSE(fs::exists(statePath("stress.holders")));
    EXPECT_EQ(quVantaLockCount(), 0);
    munmap(memory, sizeof(HoldCounters));
}

}  // namespace
}  // namespace vanta_test
