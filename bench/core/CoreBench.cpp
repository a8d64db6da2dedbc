// The core against s51 on the same SDCC programs, as ratios of speed:
//  - in process: the core runs a program from PC 0 to its `finished`
//    breakpoint as many times as s51 does in its own process (counter and
//    sort; timer100 takes a timer interrupt every 100 cycles); s51's start-up
//    (a run of zero passes) is taken off its time;
//  - a whole process through the adapter library: core_library_run
//    (connect, download, the passes through libQLON8051.so) against the
//    whole s51 process doing the same passes, at two workloads (s51 spends
//    about 0.7 s and 2 s on the counter's): both start-ups count, so the
//    ratio grows with the work.
// Both sides are timed in CPU seconds (this thread; the child process), so
// the other work on a shared machine counts as little as it can; the rounds
// alternate between the two and each counter is the median over the rounds.
// The core must end each in-process round in s51's state (PC, RAM, SFRs,
// XRAM's first page), and the library run halt where s51 does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Core8051.h"
#include "ExampleImage.h"
#include "FlatBus.h"
#include "QlonExamples.h"
#include "S51Runner.h"

extern char** environ;

namespace {

struct Program {
    const char* name;
    const char* hex;
    const char* bin;
    const char* map;
    unsigned passes;  // s51 spends about a second on them
};
const Program kPrograms[] = {
    {"counter", qlonexamples::kCounterHex, qlonexamples::kCounterBin, qlonexamples::kCounterMap, 100},
    {"sort", qlonexamples::kSortHex, qlonexamples::kSortBin, qlonexamples::kSortMap, 100},
    {"timer100", qlonexamples::kTimer100Hex, qlonexamples::kTimer100Bin, qlonexamples::kTimer100Map, 8},
};
constexpr unsigned kRounds = 5;

// PCON, TCON, TMOD, TL0, TL1, TH0, TH1, P0-P3, SCON, IE, IP, T2CON, RCAP2, TL2, TH2.
constexpr uint8_t kPeripheralSfrs[] = {0x80, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x90, 0x98, 0xA0,
                                       0xA8, 0xB0, 0xB8, 0xC8, 0xCA, 0xCB, 0xCC, 0xCD};

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct CoreRun {
    std::unique_ptr<qlontest::FlatBus> bus = std::make_unique<qlontest::FlatBus>();
    qlonsim::Core8051 core{*bus};
    uint64_t instructions = 0;
    double cpuSeconds = 0;
};

// A fresh core (port latches high, as s51 starts) through `passes` runs to
// the breakpoint.
std::optional<CoreRun> RunCore(const Program& p, uint16_t finished, unsigned passes, std::string* error)
{
    CoreRun run;
    if (!qlontest::LoadBinaryImage(p.bin, run.bus->code, error)) return std::nullopt;
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) run.bus->sfr[port - 0x80] = 0xFF;
    qlonsim::BreakpointSet bps;
    bps.Add(finished);
    const double start = ThreadCpuSeconds();
    for (unsigned pass = 0; pass < passes; ++pass) {
        run.core.SetPc(0);
        const auto r = run.core.Run(1'000'000'000, bps);
        run.instructions += r.executed;
        if (r.reason != qlonsim::StopReason::Breakpoint) {
            *error = "the core did not reach finished";
            return std::nullopt;
        }
    }
    run.cpuSeconds = ThreadCpuSeconds() - start;
    benchmark::DoNotOptimize(run.core.Acc());
    return run;
}

std::string StateDifference(const CoreRun& run, const qlontest::S51State& s51)
{
    const auto& c = run.core;
    if (c.Pc() != s51.pc) return "PC";
    if (c.Acc() != s51.sfr[0xE0] || c.B() != s51.sfr[0xF0] || c.Psw() != s51.sfr[0xD0] || c.Sp() != s51.sfr[0x81] ||
        c.Dpl() != s51.sfr[0x82] || c.Dph() != s51.sfr[0x83])
        return "a core SFR";
    for (uint8_t sfr : kPeripheralSfrs)
        if (run.bus->sfr[sfr - 0x80] != s51.sfr[sfr]) return "SFR " + std::to_string(sfr);
    for (unsigned a = 0; a < 256; ++a) {
        if (c.Ram(static_cast<uint8_t>(a)) != s51.iram[a]) return "RAM " + std::to_string(a);
        if (run.bus->xram[a] != s51.xram[a]) return "XRAM " + std::to_string(a);
    }
    return "";
}

void CoreAgainstS51(benchmark::State& state)
{
    const Program& p = kPrograms[state.range(0)];
    state.SetLabel(p.name);
    const auto finished = qlontest::MapSymbol(p.map, "_finished");
    if (!finished) {
        state.SkipWithError("no _finished in the map");
        return;
    }
    std::vector<double> ratios, nanoseconds;
    uint64_t perPass = 0;
    for (auto _ : state) {
        for (unsigned round = 0; round < kRounds; ++round) {
            std::string error;
            qlontest::S51Stop stop;
            stop.breakpoint = static_cast<uint16_t>(*finished);
            stop.passes = 0;
            const auto idle = qlontest::RunS51(p.hex, stop, &error);
            const auto core = RunCore(p, static_cast<uint16_t>(*finished), p.passes, &error);
            stop.passes = p.passes;
            const auto busy = qlontest::RunS51(p.hex, stop, &error, 600);
            if (!idle || !busy || !core) {
                state.SkipWithError(error.c_str());
                return;
            }
            if (const std::string d = StateDifference(*core, *busy); !d.empty()) {
                state.SkipWithError(("the core's end state differs from s51's in " + d).c_str());
                return;
            }
            ratios.push_back((busy->cpuSeconds - idle->cpuSeconds) / core->cpuSeconds);
            nanoseconds.push_back(core->cpuSeconds * 1e9 / static_cast<double>(core->instructions));
            perPass = core->instructions / p.passes;
        }
    }
    state.counters["instructions_per_pass"] = static_cast<double>(perPass);
    state.counters["core_ns_per_instruction"] = Median(nanoseconds);
    state.counters["core_over_s51"] = Median(ratios);
}

struct ProcessRun {
    double cpuSeconds = 0, wallSeconds = 0;
    std::string output;
};

// `argv` as a child process with stdout to a file: its CPU time (user and
// system) and wall time, or nothing when it fails.
std::optional<ProcessRun> RunProcess(std::vector<std::string> args, std::string* error)
{
    char path[] = "/tmp/qlon-corebench-out-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        *error = "mkstemp";
        return std::nullopt;
    }
    ::close(fd);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, path, O_WRONLY | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    std::optional<ProcessRun> result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        ProcessRun run;
        run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        std::ifstream in(path);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            result = run;
        else
            *error = args[0] + " failed";
    } else {
        *error = "cannot start " + args[0];
    }
    posix_spawn_file_actions_destroy(&actions);
    std::remove(path);
    return result;
}

void LibraryProcessAgainstS51(benchmark::State& state)
{
    const Program& p = kPrograms[state.range(0)];
    const auto passes = static_cast<unsigned>(state.range(1));
    state.SetLabel(std::string(p.name) + " " + std::to_string(passes) + " passes");
    const auto finished = qlontest::MapSymbol(p.map, "_finished");
    if (!finished) {
        state.SkipWithError("no _finished in the map");
        return;
    }
    std::vector<double> cpuRatios, wallRatios;
    for (auto _ : state) {
        for (unsigned round = 0; round < kRounds; ++round) {
            std::string error;
            const auto ours = RunProcess(
                {QLON_CORE_LIBRARY_RUN, p.hex, std::to_string(*finished), std::to_string(passes)}, &error);
            qlontest::S51Stop stop;
            stop.breakpoint = static_cast<uint16_t>(*finished);
            stop.passes = passes;
            const auto s51 = qlontest::RunS51(p.hex, stop, &error, 600);
            if (!ours || !s51) {
                state.SkipWithError(error.c_str());
                return;
            }
            char pc[8];
            std::snprintf(pc, sizeof pc, "%04x\n", s51->pc);
            if (ours->output != pc) {
                state.SkipWithError(("the library run halted at " + ours->output + ", s51 at " + pc).c_str());
                return;
            }
            cpuRatios.push_back(s51->cpuSeconds / ours->cpuSeconds);
            wallRatios.push_back(s51->seconds / ours->wallSeconds);
        }
    }
    state.counters["process_over_s51"] = Median(cpuRatios);
    state.counters["process_over_s51_wall"] = Median(wallRatios);
}

BENCHMARK(CoreAgainstS51)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryProcessAgainstS51)->Args({0, 100})->Args({0, 300})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
