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

#include "vanta.h"

namespace {

// What `job` writes to standard output when that is a terminal.
std::string terminalOutputOf(const std::function<void()>& job) {
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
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

}  // namespace
