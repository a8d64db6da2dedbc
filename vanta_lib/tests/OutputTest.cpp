// Status, progress and report lines as they appear on standard output.
#include <regex>
#include <string>

#include "VantaTest.h"

namespace vanta_test {
namespace {

// Every test gets its own state directory and home.
using LogWinTest = VantaTest;
using ProgressTest = VantaTest;
using ReportTest = VantaTest;
using SafeStrlenTest = VantaTest;
using StatusLineTest = VantaTest;
using TimestampTest = VantaTest;

// Runs the body and returns what it printed. The flush pushes text still in the stdio buffer into
// the capture. GoogleTest allows one stdout capture at a time, so the body must not call this
// function again.
template <typename Body>
std::string stdoutOf(Body body) {
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST_F(StatusLineTest, EachLevelHasItsWord) {
    const struct {
        void (*log)(const char*, const char*);
        const char* expected;
    } cases[] = {
        {quVantaLogInfo, "korvelflash [INFO: T]\n"},
        {quVantaLogWarning, "korvelflash [WARNING: T]\n"},
        {quVantaLogError, "korvelflash [ERROR: T]\n"},
        {quVantaMessageBox, "korvelflash [MESSAGEBOX: T]\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(stdoutOf([&] { c.log("korvelflash", "T"); }), c.expected);
    EXPECT_EQ(stdoutOf([] { quVantaLogSystemError("trace", ENOENT); }),
              std::string("trace [SYSERROR: ") + strerror(ENOENT) + "]\n");
    EXPECT_EQ(stdoutOf([] { quVantaReportSuccess("tool"); }), "tool [STATUS: OK]\n");
}

// Builds the inside of a progress bar, padded with spaces to the full width: bar(40, true) is 40
// equals signs, the arrow and 39 spaces. Equals signs plus arrow must not exceed cells, or the
// unsigned subtraction wraps to a huge length.
std::string bar(int equals, bool arrow, int cells = 80) {
    std::string text(equals, '=');
    if (arrow) text += '>';
    return text + std::string(cells - text.size(), ' ');
}

TEST_F(ProgressTest, KnownTotalDrawsABarAndAPercentage) {
    const char* job = "Flashing a.hex";
    const std::string out = stdoutOf([&] {
        quVantaProgressStart(job, 100);
        quVantaProgress(50);
        quVantaProgressTask("verify");
        // The argument is a number of further steps, not a position: 50 + 50 reaches 100. Setting
        // the task redraws the line without moving on.
        quVantaProgress(50);
        quVantaProgressDone();
    });
    const std::string start = "Flashing a.hex  [";
    // One line per call. Every redraw starts with a carriage return, the first drawing does not,
    // and a full bar has no arrow.
    EXPECT_EQ(out, start + bar(0, true) + "]  0 out of 100, 0% \n" +
                       "\r" + start + bar(40, true) + "]  50 out of 100, 50% \n" +
                       "\r" + start + bar(40, true) + "]  50 out of 100, 50% verify\n" +
                       "\r" + start + bar(80, false) + "]  100 out of 100, 100% verify\n" +
                       "\r" + start + bar(80, false) + "]  100 out of 100, 100% verify\n");
}

TEST_F(ProgressTest, PercentagesTruncateAndStopAtOneHundred) {
    // The percentage is cut, 3 of 7 being 42.8 and shown as 42. The expected bar fits that cut
    // percentage rounded up to a whole cell: 42% of 80 is 33.6, giving 34, and 1% is 0.8, giving
    // 1. 99% is 79.2, giving 80, so no room is left for the arrow.
    const struct {
        int total, done;
        std::string tail;
        int equals;
        bool arrow;
    } cases[] = {
        {7, 3, "]  3 out of 7, 42% \n", 34, true},
        {100, 150, "]  150 out of 100, 100% \n", 80, false},
        {100, 99, "]  99 out of 100, 99% \n", 80, false},
        {100, 1, "]  1 out of 100, 1% \n", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const std::string out = stdoutOf([&] {
            quVantaProgressStart("J", c.total);
            quVantaProgress(c.done);
        });
        // Keeps only the last redraw, since the drawing made by the start call comes before it in
        // the output.
        const std::string last = out.substr(out.rfind('\r'));
        EXPECT_EQ(last, "\rJ  [" + bar(c.equals, c.arrow) + c.tail);
        quVantaProgressDone();
    }
}

TEST_F(ProgressTest, UnknownTotalBouncesAMarker) {
    const struct {
        int done;
        int cell;
    } cases[] = {{0, 0}, {9, 9}, {10, 8}, {12, 6}, {18, 0}, {27, 9}};
    // The marker runs over ten cells and back, repeating every 18 steps: 12 lies on the way back
    // at 18 - 12 = 6, and 27 is 18 + 9, so cell 9 again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.done);
        const std::string out = stdoutOf([&] {
            quVantaProgressStart("scan", -1);
            // For zero steps only the start call draws, so that line has no carriage return, which
            // the search below and the expected text both allow for.
            if (c.done != 0) quVantaProgress(c.done);
        });
        std::string cells(10, ' ');
        cells[c.cell] = 'O';
        const size_t lastStart = out.rfind('\r');
        const std::string last = out.substr(lastStart == std::string::npos ? 0 : lastStart);
        EXPECT_EQ(last, (c.done ? "\r" : "") + std::string("scan  [") + cells + "]   " +
                            std::to_string(c.done) + " steps done.\n");
        quVantaProgressDone();
    }
}

TEST_F(ProgressTest, NothingIsPrintedWithoutAJob) {
    EXPECT_EQ(stdoutOf([] {
                  quVantaProgress(5);
                  quVantaProgressTask("t");
                  quVantaProgressDone();
              }),
              "");
    // The job and task end with the job; the next one starts clean.
    quVantaProgressStart(nullptr, 2);
    // Must not show up in the next job's line, which is expected to end right after the
    // percentage. A null job name prints as empty text.
    quVantaProgressTask("old task");
    quVantaProgressDone();
    EXPECT_EQ(stdoutOf([] { quVantaProgressStart(nullptr, 2); }), "  [" + bar(0, true) + "]  0 out of 2, 0% \n");
    quVantaProgressDone();
}

TEST_F(TimestampTest, LocalTimeWithUnpaddedMicroseconds) {
    // Copied into a string at once, because later calls write to the same buffer.
    const std::string stamp = quVantaTimestamp();
    // The part after the dot is a plain count of microseconds: 42 prints as .42, not .000042, so
    // it cannot be read as a decimal fraction.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.(0|[1-9]\d{0,5}))")))
        << stamp;
    const time_t now = time(nullptr);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%d", localtime(&now));
    EXPECT_EQ(stamp.substr(0, 10), expected);
    EXPECT_EQ(quVantaTimestamp(), quVantaTimestamp()) << "one static buffer";
}

TEST_F(ReportTest, PrintsTokensThenBlocksInInsertionOrder) {
    QuVantaReport* report = quVantaReportStart();
    quVantaReportAddToken(report, "a", "%d", 1);
    quVantaReportAddToken(report, "b", "%s", "2");
    // The block is reached through its report, and the test frees only the report.
    QuVantaInfoBlock* device = quVantaReportCreateBlock(report, "Device %d", 0);
    quVantaBlockAddToken(device, "x", "%d", 4);
    quVantaBlockAddToken(device, "y", "%d", 5);
    EXPECT_EQ(stdoutOf([&] { quVantaReportPrint(report); }), "a=1\nb=2\nDevice 0 {\n  x=4\n  y=5\n}\n");
    quVantaReportFree(report);
}

TEST_F(ReportTest, IndexedKeysLongValuesAndSkippedTokens) {
    QuVantaReport* report = quVantaReportStart();
    const std::string value29(29, 'v');
    const std::string value300(300, 'w');
    quVantaReportAddToken(report, "short", "%s", value29.c_str());
    quVantaReportAddToken(report, "long", "%s-%d", value300.c_str(), 7);
    quVantaReportAddIndexedToken(report, "sector", 12345, "%x", 255);
    // Written as a subtraction because 2147483648 does not fit an int. It checks the longest index
    // text, 11 characters with the sign.
    quVantaReportAddIndexedToken(report, "s", -2147483647 - 1, "%s", "min");
    // A token with a null key or a null format is dropped without a line of its own, as the
    // expected output shows.
    quVantaReportAddToken(report, nullptr, "%s", "no key");
    quVantaReportAddToken(report, "nokey", nullptr);
    QuVantaInfoBlock* first = quVantaReportCreateBlock(report, "%s", "First");
    QuVantaInfoBlock* second = quVantaReportCreateBlock(report, "Second");
    // The second block is filled before the first, which shows that blocks print in the order they
    // were created, not in the order they got tokens.
    quVantaBlockAddIndexedToken(second, "page", 3, "%s", "ok");
    quVantaBlockAddToken(first, "k", "%s", "v");
    EXPECT_EQ(stdoutOf([&] { quVantaReportPrint(report); }),
              "short=" + value29 + "\nlong=" + value300 + "-7\nsector[12345]=ff\ns[-2147483648]=min\n" +
                  "First {\n  k=v\n}\nSecond {\n  page[3]=ok\n}\n");
    quVantaReportFree(report);
    quVantaReportFree(nullptr);
    quVantaReportPrint(nullptr);
}

TEST_F(SafeStrlenTest, BoundedByMaxMinusOne) {
    // The result is the smaller of the text length and max - 1: "abcdef" with 4 gives 3, with 100
    // gives 6. A max of 0 gives 0, not -1, and so does a null text.
    const struct {
        const char* text;
        int max;
        int length;
    } cases[] = {{"abcdef", 4, 3}, {"abcdef", 7, 6}, {"abcdef", 100, 6}, {"", 5, 0},
                 {"abc", 1, 0},    {"abc", 0, 0},    {nullptr, 5, 0}};
    for (const auto& c : cases) EXPECT_EQ(safe_strlen(c.text, c.max), c.length) << c.max;
}

TEST_F(LogWinTest, WritesTheTextToStandardError) {
    testing::internal::CaptureStderr();
    logWin("debug text\n");
    // Null prints nothing: the captured text is exactly the first message, with no prefix or extra
    // line end.
    logWin(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "debug text\n");
}

}  // namespace
}  // namespace vanta_test
