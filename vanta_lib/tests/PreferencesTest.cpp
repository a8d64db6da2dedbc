// The preferences file, through the library and its file in the state
// directory.
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "VantaTest.h"

namespace vanta_test {
namespace {

// Exercises the library's preference functions and checks each change from two sides: what a
// lookup returns and which bytes stand in the prefs file. The fixture plays a second tool by
// writing the file directly and dating it ahead of the clock, and it compares inode numbers to
// tell whether the library replaced the file or left it alone. Forked children then act as real
// rival writers. The last tests cover refused input and a FIFO, no file or a folder where the file
// belongs.
class PreferencesTest : public VantaTest {
protected:
    // Writes the file as another tool would, dated later than any load so far.
    void writeByAnotherTool(const std::string& content) {
        writeFile(prefs(), content);
        // utime() counts whole seconds here, so each write gets its own date: 11 seconds ahead on
        // the first call, 12 on the second. Two writes within one second would otherwise carry the
        // same time and could look unchanged.
        ++stamp_;
        const utimbuf times{time(nullptr) + stamp_, time(nullptr) + stamp_};
        ASSERT_EQ(utime(prefs().c_str(), &times), 0);
    }
    std::filesystem::path prefs() const { return statePath("prefs"); }
    // Gives 0 when there is no file, so a test must rule out 0 before it takes two equal numbers
    // as the same file.
    ino_t inode() const {
        struct stat status {};
        return stat(prefs().c_str(), &status) == 0 ? status.st_ino : 0;
    }
    int stamp_ = 10;
};

TEST_F(PreferencesTest, LaterLineWinsAndEveryRewriteReversesTheFile) {
    writeByAnotherTool("a=1\nb=2\na=3\n");
    EXPECT_STREQ(quVantaGetPreference("a"), "3");
    EXPECT_STREQ(quVantaGetPreference("b"), "2");
    EXPECT_EQ(quVantaGetPreference("A"), nullptr) << "names are case-sensitive";
    quVantaSetPreference("c", "4");
    // Loading puts each line in front of the ones before it, so a=1, b=2, a=3 is held as a=3, b=2,
    // a=1. The new c goes to the front, and the hidden a=1 is written out too.
    EXPECT_EQ(readFile(prefs()), "c=4\na=3\nb=2\na=1\n");
    EXPECT_STREQ(quVantaGetPreference("c"), "4");
}

TEST_F(PreferencesTest, LinesAreSplitAtTheFirstEquals) {
    writeByAnotherTool("url=x=y\nno equals sign\nwin=dows\r\n=empty name\nlast=no line feed");
    EXPECT_STREQ(quVantaGetPreference("url"), "x=y");
    EXPECT_STREQ(quVantaGetPreference("win"), "dows");
    EXPECT_STREQ(quVantaGetPreference("last"), "no line feed");
    EXPECT_EQ(quVantaGetPreference("no equals sign"), nullptr);
    const std::string out = [] {
        testing::internal::CaptureStdout();
        quVantaPrintState();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }();
    // The line without an equals sign is dropped, but the one with an empty name is kept: its
    // three leading spaces are the indent of two and the one before the equals sign.
    EXPECT_EQ(out, "Preferences:\n  last = no line feed\n   = empty name\n  win = dows\n  url = x=y\n");
}

TEST_F(PreferencesTest, SameValueIsNotRewritten) {
    quVantaSetPreference("k", "v");
    const ino_t written = inode();
    ASSERT_NE(written, 0u);
    quVantaSetPreference("k", "v");
    EXPECT_EQ(inode(), written);
    quVantaSetPreference("k", "w");
    // A new number means that a new file took the old one's place; writing into the existing file
    // would keep the number.
    EXPECT_NE(inode(), written);
    EXPECT_EQ(readFile(prefs()), "k=w\n");
}

TEST_F(PreferencesTest, DeletingFirstOrLaterNodesKeepsTheRest) {
    writeByAnotherTool("a=1\nb=2\nc=3\n");  // list: c, b, a
    quVantaDeletePreference("c");
    EXPECT_EQ(readFile(prefs()), "b=2\na=1\n");
    // The later date makes the library drop the list left by the first deletion, so b is now
    // deleted from the middle, between c and a.
    writeByAnotherTool("a=1\nb=2\nc=3\n");
    quVantaDeletePreference("b");
    EXPECT_EQ(readFile(prefs()), "c=3\na=1\n");
    const ino_t before = inode();
    quVantaDeletePreference("missing");
    EXPECT_EQ(inode(), before) << "nothing to delete, nothing written";
    EXPECT_EQ(quVantaGetPreference("b"), nullptr);
}

TEST_F(PreferencesTest, ChangesOfAnotherToolAreSeen) {
    quVantaSetPreference("mine", "1");
    writeByAnotherTool("theirs=2\n");
    EXPECT_EQ(quVantaGetPreference("mine"), nullptr);
    EXPECT_STREQ(quVantaGetPreference("theirs"), "2");
}

TEST_F(PreferencesTest, AnotherProcessWritingInTheSameSecondIsNotLost) {
    quVantaSetPreference("mine", "1");
    for (int round = 0; round < 5; ++round) {
        const std::string theirs = "theirs" + std::to_string(round);
        const pid_t child = fork();
        if (child == 0) {
            quVantaSetPreference(theirs.c_str(), "2");
            _exit(0);
        }
        // Reaping the child first fixes the order: its write is complete before the parent sets
        // its own value.
        waitpid(child, nullptr, 0);
        // Right after the other write, as a quick tool would.
        quVantaSetPreference(("mine" + std::to_string(round)).c_str(), "3");
        // A set rewrites the whole file, so the child's line survives only if the parent read it
        // in first, even when both writes bear the same second.
        EXPECT_STREQ(quVantaGetPreference(theirs.c_str()), "2");
    }
    const std::string file = readFile(prefs());
    for (int round = 0; round < 5; ++round) {
        EXPECT_NE(file.find("theirs" + std::to_string(round) + "=2\n"), std::string::npos) << file;
        EXPECT_NE(file.find("mine" + std::to_string(round) + "=3\n"), std::string::npos) << file;
    }
}

TEST_F(PreferencesTest, ProcessesSettingAtTheSameTimeKeepEveryChange) {
    constexpr int kProcesses = 8;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            // read() reports the end only once no write end is open, and fork gave each child a
            // copy; a child that kept its own would wait for ever.
            close(gate[1]);
            char c;
            [[maybe_unused]] auto n = read(gate[0], &c, 1);  // all start when the gate closes
            for (int k = 0; k < 10; ++k)
                quVantaSetPreference(("p" + std::to_string(i) + "_" + std::to_string(k)).c_str(), "v");
            _exit(0);
        }
        children.push_back(child);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    // The 8 processes set 10 names each, p0_0 to p7_9, with no name shared, so a missing one means
    // that one process overwrote another's change.
    for (int i = 0; i < kProcesses; ++i) {
        for (int k = 0; k < 10; ++k) {
            const std::string name = "p" + std::to_string(i) + "_" + std::to_string(k);
            EXPECT_STREQ(quVantaGetPreference(name.c_str()), "v") << name;
        }
    }
}

TEST_F(PreferencesTest, NamesAndValuesThatWouldNotReadBackAreRefused) {
    quVantaSetPreference("keep", "1");
    const std::string before = readFile(prefs());
    // Written out, name a=b with value x would read back as name a with value b=x, a line feed
    // would cut the entry in two, and the carriage return ending a value would be stripped on
    // loading.
    const struct {
        const char* name;
        const char* value;
    } refused[] = {{"", "x"},         {"a=b", "x"},     {"a\nb", "x"}, {"a\rb", "x"},
                   {"k", "two\nlines"}, {"k", "cr\r"}, {nullptr, "x"}, {"k", nullptr}};
    for (const auto& r : refused) {
        testing::internal::CaptureStderr();
        quVantaSetPreference(r.name, r.value);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "a refusal is reported";
    }
    EXPECT_EQ(readFile(prefs()), before);
    EXPECT_EQ(quVantaGetPreference(nullptr), nullptr);
    quVantaDeletePreference(nullptr);
}

TEST_F(PreferencesTest, AFifoInPlaceOfTheFileReadsAsNoPreferences) {
    placeFifo(prefs());
    // No one writes to the FIFO, so a plain open for reading would hang here until the alarm from
    // placeFifo ends the process.
    EXPECT_EQ(quVantaGetPreference("a"), nullptr);
    quVantaSetPreference("a", "1");  // replaces the FIFO with a file
    EXPECT_EQ(readFile(prefs()), "a=1\n");
}

// A folder that several users' tools share: one user's preferences file,
// which another user may not read, reads as none for that user; a change of
// theirs must then fail and leave the file, not replace it by their one line.
TEST_F(PreferencesTest, APreferencesFileThatCannotBeReadIsNeverReplaced) {
    writeFile(prefs(), "a=1\nb=2\n");
    ASSERT_EQ(chmod(prefs().c_str(), 0), 0);
    ASSERT_EQ(chmod(stateDir_.c_str(), 0777), 0);
    const std::string path = prefs().string();
    if (!runUnprivileged(root_, [&] {
            EXPECT_EQ(quVantaGetPreference("a"), nullptr);
            testing::internal::CaptureStderr();
            quVantaSetPreference("mine", "1");
            EXPECT_EQ(testing::internal::GetCapturedStderr(), path + ": Permission denied\n");
            testing::internal::CaptureStderr();
            quVantaDeletePreference("a");
            testing::internal::GetCapturedStderr();
        }))
        GTEST_SKIP() << "cannot run as an unprivileged user here";
    ASSERT_EQ(chmod(prefs().c_str(), 0600), 0);
    EXPECT_EQ(readFile(prefs()), "a=1\nb=2\n");
}

TEST_F(PreferencesTest, MissingFileReadsAsNoPreferences) {
    EXPECT_EQ(quVantaGetPreference("a"), nullptr);
    // A folder in the file's place cannot be replaced: the change stays in
    // memory and the failure names the path.
    std::filesystem::create_directories(prefs() / "x");
    testing::internal::CaptureStderr();
    quVantaSetPreference("a", "1");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(prefs().string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(prefs()));
}

}  // namespace
}  // namespace vanta_test
