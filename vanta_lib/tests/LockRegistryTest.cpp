// The lock registry through the shared library: file names, the line form,
// legacy lines, stale locks, mask sharing and refused ids.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "VantaTest.h"

namespace vanta_test {
namespace {

namespace fs = std::filesystem;

using LockRegistryTest = VantaTest;

// Builds the exact line expected for a lock held by this process. The mask is passed as hex text,
// and any bar in source or activity must already be written as %7C.
std::string ownLine(const std::string& source, const std::string& activity, const char* mask) {
    return "[-01-]|" + source + "|" + activity + "|" + mask + ":" + std::to_string(getpid()) + "\n";
}

// Leading zeros go only from ids made of digits, and one digit stays, so 000 gives 0 while SIM0001
// is kept. Only the first asterisk becomes an underscore.
TEST_F(LockRegistryTest, LockIdsMapToFileNames) {
    const struct {
        const char* id;
        const char* file;
    } cases[] = {
        {"0012", "12.lock"}, {"0", "0.lock"},       {"000", "0.lock"},
        {"SIM0001", "SIM0001.lock"}, {"a*b*c", "a_b*c.lock"}, {"*", "_.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(quVantaLock(c.id, "T"));
        EXPECT_TRUE(fs::exists(statePath(c.file)));
        EXPECT_EQ(quVantaLockCount(), 1);
        // The lock must go before the next case, since "0" and "000" share one file and the count
        // is expected to be exactly one.
        EXPECT_TRUE(quVantaUnlock(c.id));
        EXPECT_FALSE(fs::exists(statePath(c.file)));
    }
}

TEST_F(LockRegistryTest, OneDeviceHasOneLockWhateverTheCaseOfItsId) {
    // Adapters match serial numbers in any case: these ids name one device.
    const struct {
        const char* held;
        const char* asked;
        const char* file;  // keeps the name its holder gave it
    } cases[] = {
        {"dev0", "DEV0", "dev0.lock"},
        {"SIM0001", "sim0001", "SIM0001.lock"},
        {"00aB*c", "0Ab*C", "aB_c.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        std::optional<HolderProcess> holder(std::in_place, c.held, "Holder", 0x1u);
        ASSERT_TRUE(holder->locked());
        const std::string line = readFile(statePath(c.file));
        ASSERT_FALSE(line.empty());

        QuVantaLockInfo info{};
        ASSERT_TRUE(quVantaLockInfo(c.asked, &info));
        EXPECT_EQ(info.pid, holder->pid());
        EXPECT_EQ(std::string(info.lockId), c.asked);
        quVantaClearLockInfo(&info);
        EXPECT_FALSE(quVantaLockFull(c.asked, "Other", "", 0x7fffffff));
        DeviceLockAgent agent(c.asked, "Other", nullptr, 0x7fffffff);
        QuVantaLockInfo* other = nullptr;
        EXPECT_FALSE(agent.lock(&other));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->pid, holder->pid());
        quVantaFreeLockInfo(other);
        EXPECT_EQ(readFile(statePath(c.file)), line) << "the refusals left the lock as it was";
        EXPECT_EQ(quVantaLockCount(), 1);

        // Sharing and releasing under the other case work on the same file.
        ASSERT_TRUE(quVantaLockFull(c.asked, "Other", "", 0x2));
        EXPECT_EQ(quVantaLockCount(), 1);
        ASSERT_TRUE(quVantaUnlockMask(c.asked, 0x2));
        holder->unlock();
        holder.reset();
        EXPECT_EQ(quVantaLockCount(), 0);
        EXPECT_TRUE(quVantaLockFull(c.asked, "Other", "", 0x7fffffff));
        EXPECT_TRUE(quVantaUnlock(c.held));
        EXPECT_EQ(quVantaLockCount(), 0);
    }
}

TEST_F(LockRegistryTest, ARefusalNamesTheHolderAndWhatItHolds) {
    const struct {
        const char* line;
        unsigned int asked;
        const char* names;
    } cases[] = {
        {"[-01-]|Debugger:1f|debugging|6:31\n", 0x2, "is held by \"Debugger:1f\" (process 31) with the lock mask 0x6, "
                                                     "which shares functions with 0x2"},
        {"Legacy:1f\n", 0x7fffffff, "is held by \"Legacy\" (process 31) with the lock mask 0x7fffffff, which "
                                    "shares functions with 0x7fffffff"},
        {"", 0x1, "is held by a holder it does not name with the lock mask 0x7fffffff, which shares functions "
                  "with 0x1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(statePath("dev.lock"), c.line);
        EXPECT_FALSE(quVantaLockFull("dev", "T", "", c.asked));
        EXPECT_EQ(std::string(quVantaLockError()),
                  "the lock file \"" + statePath("dev.lock").string() + "\" " + c.names);
        EXPECT_EQ(readFile(statePath("dev.lock")), c.line);
    }
}

TEST_F(LockRegistryTest, IdsThatCouldLeaveTheStateDirectoryAreRefused) {
    const char* refused[] = {"", "../outside", "a/b", "/tmp/x", "..", "a..b", "a\\b", "a\nb",
                             "tab\there", "\x7f"};
    for (const char* id : refused) {
        SCOPED_TRACE(testing::PrintToString(std::string(id)));
        QuVantaLockInfo info{};
        // A marker value: a refused id must fail before anything is written to the record.
        info.pid = 12345;
        EXPECT_FALSE(quVantaLockFull(id, "T", "", 0x7fffffff));
        EXPECT_FALSE(quVantaLock(id, "T"));
        EXPECT_FALSE(quVantaLockInfo(id, &info));
        EXPECT_EQ(info.pid, 12345) << "record must stay untouched";
        EXPECT_FALSE(quVantaUnlockMask(id, 1));
        // The false result marks the refusal, because unlocking a valid id that has no lock
        // returns true.
        EXPECT_FALSE(quVantaUnlock(id));
        DeviceLockAgent agent(id, "T", nullptr, 0x7fffffff);
        EXPECT_FALSE(agent.lock(nullptr));
    }
    EXPECT_FALSE(quVantaLock(nullptr, "T"));
    EXPECT_EQ(quVantaLockCount(), 0);
    // Looks one level above the state directory, where an id such as "../outside" would have left
    // its file.
    for (const auto& entry : fs::directory_iterator(root_))
        EXPECT_TRUE(entry.path() == stateDir_ || entry.path() == root_ / "home") << entry.path();
}

TEST_F(LockRegistryTest, LockWritesOneCurrentFormLineWithEscapedBars) {
    // The bar separates the fields of the line, so one inside a value is stored as %7C and turned
    // back on reading. The mask 0x12 is stored as the hex digits 12.
    ASSERT_TRUE(quVantaLockFull("dev", "tool|a", "flash|ing", 0x12));
    EXPECT_EQ(readFile(statePath("dev.lock")), ownLine("tool%7Ca", "flash%7Cing", "12"));

    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("dev", &info));
    EXPECT_STREQ(info.lockId, "dev");
    EXPECT_STREQ(info.lockSource, "tool|a");
    EXPECT_STREQ(info.lockActivity, "flash|ing");
    EXPECT_EQ(info.lockMask, 0x12u);
    EXPECT_EQ(info.pid, getpid());
    // The line holds no time; lockTime has to match the modification time of the lock file.
    struct stat status {};
    ASSERT_EQ(stat(statePath("dev.lock").c_str(), &status), 0);
    EXPECT_EQ(info.lockTime, status.st_mtime);
    // The record's strings are released through this call, which also resets the pointers, so the
    // record can be used again.
    quVantaClearLockInfo(&info);
    EXPECT_EQ(info.lockSource, nullptr);
}

// A text with a line feed would end the line before its mask and pid: the
// lock would read as one without a holder, stale, and be taken from a tool
// that still holds it.
TEST_F(LockRegistryTest, LineFeedsInTheTextsKeepTheLockOnOneLine) {
    ASSERT_TRUE(quVantaLockFull("dev", "tool\r\n", "flashing a.hex\n", 0x12));
    EXPECT_EQ(readFile(statePath("dev.lock")), ownLine("tool\r%0A", "flashing a.hex%0A", "12"));

    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("dev", &info)) << "held by this live process";
    EXPECT_EQ(info.pid, getpid());
    EXPECT_EQ(info.lockMask, 0x12u);
    quVantaClearLockInfo(&info);
    EXPECT_FALSE(quVantaLock("dev", "Other"));
    EXPECT_TRUE(fs::exists(statePath("dev.lock")));
}

TEST_F(LockRegistryTest, LinesOfOtherToolsAreRead) {
    const int self = getpid();
    const std::string pid = std::to_string(self);
    char hexPid[16];
    snprintf(hexPid, sizeof hexPid, "%x", self);
    // Two forms are read: the one starting with [-01-], and the legacy "source:hexpid". The pid is
    // decimal in the first and hex in the second. A mask that is missing, not hex or wider than 32
    // bits (1ffffffff) counts as the full lock 7fffffff, and a missing or unreadable pid becomes
    // -1.
    const struct {
        std::string line;
        const char* source;
        const char* activity;
        uint32_t mask;
        int pid;
    } cases[] = {
        {"[-01-]|ToolB|erase|3:" + pid + "\r\n", "ToolB", "erase", 3, self},
        {"[-01-]|ToolB||7fffffff:" + pid + "\nsecond line ignored\n", "ToolB", "", 0x7fffffff, self},
        {std::string("ToolA:") + hexPid + "\n", "ToolA", nullptr, 0x7fffffff, self},
        {"Tool:zz\n", "Tool", nullptr, 0x7fffffff, -1},
        {std::string("Tool%7CA:") + hexPid, "Tool|A", nullptr, 0x7fffffff, self},
        {"[-01-]|a%7C%7Cb|x|ff:" + pid, "a||b", "x", 0xff, self},
        {"[-01-]|onlysource", "onlysource", nullptr, 0x7fffffff, -1},
        {"[-01-]|src|act", "src", "act", 0x7fffffff, -1},
        {"[-01-]|src|act|zz:" + pid, "src", "act", 0x7fffffff, self},
        {"[-01-]|src|act|1ffffffff:" + pid, "src", "act", 0x7fffffff, self},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        writeFile(statePath("other.lock"), c.line);
        QuVantaLockInfo info{};
        // Only a line with the live pid counts as a lock, yet the record is filled in both cases,
        // so the field checks hold for stale lines as well.
        EXPECT_EQ(quVantaLockInfo("other", &info), c.pid == self);
        EXPECT_STREQ(info.lockSource, c.source);
        // A missing activity is null, while a present but empty one is "". EXPECT_STREQ tells the
        // two apart.
        EXPECT_STREQ(info.lockActivity, c.activity);
        EXPECT_EQ(info.lockMask, c.mask);
        EXPECT_EQ(info.pid, c.pid);
        quVantaClearLockInfo(&info);
    }
}

// A pid that is dead, zero, negative or missing makes a lock stale. The first query returns false
// but still fills in the record and deletes the file.
TEST_F(LockRegistryTest, StaleLocksAreReportedOnceAndRemoved) {
    const int dead = deadPid();
    const struct {
        std::string line;
        int pid;
    } cases[] = {
        {"[-01-]|Gone|job|7fffffff:" + std::to_string(dead) + "\n", dead},
        {"ToolA\n", 0},  // legacy line without pid
        {"", -1},        // empty file
        {"[-01-]|T||1:0\n", 0},
        {"[-01-]|T||1:-7\n", -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        // The file is written as 7.lock and queried as "007", so reading goes through the same id
        // mapping as locking.
        writeFile(statePath("7.lock"), c.line);
        QuVantaLockInfo info{};
        EXPECT_FALSE(quVantaLockInfo("007", &info));
        EXPECT_EQ(info.pid, c.pid);
        EXPECT_EQ(info.lockId == nullptr, c.line.empty()) << "no line, no id";
        EXPECT_FALSE(fs::exists(statePath("7.lock")));
        // Needed before the second query, which leaves the record alone and would otherwise keep
        // the strings of the first.
        quVantaClearLockInfo(&info);
        EXPECT_FALSE(quVantaLockInfo("007", &info)) << "second look finds nothing";
    }
}

TEST_F(LockRegistryTest, NoLockLeavesTheRecordUntouched) {
    QuVantaLockInfo info{};
    info.pid = 77;
    EXPECT_FALSE(quVantaLockInfo("none", &info));
    EXPECT_EQ(info.pid, 77);
    EXPECT_EQ(info.lockSource, nullptr);
    EXPECT_FALSE(quVantaLockInfo("none", nullptr));
    // Releasing something that is not locked counts as success, for the whole lock as well as for
    // single bits.
    EXPECT_TRUE(quVantaUnlock("none"));
    EXPECT_TRUE(quVantaUnlockMask("none", 1));
}

TEST_F(LockRegistryTest, MasksShareAndReleaseBitByBit) {
    ASSERT_TRUE(quVantaLockFull("dev", "first", "a", 0x1));
    EXPECT_TRUE(quVantaLockFull("dev", "second", "b", 0x2));
    EXPECT_FALSE(quVantaLockFull("dev", "third", "c", 0x3)) << "overlaps both";
    // The refused third request leaves no trace: the mask is 1 | 2 = 3, and source and activity
    // are still those of the first lock.
    EXPECT_EQ(readFile(statePath("dev.lock")), ownLine("first", "a", "3"));

    EXPECT_TRUE(quVantaUnlockMask("dev", 0x1));
    EXPECT_EQ(readFile(statePath("dev.lock")), ownLine("first", "a", "2"));
    // Clearing the last bit leaves the mask 0, and the file is deleted instead of being kept with
    // an empty mask.
    EXPECT_TRUE(quVantaUnlockMask("dev", 0x2));
    EXPECT_FALSE(fs::exists(statePath("dev.lock")));

    // Bit 31 takes no part in the conflict test.
    ASSERT_TRUE(quVantaLockFull("hi", "a", "", 0x80000000u));
    EXPECT_TRUE(quVantaLockFull("hi", "b", "", 0x80000000u));
}

TEST_F(LockRegistryTest, CanLockTestsBitsZeroToThirty) {
    QuVantaLockInfo held{};
    held.lockMask = 0x80000001u;
    EXPECT_TRUE(quVantaCanLock(nullptr, 0x7fffffff));
    // The two masks share only bit 31: 0x80000001 & 0x80000002 = 0x80000000, which the test
    // ignores.
    EXPECT_TRUE(quVantaCanLock(&held, 0x80000002u));
    EXPECT_FALSE(quVantaCanLock(&held, 0x1));
    held.lockMask = 0x80000000u;
    EXPECT_TRUE(quVantaCanLock(&held, 0x80000000u));
}

TEST_F(LockRegistryTest, ExtendingALegacyLockRewritesItInTheCurrentForm) {
    char legacy[64];
    // The legacy form carries this process's own pid in hex, so the lock counts as live and must
    // be extended, not replaced.
    snprintf(legacy, sizeof legacy, "Old:%x\n", getpid());
    writeFile(statePath("L.lock"), legacy);
    // The legacy mask is the full lock: only bit 31 can join it.
    EXPECT_FALSE(quVantaLockFull("L", "New", "", 0x4));
    EXPECT_TRUE(quVantaLockFull("L", "New", "", 0x80000000u));
    // 7fffffff | 80000000 gives ffffffff. The old source stays, and the activity that the legacy
    // form lacks is written as an empty field.
    EXPECT_EQ(readFile(statePath("L.lock")), ownLine("Old", "", "ffffffff"));
}

TEST_F(LockRegistryTest, FailedWritesChangeNothingAndLeaveNoTemporaryFile) {
    // A lock "file" that is a folder with content cannot be replaced or
    // deleted, even by a privileged user.
    fs::create_directories(statePath("dev.lock") / "content");
    // Bit 31 alone cannot be refused by the conflict test, so the failure has to come from the
    // file operation.
    EXPECT_FALSE(quVantaLockFull("dev", "T", "", 0x80000000u));
    EXPECT_FALSE(quVantaUnlockMask("dev", 0x1));
    EXPECT_FALSE(quVantaUnlock("dev"));
    EXPECT_TRUE(fs::exists(statePath("dev.lock") / "content"));
    // The guard file may remain beside the lock; any other name here would be a leftover of a
    // failed write.
    for (const auto& entry : fs::directory_iterator(stateDir_))
        EXPECT_TRUE(entry.path().filename() == "dev.lock" || entry.path().filename() == ".vanta-guard")
            << entry.path();
}

// What a lock function says about a lock file it cannot read: the lock is
// held, nothing is deleted, and the reason names the file.
void expectHeldAndKept(const fs::path& lockFile, const std::string& reason) {
    QuVantaLockInfo info{};
    EXPECT_TRUE(quVantaLockInfo("dev", &info)) << "an unreadable lock counts as held";
    EXPECT_EQ(info.lockMask, 0x7fffffffu);
    EXPECT_EQ(info.lockSource, nullptr);
    EXPECT_EQ(std::string(quVantaLockError()),
              "the lock file \"" + lockFile.string() + "\" cannot be read: " + reason);
    quVantaClearLockInfo(&info);
    EXPECT_FALSE(quVantaLockFull("dev", "T", "", 0x1));
    DeviceLockAgent agent("dev", "T", nullptr, 0x1);
    QuVantaLockInfo* other = nullptr;
    EXPECT_FALSE(agent.lock(&other));
    EXPECT_NE(std::string(quVantaLockError()).find(lockFile.string()), std::string::npos);
    if (other != nullptr) quVantaFreeLockInfo(other);
    EXPECT_TRUE(fs::exists(fs::symlink_status(lockFile))) << "nothing deleted";
}

TEST_F(LockRegistryTest, LockFilesThatCannotBeReadCountAsHeld) {
    const struct {
        const char* name;
        void (*place)(const fs::path&);
        const char* reason;
    } cases[] = {
        {"fifo", [](const fs::path& p) { placeFifo(p); }, "Invalid argument"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.place(statePath("dev.lock"));
        QuVantaLockInfo info{};
        EXPECT_EQ(quVantaLockInfoAll(&info, 1), 1) << "listed, read as an unreadable file";
        EXPECT_EQ(info.pid, -1);
        quVantaClearLockInfo(&info);
        expectHeldAndKept(statePath("dev.lock"), c.reason);
        fs::remove(statePath("dev.lock"));
    }
}

TEST_F(LockRegistryTest, LockFilesLargerThanAnyLockAreNotReadButCountAsHeld) {
    // Past the limit even a stale first line is not read, so nothing is
    // deleted; a sparse file of gigabytes without a line feed costs nothing
    // to make, and half a minute to read.
    const fs::path lockFile = statePath("dev.lock");
    const struct {
        std::string line;
        uintmax_t size;
    } cases[] = {
        {"[-01-]|Gone||7fffffff:" + std::to_string(deadPid()) + "\n", 64 * 1024 + 1},
        {"", uintmax_t{4} << 30},
    };
    for (const auto& [line, size] : cases) {
        SCOPED_TRACE(size);
        writeFile(lockFile, line);
        fs::resize_file(lockFile, size);
        QuVantaLockInfo info{};
        EXPECT_EQ(quVantaLockInfoAll(&info, 1), 1);
        EXPECT_EQ(info.pid, -1) << "not read";
        quVantaClearLockInfo(&info);
        expectHeldAndKept(lockFile, "File too large");
        EXPECT_EQ(fs::file_size(lockFile), size);
    }
    fs::remove(lockFile);

    // The same for the holder records beside a lock.
    writeFile(lockFile, "[-01-]|Gone||1:" + std::to_string(deadPid()) + "\n");
    writeFile(statePath("dev.holders"), "");
    fs::resize_file(statePath("dev.holders"), uintmax_t{4} << 30);
    QuVantaLockInfo info{};
    EXPECT_TRUE(quVantaLockInfo("dev", &info));
    EXPECT_EQ(std::string(quVantaLockError()),
              "the lock file \"" + statePath("dev.holders").string() + "\" cannot be read: File too large");
    quVantaClearLockInfo(&info);
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_TRUE(fs::exists(statePath("dev.holders")));
}

TEST_F(LockRegistryTest, ALockTooLargeToBeReadBackIsNotWritten) {
    // Just within the limit it is written and read back; beyond, refused.
    const std::string fits(64 * 1024 - 40, 'a');
    ASSERT_TRUE(quVantaLockFull("dev", fits.c_str(), "", 0x1));
    QuVantaLockInfo info{};
    ASSERT_TRUE(quVantaLockInfo("dev", &info));
    EXPECT_EQ(std::string(info.lockSource), fits);
    quVantaClearLockInfo(&info);
    ASSERT_TRUE(quVantaUnlock("dev"));

    const std::string tooLong(64 * 1024, 'a');
    EXPECT_FALSE(quVantaLockFull("dev", "T", tooLong.c_str(), 0x1));
    EXPECT_EQ(std::string(quVantaLockError()),
              "the lock file \"" + statePath("dev.lock").string() + "\" cannot be written: File too large");
    EXPECT_EQ(quVantaLockCount(), 0);
    for (const auto& entry : fs::directory_iterator(stateDir_))
        EXPECT_EQ(entry.path().filename().string(), ".vanta-guard") << "nothing else written";
}

TEST_F(LockRegistryTest, AHolderRecordThatCannotBeReadKeepsTheLockHeld) {
    writeFile(statePath("dev.lock"), "[-01-]|Gone||1:" + std::to_string(deadPid()) + "\n");
    fs::create_directory(statePath("dev.holders"));
    QuVantaLockInfo info{};
    EXPECT_TRUE(quVantaLockInfo("dev", &info));
    EXPECT_NE(std::string(quVantaLockError()).find(statePath("dev.holders").string()), std::string::npos);
    quVantaClearLockInfo(&info);
    EXPECT_TRUE(fs::exists(statePath("dev.lock")));
}

TEST_F(LockRegistryTest, AnotherUsersUnreadableLockFileCountsAsHeld) {
    writeFile(statePath("dev.lock"), "[-01-]|Other||7fffffff:1\n");
    ASSERT_EQ(chmod(statePath("dev.lock").c_str(), 0), 0);
    // Deleting in the folder is allowed: only the missing read right may keep the file.
    ASSERT_EQ(chmod(stateDir_.c_str(), 0777), 0);
    const fs::path lockFile = statePath("dev.lock");
    if (!runUnprivileged(root_, [&] { expectHeldAndKept(lockFile, "Permission denied"); }))
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_TRUE(fs::exists(lockFile));
}

TEST_F(LockRegistryTest, ALockFolderThatCannotBeWrittenIsNamedWithTheReason) {
    ASSERT_EQ(chmod(stateDir_.c_str(), 0555), 0);
    const std::string folder = stateDir_.string();
    if (!runUnprivileged(root_, [&] {
            EXPECT_FALSE(quVantaLock("dev", "T"));
            EXPECT_EQ(std::string(quVantaLockError()),
                      "the lock folder \"" + folder + "\" cannot be used: Permission denied");
        }))
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    EXPECT_FALSE(fs::exists(statePath("dev.lock")));
}

TEST_F(LockRegistryTest, FailuresOfTheLockFolderNameItAndTheReason) {
    // The state directory is fixed per process; replace it by a plain file.
    fs::remove_all(stateDir_);
    writeFile(stateDir_, "not a folder\n");
    EXPECT_FALSE(quVantaLock("dev", "T"));
    EXPECT_EQ(std::string(quVantaLockError()),
              "the lock folder \"" + stateDir_.string() + "\" cannot be used: Not a directory");
    DeviceLockAgent agent("dev", "T", nullptr, 0x1);
    EXPECT_FALSE(agent.lock(nullptr));
    EXPECT_NE(std::string(quVantaLockError()).find("Not a directory"), std::string::npos);
    fs::remove(stateDir_);
    EXPECT_FALSE(quVantaLock("dev", "T"));
    EXPECT_EQ(std::string(quVantaLockError()),
              "the lock folder \"" + stateDir_.string() + "\" cannot be used: No such file or directory");
    EXPECT_FALSE(quVantaLock("../dev", "T"));
    EXPECT_NE(std::string(quVantaLockError()).find("\"../dev\" cannot name a file"), std::string::npos);
}

TEST_F(LockRegistryTest, LockCountAndInfoAllSeeLockFilesOnly) {
    ASSERT_TRUE(quVantaLockFull("A1", "ta", "x", 0x1));
    ASSERT_TRUE(quVantaLockFull("B2", "tb", "", 0x2));
    // None of these three names counts: ".lock" has nothing before the suffix, "prefs" has no
    // suffix, and "notes.lock.bak" does not end in it.
    writeFile(statePath(".lock"), "too short a name\n");
    writeFile(statePath("prefs"), "a=1\n");
    writeFile(statePath("notes.lock.bak"), "x\n");
    EXPECT_EQ(quVantaLockCount(), 2);

    QuVantaLockInfo none{};
    // With room for no records the result is 0 although two locks exist, and the record is not
    // touched.
    EXPECT_EQ(quVantaLockInfoAll(&none, 0), 0);
    EXPECT_EQ(none.lockId, nullptr);

    std::vector<QuVantaLockInfo> infos(4);
    ASSERT_EQ(quVantaLockInfoAll(infos.data(), 4), 2);
    std::vector<std::pair<std::string, std::string>> seen;
    for (int i = 0; i < 2; ++i) {
        seen.emplace_back(infos[i].lockId, infos[i].lockSource);
        quVantaClearLockInfo(&infos[i]);
    }
    // Directory order is not fixed, so the pairs are sorted before they are compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"A1", "ta"}, {"B2", "tb"}}));
    // The result is the number of records filled, limited by the capacity, not the number of locks
    // present.
    EXPECT_EQ(quVantaLockInfoAll(infos.data(), 1), 1);
    quVantaClearLockInfo(&infos[0]);
}

TEST_F(LockRegistryTest, InfoAllKeepsStaleLocks) {
    writeFile(statePath("S.lock"), "[-01-]|Gone||1:" + std::to_string(deadPid()) + "\n");
    QuVantaLockInfo info{};
    ASSERT_EQ(quVantaLockInfoAll(&info, 1), 1);
    EXPECT_STREQ(info.lockSource, "Gone");
    // Unlike the query for a single id, listing does not delete a stale lock.
    EXPECT_TRUE(fs::exists(statePath("S.lock")));
    quVantaClearLockInfo(&info);
}

TEST_F(LockRegistryTest, DeviceLockIdIsTheFirstOfFirstThirdSecond) {
    // The third argument goes before the second, so "c" wins over "b" when the first is null.
    EXPECT_STREQ(quVantaDeviceLockId(nullptr, "b", "c"), "c");
    EXPECT_STREQ(quVantaDeviceLockId(nullptr, "b", nullptr), "b");
    EXPECT_STREQ(quVantaDeviceLockId("a", "b", "c"), "a");
    EXPECT_EQ(quVantaDeviceLockId(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace vanta_test
