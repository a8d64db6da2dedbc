// Memory.get round trips through the whole agent (TCP loopback, channel,
// dispatch, Memory service, bridge) against the in-memory test target, so
// the framework's own cost per request and per byte is known. The
// "adapter_links" counter is the throughput as a multiple of one adapter
// link's 64 KB/s (shown as a rate): far above 1 means the framework is not
// what limits a debugger.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "AgentProcess.h"
#include "TcfTestClient.h"

namespace {
constexpr double kAdapterLinkBytesPerSecond = 64.0 * 1024;

// One agent with one connected test target for the whole run.
struct Session {
  AgentProcess agent;
  std::unique_ptr<TcfTestClient> client;
  std::string memory;
  bool ok = false;

  Session() {
    if (!agent.Start()) return;
    client = std::make_unique<TcfTestClient>(agent.Port());
    if (!client->Connected() || !client->Next()) return;
    client->SendHello({"Locator"});
    std::string token = client->Command("DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1"})"});
    std::optional<TcfMessage> r = client->Reply(token);
    if (!r || r->Field(2) != "" || r->Field(3).size() < 3) return;
    memory = r->Field(3).substr(0, r->Field(3).size() - 1) + ".m.code\"";
    ok = true;
  }
  ~Session() {
    client.reset();
    agent.Stop();
  }
};

Session& Shared() {
  static Session session;
  return session;
}

void BM_MemoryGet(benchmark::State& state) {
  Session& s = Shared();
  if (!s.ok) {
    state.SkipWithError("the test agent did not start or connect");
    return;
  }
  const std::string size = std::to_string(state.range(0));
  for (auto _ : state) {
    std::string token = s.client->Command("Memory", "get", {s.memory, "0", "1", size, "0"});
    std::optional<TcfMessage> r = s.client->Reply(token);
    if (!r || r->Field(3) != "") {
      state.SkipWithError("Memory.get failed");
      return;
    }
    s.client->Events().clear();
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["adapter_links"] =
      benchmark::Counter(bytes / kAdapterLinkBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemoryGet)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
