// Trace files: name, time-stamped lines and hex dumps.
#include <regex>
#include <string>

#include "VantaTest.h"

namespace vanta_test {
namespace {

// Checks the trace functions by the file they leave in the state directory and by what they print.
// A start opens a file named after the trace and the process id, log and dump calls add to it
// until the end call, and calls outside that span leave no text. The fixture reads the file back
// with its timestamps masked, so whole texts can be compared. The later tests use names and paths
// that cannot be opened and expect an error line on standard output.
class TraceTest : public VantaTest {
protected:
    std::string traceText(const std::string& name) {
        return readFile(statePath(name + "_" + std::to_string(getpid()) + ".trace"));
    }
    // The trace with each leading timestamp replaced by "T".
    std::string withoutTimes(const std::string& name) {
        // With multiline, ^ matches after each line feed too. The fraction has one to six digits
        // because microseconds are not padded; dump rows carry no stamp and stay as they are.
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,6}: )",
                                      std::regex::multiline);
        return std::regex_replace(traceText(name), stamp, "T: ");
    }
};

TEST_F(TraceTest, LinesBetweenStartAndEnd) {
    quVantaTraceLog("before start", 0);
    quVantaTraceStart("flash");
    quVantaTraceLog("x", 0);
    quVantaTraceLog("failed", 5);
    quVantaTraceEnd();
    quVantaTraceLog("after end", 0);
    quVantaTrace("after", 1, reinterpret_cast<const unsigned char*>("ab"), 2);
    EXPECT_EQ(withoutTimes("flash"), "T: Trace start.\nT: x\nT: failed, code=5\nT: Trace end.\n");

    quVantaTraceStart("flash");  // appends
    quVantaTraceEnd();
    EXPECT_EQ(withoutTimes("flash"),
              "T: Trace start.\nT: x\nT: failed, code=5\nT: Trace end.\nT: Trace start.\nT: Trace end.\n");
}

TEST_F(TraceTest, HexDumpRowsOfSixteenWithText) {
    unsigned char data[20];
    // Bytes 0 to 15 become A to P and bytes 16 to 19 become 0 to 3, so the first row shows letters
    // and the second only dots.
    for (int i = 0; i < 20; ++i) data[i] = static_cast<unsigned char>(i < 16 ? 'A' + i : i - 16);
    quVantaTraceStart("dump");
    quVantaTrace("frame", 3, data, 20);
    quVantaTrace("empty", 0, data, 0);
    quVantaTrace("none", 1, nullptr, 8);
    quVantaTraceEnd();
    // The second row holds 4 of 16 bytes; the 12 missing ones take 3 columns each, and these 36
    // spaces keep the text column aligned. The null pointer is dumped as length 0 despite the 8
    // passed.
    EXPECT_EQ(withoutTimes("dump"),
              "T: Trace start.\n"
              "T: frame[3]\n[length=20]\n"
              "  0000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
              "  0010  00 01 02 03" + std::string(36, ' ') + "  ....\n"
              "T: empty[0]\n[length=0]\n"
              "T: none[1]\n[length=0]\n"
              "T: Trace end.\n");
}

TEST_F(TraceTest, NamesThatLeaveTheStateDirectoryAreRefused) {
    for (const char* name : {"../escape", "a/b", "..", "", "bad\nname"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        testing::internal::CaptureStdout();
        quVantaTraceStart(name);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("trace [SYSERROR: ") + strerror(EINVAL) + "]\n");
        quVantaTraceLog("lost", 0);
    }
    // This is where ../escape would have landed, one level above the state directory.
    EXPECT_FALSE(std::filesystem::exists(root_ / ("escape_" + std::to_string(getpid()) + ".trace")));
    EXPECT_TRUE(std::filesystem::is_empty(stateDir_));
}

TEST_F(TraceTest, AFifoInPlaceOfTheFileIsRefused) {
    placeFifo(statePath("fifo_" + std::to_string(getpid()) + ".trace"));
    testing::internal::CaptureStdout();
    quVantaTraceStart("fifo");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("trace [SYSERROR: ", 0), 0u);
}

TEST_F(TraceTest, ASymbolicLinkInPlaceOfTheFileIsNotFollowed) {
    // The link's target does not exist, so an open that followed the link and created the file
    // would make it appear, which the last check rules out.
    std::filesystem::create_symlink(root_ / "elsewhere",
                                    statePath("link_" + std::to_string(getpid()) + ".trace"));
    testing::internal::CaptureStdout();
    quVantaTraceStart("link");
    quVantaTraceLog("x", 0);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("trace [SYSERROR: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere"));
}

TEST_F(TraceTest, UnopenableFileReportsOnceAndStaysOff) {
    std::filesystem::create_directory(statePath("busy_" + std::to_string(getpid()) + ".trace"));
    testing::internal::CaptureStdout();
    quVantaTraceStart("busy");
    quVantaTraceLog("x", 0);
    quVantaTraceEnd();
    fflush(stdout);
    // The whole output is compared, so a second message from the log or end call would fail the
    // test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("trace [SYSERROR: ") + strerror(EISDIR) + "]\n");
}

}  // namespace
}  // namespace vanta_test
