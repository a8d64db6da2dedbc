// Progress lines on a terminal: a child process writes a job to a
// pseudo-terminal (raw, so the bytes arrive as written) and the parent reads
// them all.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "vanta.h"

namespace {

// What `job` writes to standard output when that is a terminal.
// `columns` 0 leaves the terminal's size unset, as some terminals do.
std::string terminalOutputOf(const std::function<void()>& job, unsigned short columns = 0) {
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << errno;
        return "";
    }
    if (pid == 0) {
        job();
        std::fflush(stdout);
        _exit(isatty(STDOUT_FILENO) ? 0 : 3);
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed its side
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not see a terminal";
    return out;
}

std::string bar(int equals, bool arrow, int cells = 80) {
    std::string text(equals, '=');
    if (arrow) text += '>';
    return text + std::string(cells - text.size(), ' ');
}

TEST(ProgressOnATerminal, RedrawsInPlaceAndEndsTheLineWithTheJob) {
    const std::string out = terminalOutputOf([] {
        quVantaProgressStart("Flashing b.hex", 4);
        quVantaProgress(2);
        quVantaProgressTask("verify");
        quVantaProgress(2);
        quVantaProgressDone();
        quVantaLogInfo("korvelflash", "after");
    });
    const std::string start = "Flashing b.hex  [";
    const std::string clear = "\x1b[K";
    EXPECT_EQ(out, start + bar(0, true) + "]  0 out of 4, 0% " + clear +
                       "\r" + start + bar(40, true) + "]  2 out of 4, 50% " + clear +
                       "\r" + start + bar(40, true) + "]  2 out of 4, 50% verify" + clear +
                       "\r" + start + bar(80, false) + "]  4 out of 4, 100% verify" + clear +
                       "\r" + start + bar(80, false) + "]  4 out of 4, 100% verify" + clear + "\n" +
                       "korvelflash [INFO: after]\n");
}

TEST(ProgressOnATerminal, AnUnknownTotalAlsoStaysOnOneLineAndAJoblessDoneWritesNothing) {
    const std::string out = terminalOutputOf([] {
        quVantaProgressDone();  // no job: nothing, not even a line feed
        quVantaProgressStart("Scanning", -1);
        quVantaProgress(1);
        quVantaProgressDone();
    });
    const std::string clear = "\x1b[K";
    EXPECT_EQ(out, "Scanning  [O         ]   0 steps done." + clear + "\rScanning  [ O        ]   1 steps done." + clear +
                       "\rScanning  [ O        ]   1 steps done." + clear + "\n");
}

// The lines of a terminal's output: its redraws, each without the "\r"
// that starts it and the erase that ends it.
std::vector<std::string> redraws(const std::string& out) {
    std::vector<std::string> lines;
    std::string text = out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\r', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const std::string clear = "\x1b[K";
        if (line.size() >= clear.size() && line.compare(line.size() - clear.size(), clear.size(), clear) == 0)
            line.resize(line.size() - clear.size());
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

const char* const kLongJob = "Flashing /a/very/long/folder/name/for/the/firmware/p.hex";

void longJob() {
    quVantaProgressStart(kLongJob, 100);
    quVantaProgress(50);
    quVantaProgress(50);
    quVantaProgressDone();
}

TEST(ProgressOnATerminal, TheLineFitsTheTerminalWidthNameFirstThenBar) {
    // At 80 columns the path gives way to "...", then the bar shrinks, so
    // that the counts keep their place and the line stays within 79 columns.
    const std::vector<std::string> lines = redraws(terminalOutputOf(longJob, 80));
    const std::string start = "Flashing ...rmware/p.hex  [";
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], start + bar(0, true, 28) + "]  0 out of 100, 0% ");
    EXPECT_EQ(lines[1], start + bar(14, true, 28) + "]  50 out of 100, 50% ");
    EXPECT_EQ(lines[2], start + bar(28, false, 28) + "]  100 out of 100, 100% ");
    EXPECT_EQ(lines[3], lines[2]);
    EXPECT_EQ(lines[2].size(), 79u);

    const struct {
        unsigned short columns;
        const char* last;  // the job's last line
    } cases[] = {
        // Wide enough: the Part's line as it stands.
        {200, nullptr},
        // The name at its shortest, the bar at its fewest cells, the rest cut.
        {50, "Flashing ...rmware/p.hex  [==========]  100 out o"},
        {12, "Flashing .."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        const std::vector<std::string> wide = redraws(terminalOutputOf(longJob, c.columns));
        ASSERT_EQ(wide.size(), 4u);
        for (const std::string& line : wide) EXPECT_LE(line.size(), c.columns - 1u) << line;
        if (c.last == nullptr)
            EXPECT_EQ(wide[2], std::string(kLongJob) + "  [" + bar(80, false) + "]  100 out of 100, 100% ");
        else
            EXPECT_EQ(wide[2], c.last);
    }
}

TEST(ProgressOnATerminal, AnUnknownTotalIsFittedToo) {
    const std::vector<std::string> lines = redraws(terminalOutputOf(
        [] {
            quVantaProgressStart(kLongJob, -1);
            quVantaProgress(1);
            quVantaProgressDone();
        },
        40));
    ASSERT_EQ(lines.size(), 3u);
    // The bouncing bar keeps its cells: the name gives way alone.
    EXPECT_EQ(lines[1], ".../p.hex  [ O        ]   1 steps done.");
}

}  // namespace
