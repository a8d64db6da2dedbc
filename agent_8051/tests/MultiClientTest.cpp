// Both 8051 agents with many clients at once on one simulated adapter: every
// command is answered, each client's memory holds what it wrote, and the
// agent stays sound (run under ThreadSanitizer by scripts/test).
#include <latch>
#include <thread>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

using MultiClientTest = BothAgentsTest;

// One client's rounds: connect, run, stop, write and read back its own XRAM
// range, and disconnect. Returns what went wrong, or nothing.
std::string ClientRounds(int port, int client, int rounds, std::latch& start) {
  TcfTestClient c(port);
  if (!c.Connected()) return "no connection";
  std::optional<TcfMessage> hello = c.Next();
  if (!hello || hello->Field(2) != "Hello") return "no Hello";
  c.SendHello({"Locator"});
  auto call = [&](const std::string& service, const std::string& name,
                  const std::vector<std::string>& args) -> std::optional<TcfMessage> {
    std::optional<TcfMessage> r = c.Reply(c.Command(service, name, args), 60000);
    c.Events().clear();
    return r;
  };
  start.arrive_and_wait();
  const std::string props = R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"SIM0001"})";
  const uint32_t at = static_cast<uint32_t>(client) * 16;
  for (int round = 0; round < rounds; ++round) {
    const std::string where = "client " + std::to_string(client) + " round " + std::to_string(round) + ": ";
    std::optional<TcfMessage> r = call("DebugAdapter", "connect", {props});
    if (!r) return where + "no reply to connect";
    if (!r->Field(2).empty()) return where + "connect failed: " + r->Field(2);
    const std::string id = ParseJson(r->Field(3)).asString();
    // Run and stop answer, whatever another client did to the target just before.
    if (!call("RunControl", "resume", {Quoted(id), "0", "1"})) return where + "no reply to resume";
    if (!call("RunControl", "suspend", {Quoted(id)})) return where + "no reply to suspend";
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(client * 16 + round + i);
    r = call("Memory", "set", {Quoted(id + ".m.X"), std::to_string(at), "1", "16", "0", Base64(bytes)});
    if (!r || !ParseJson(r->Field(2)).isNull()) return where + "Memory.set: " + (r ? r->Field(2) : "no reply");
    r = call("Memory", "get", {Quoted(id + ".m.X"), std::to_string(at), "1", "16", "0"});
    if (!r || FromBase64(ParseJson(r->Field(2)).asString()) != bytes) return where + "read back other bytes";
    if (!call("RunControl", "resume", {Quoted(id), "0", "1"})) return where + "no reply to resume";
    r = call("DebugAdapter", "disconnect", {Quoted(id)});
    if (!r || !r->Field(2).empty()) return where + "disconnect: " + (r ? r->Field(2) : "no reply");
  }
  return "";
}

TEST_P(MultiClientTest, TwentyClientsRacingOnOneAdapterAreEachServedInFull) {
  constexpr int kClients = 20;
  constexpr int kRounds = 3;
  std::latch start(kClients);
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] { failures[static_cast<size_t>(i)] = ClientRounds(m_agent.Port(), i, kRounds, start); });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");

  // Every connection went with its client's disconnect: the adapter is free
  // and a new client is served on it.
  auto c = Open();
  EXPECT_EQ(ParseJson(Call(*c, "RunControl", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
  const std::string id = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.X"), "0", "1", "16", "0"});
  std::vector<uint8_t> expected(16);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(kRounds - 1 + i);
  EXPECT_EQ(FromBase64(ParseJson(m.Field(2)).asString()), expected) << "client 0's last write";
}

INSTANTIATE_FOR_BOTH_AGENTS(MultiClientTest);

}  // namespace
}  // namespace agent8051
