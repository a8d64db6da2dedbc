/*
 * Runs one program on s51 as a separate batch process and turns its printed text into an S51State.
 * RunS51 writes a command script into a fresh temporary folder, spawns s51 with that script as
 * standard input and a file as its output, and polls until it exits or the time limit passes. Only
 * after a clean exit is the output handed to Parse, which relies on the order in which Commands
 * asks for the PC and the three dumps. A state comes back only if every step succeeded; otherwise
 * `error` says which one did not.
 */
#include "S51Runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace qlontest {

namespace {

namespace fs = std::filesystem;

std::string Hex(unsigned v)
{
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

// A breakpoint takes precedence over an instruction count. With neither, or with `passes` 0,
// nothing is executed and the dumps show the state after loading.
std::string Commands(const S51Stop& stop)
{
    // A stack that wraps is legal code; s51 would stop on it as an error.
    std::string c = "set error stack off\nset error stack_overflow off\n";
    // Zeroed before anything runs, so bytes the program never writes read back as 0.
    c += "fill iram 0 0xff 0\nfill xram 0 0xffff 0\n";
    if (stop.breakpoint) {
        c += "break " + Hex(*stop.breakpoint) + "\n";
        // Three passes give run, pc 0, run, pc 0, run. Only the PC goes back between passes;
        // memory and SFRs keep what the previous pass left.
        for (unsigned pass = 0; pass < stop.passes; ++pass) c += pass == 0 ? "run\n" : "pc 0\nrun\n";
    }
    else if (stop.instructions > 0)
        c += "step " + std::to_string(stop.instructions) + "\n";
    // The dumps come as Intel hex, one block each, in this order.
    c += "pc\ndump /i iram 0 0xff\ndump /i sfr 0x80 0xff\ndump /i xram 0 0xff\nquit\n";
    return c;
}

// Reads the three hex blocks into `state`; the PC is the address that
// starts the last disassembly line before them (the `pc` command's answer).
bool Parse(const std::string& output, S51State& state, std::string* error)
{
    std::istringstream in(output);
    std::array<uint8_t, 256>* blocks[] = {&state.iram, &state.sfr, &state.xram};
    size_t block = 0;
    std::optional<unsigned> pc;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(':', 0) == 0) {
            // Records after the third block's end record have no array to go to, so they are
            // skipped.
            if (block >= std::size(blocks)) continue;
            // Eleven characters are a record without data: colon, two for the count, four for the
            // address, two for the type and two for the checksum.
            if (line.size() < 11) {
                *error = "short hex record: " + line;
                return false;
            }
            const unsigned count = std::stoul(line.substr(1, 2), nullptr, 16);
            const unsigned address = std::stoul(line.substr(3, 4), nullptr, 16);
            const unsigned type = std::stoul(line.substr(7, 2), nullptr, 16);
            // An end record closes the current dump, and the next record belongs to the next
            // array.
            if (type == 1) {
                ++block;
                continue;
            }
            // Each data byte adds two characters, so a count of 16 needs 43. The address check
            // keeps the write below inside the 256-byte array: address 0xF0 with count 16 just
            // fits.
            if (type != 0 || line.size() < 11 + 2 * count || address + count > 256) {
                *error = "unexpected hex record: " + line;
                return false;
            }
            for (unsigned i = 0; i < count; ++i)
                (*blocks[block])[address + i] = static_cast<uint8_t>(std::stoul(line.substr(9 + 2 * i, 2), nullptr, 16));
        } else if (block == 0 && line.rfind("0x", 0) == 0) {
            // Overwritten by each such line until the first block closes, so the last one wins
            // over lines printed earlier by the run itself.
            pc = std::stoul(line.substr(2, line.find(' ') - 2), nullptr, 16);
        }
    }
    if (block != std::size(blocks) || !pc) {
        *error = "s51 printed no complete state:\n" + output;
        return false;
    }
    state.pc = static_cast<uint16_t>(*pc);
    return true;
}

}  // namespace

std::optional<S51State> RunS51(const std::string& hexPath, const S51Stop& stop, std::string* error, int timeoutSeconds)
{
    std::string pattern = (fs::temp_directory_path() / "qlon-s51-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        *error = std::string("mkdtemp: ") + std::strerror(errno);
        return std::nullopt;
    }
    const fs::path dir = pattern;
    const fs::path commands = dir / "commands.txt", output = dir / "output.txt";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before s51 opens it.
    std::ofstream(commands) << Commands(stop);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, commands.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the open of descriptor 1, so that error messages land in the same output file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = QLON_S51_PROGRAM;
    std::string hex = hexPath;
    std::vector<char*> argv = {program.data(), const_cast<char*>("-t"), const_cast<char*>("8052"),
                               const_cast<char*>("-b"), const_cast<char*>("-q"), hex.data(), nullptr};

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Returns the error number itself instead of setting errno, which is why the message below
    // uses `rc`.
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::optional<S51State> result;
    if (rc != 0) {
        *error = "cannot start " + program + ": " + std::strerror(rc);
    } else {
        int status = 0;
        bool timedOut = false;
        rusage usage{};
        // Zero means the child is still running. The call that reaps it also fills in its exit
        // status and CPU usage.
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(timeoutSeconds)) {
                kill(pid, SIGKILL);
                // Waits for the killed process, so that no zombie is left and the output file has
                // no writer any more.
                wait4(pid, &status, 0, &usage);
                timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        S51State state;
        if (timedOut)
            *error = "s51 did not stop within " + std::to_string(timeoutSeconds) + " s";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            *error = "s51 failed:\n" + text;
        else {
            // std::stoul throws on text that is not hexadecimal; that becomes an ordinary error
            // here, and the cleanup below still runs.
            try {
                if (Parse(text, state, error)) {
                    state.seconds = elapsed.count();
                    state.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
                    result = state;
                }
            } catch (const std::exception&) {
                *error = "s51 printed something unreadable:\n" + text;
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}

}  // namespace qlontest
