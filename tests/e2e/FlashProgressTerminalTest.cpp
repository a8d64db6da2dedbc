// flash_programmer_korvel uploading with its standard output on a
// pseudo-terminal: the bar redraws in place and ends at 100 % with the job.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ScratchDir.h"
#include "support/SimDevice.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct TerminalRun {
    int exitStatus = -1;
    std::string out;
};

// Runs the program with a raw pseudo-terminal as its terminal and standard
// streams, `columns` wide (0: a terminal that does not say); killed when it
// has not ended after two minutes.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const fs::path& root, unsigned short columns = 0) {
    struct termios raw {};
    cfmakeraw(&raw);
    // The window size is set (TIOCSWINSZ) on the new terminal before the
    // program starts.
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0) return {};
    if (pid == 0) {
        setenv("QLON_SIM_DIR", (root / "sim").c_str(), 1);
        setenv("QU_VANTA_LOCK_DIR", (root / "locks").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        unsetenv("USERPROFILE");
        std::vector<char*> argv{const_cast<char*>(FLASH_PROGRAMMER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FLASH_PROGRAMMER, argv.data());
        _exit(127);
    }
    TerminalRun run;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        const int ready = poll(&p, 1, 120000);
        if (ready == 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            break;  // EIO: the program has closed the terminal
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(FlashProgrammerOnATerminal, TheBarRedrawsInPlaceAndEndsAtOneHundred) {
    char pattern[] = "/tmp/korvel_tty_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    for (const char* sub : {"sim", "locks", "home"}) fs::create_directory(root / sub);
    ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, (root / "sim").string(), SimAdapter{}), "");
    std::vector<uint8_t> program(0x900);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 5 + 1);
    std::ofstream(root / "p.hex") << IntelHex(0, program);

    const TerminalRun run = RunOnTerminal({"-sn", "SIM0001", "-upload", (root / "p.hex").string()}, root);
    fs::remove_all(root);
    ASSERT_EQ(run.exitStatus, 0) << run.out;

    const std::string start = "Flashing " + (root / "p.hex").string() + "  [";
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    // One line feed, at the very end; every redraw goes back to the line's start.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    const std::string last = "]  100 out of 100, 100% \x1b[K\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last) << run.out;
    size_t redraws = 0;
    for (size_t at = run.out.find('\r'); at != std::string::npos; at = run.out.find('\r', at + 1)) {
        EXPECT_EQ(run.out.compare(at + 1, start.size(), start), 0) << "a redraw at " << at;
        ++redraws;
    }
    EXPECT_GE(redraws, 2u);
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
}

TEST(FlashProgrammerOnATerminal, OnEightyColumnsEveryRedrawFitsOneRow) {
    const ScratchDir scratch("korvel_tty_");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path& root = scratch.path();
    for (const char* sub : {"sim", "locks", "home"}) fs::create_directory(root / sub);
    const fs::path folder = root / "a-firmware-folder-with-a-long-name" / "release-build-output";
    fs::create_directories(folder);
    ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, (root / "sim").string(), SimAdapter{}), "");
    std::vector<uint8_t> program(0x900);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 3 + 2);
    std::ofstream(folder / "p.hex") << IntelHex(0, program);

    const TerminalRun run = RunOnTerminal({"-sn", "SIM0001", "-upload", (folder / "p.hex").string()}, root, 80);
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    // Each redraw: from its "\r" to the erase of the line's rest.
    std::vector<std::string> redraws;
    const std::string clear = "\x1b[K";
    for (size_t start = 0; start < run.out.size();) {
        const size_t end = run.out.find(clear, start);
        ASSERT_NE(end, std::string::npos) << run.out.substr(start);
        redraws.push_back(run.out.substr(start, end - start));
        start = end + clear.size();
        if (start < run.out.size() && (run.out[start] == '\r' || run.out[start] == '\n')) ++start;
    }
    ASSERT_GE(redraws.size(), 3u);
    for (const std::string& line : redraws) {
        EXPECT_LE(line.size(), 79u) << "wraps onto a second row: " << line;
        EXPECT_EQ(line.rfind("Flashing ...", 0), 0u) << line;
        EXPECT_NE(line.find("/p.hex  ["), std::string::npos) << "the file keeps its name: " << line;
    }
    const std::string& last = redraws.back();
    const std::string counts = "]  100 out of 100, 100% ";
    ASSERT_GE(last.size(), counts.size());
    EXPECT_EQ(last.substr(last.size() - counts.size()), counts);
    EXPECT_EQ(last.find('>'), std::string::npos) << "the bar is full at the end";
}

}  // namespace
}  // namespace e2e
