// Instructions per second of the core against s51 on the same example
// program: both run it from reset to its `finished` breakpoint many times.
// The ratio counter is core instructions per second over s51's; s51's rate
// leaves out its start-up (a run of zero passes is timed and subtracted).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "Core8051.h"
#include "ExampleImage.h"
#include "FlatBus.h"
#include "QlonExamples.h"
#include "S51Runner.h"

namespace {

struct Program {
    const char* name;
    const char* hex;
    const char* bin;
    const char* map;
};
const Program kPrograms[] = {
    {"counter", qlonexamples::kCounterHex, qlonexamples::kCounterBin, qlonexamples::kCounterMap},
    {"sort", qlonexamples::kSortHex, qlonexamples::kSortBin, qlonexamples::kSortMap},
};
constexpr unsigned kS51Passes = 100;

// s51's seconds per pass, measured once per program.
double S51SecondsPerPass(const Program& p, uint16_t finished, std::string* error)
{
    qlontest::S51Stop stop;
    stop.breakpoint = finished;
    stop.passes = 0;
    const auto idle = qlontest::RunS51(p.hex, stop, error);
    stop.passes = kS51Passes;
    const auto busy = qlontest::RunS51(p.hex, stop, error, 600);
    if (!idle || !busy) return 0;
    return (busy->seconds - idle->seconds) / kS51Passes;
}

void CoreAgainstS51(benchmark::State& state)
{
    const Program& p = kPrograms[state.range(0)];
    state.SetLabel(p.name);
    auto bus = std::make_unique<qlontest::FlatBus>();
    std::string error;
    const auto finished = qlontest::MapSymbol(p.map, "_finished");
    if (!finished || !qlontest::LoadBinaryImage(p.bin, bus->code, &error)) {
        state.SkipWithError(("cannot load the example: " + error).c_str());
        return;
    }
    qlonsim::Core8051 core(*bus);
    qlonsim::BreakpointSet bps;
    bps.Add(static_cast<uint16_t>(*finished));

    uint64_t instructions = 0;
    std::chrono::duration<double> spent{0};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        core.SetPc(0);
        const auto r = core.Run(100'000'000, bps);
        spent += std::chrono::steady_clock::now() - start;
        instructions += r.executed;
        benchmark::DoNotOptimize(core.Acc());
    }
    const double perPass = static_cast<double>(instructions) / static_cast<double>(state.iterations());
    const double coreRate = static_cast<double>(instructions) / spent.count();
    const double s51Seconds = S51SecondsPerPass(p, static_cast<uint16_t>(*finished), &error);
    if (s51Seconds <= 0) {
        state.SkipWithError(("s51 could not be timed: " + error).c_str());
        return;
    }
    const double s51Rate = perPass / s51Seconds;
    state.counters["instructions_per_pass"] = perPass;
    state.counters["core_ips"] = coreRate;
    state.counters["s51_ips"] = s51Rate;
    state.counters["core_over_s51"] = coreRate / s51Rate;
}

BENCHMARK(CoreAgainstS51)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
