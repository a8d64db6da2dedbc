// Both agents as a debugger meets them: the agent runs as a process on a
// simulated adapter and this client speaks TCF over TCP. Every command of
// every service offered answers with all its result slots (on success, and
// given an unknown or stale ID), and binary data goes raw to a peer that
// offered ZeroCopy and as Base64 to the others. Built once per agent.
#include <set>
#include <span>

#include "Agent8051Support.h"
#include "ReplyShapes.h"

namespace agent8051 {
namespace {

using reply_shapes::kUnknownIdCases;
using reply_shapes::ShapeCase;
using reply_shapes::WithId;

// The agents' own services beyond the framework's, given an unknown ID.
const ShapeCase kAgentCases[] = {
    {"Streams", "read", {"$ID", "4"}, 4, 1},
    {"Streams", "write", {"$ID", "1", "\"AA==\""}, 1, 0},
    {"Streams", "eos", {"$ID"}, 1, 0},
    {"Streams", "connect", {"$ID"}, 1, 0},
    {"Streams", "disconnect", {"$ID"}, 1, 0},
    {"Streams", "unsubscribe", {"$ID"}, 1, 0},
    {"Serial", "openPort", {"$ID", "{}"}, 3, 0},
    {"Serial", "closePort", {"$ID"}, 1, 0},
};

// Failures that need no ID: the adapter library refuses (no connection).
const ShapeCase kUnconnectedCases[] = {
    {"TCXStreamService", "startStreaming", {"1"}, 1, 0},
    {"TCXStreamService", "readStream", {"4"}, 2, 1},
    {"TCXStreamService", "stopStreaming", {}, 1, 0},
};

class TcfClientTest : public AgentTest {
 protected:
  std::unique_ptr<TcfTestClient> OpenAs(bool zeroCopy) {
    auto c = std::make_unique<TcfTestClient>(m_agent.Port());
    EXPECT_TRUE(c->Connected());
    std::optional<TcfMessage> hello = c->Next();
    EXPECT_TRUE(hello && hello->Field(2) == "Hello");
    m_offered.clear();
    if (hello)
      for (const Json::Value& s : ParseJson(hello->Field(3))) m_offered.insert(s.asString());
    c->SendHello(zeroCopy ? std::vector<std::string>{"Locator", "ZeroCopy"} : std::vector<std::string>{"Locator"});
    return c;
  }

  // The reply has exactly `slots` result slots, an error object where the
  // error stands, and the channel goes on.
  void ExpectFailure(TcfTestClient& c, const ShapeCase& k, const std::vector<std::string>& args, const std::string& what) {
    TcfMessage r = Call(c, k.service, k.command, args);
    ASSERT_EQ(r.Kind(), 'R') << what;
    EXPECT_EQ(r.fields.size() - 2, k.slots) << what;
    Json::Value error = ParseJson(r.Field(2 + k.errorSlot));
    EXPECT_TRUE(error.isObject() && error["Code"].isInt()) << what << ": " << r.Field(2 + k.errorSlot);
    ASSERT_EQ(Call(c, "Locator", "sync").Kind(), 'R') << "the channel went after " << what;
  }

  void WalkFailures(TcfTestClient& c, const std::string& id) {
    for (const auto& table : {std::span<const ShapeCase>(kUnknownIdCases), std::span<const ShapeCase>(kAgentCases)})
      for (const ShapeCase& k : table) {
        if (!m_offered.count(k.service)) continue;
        ExpectFailure(c, k, WithId(k.args, id), std::string(k.service) + "." + k.command + " of " + id);
      }
  }

  // A successful command's reply: `slots` slots, no error where it stands.
  TcfMessage Succeeds(TcfTestClient& c, const std::string& service, const std::string& command,
                      const std::vector<std::string>& args, size_t slots, size_t errorSlot = 0) {
    TcfMessage r = Call(c, service, command, args);
    EXPECT_EQ(r.fields.size() - 2, slots) << service << "." << command;
    EXPECT_EQ(r.Field(2 + errorSlot), "") << service << "." << command << ": " << r.Field(2 + errorSlot);
    return r;
  }

  std::set<std::string> m_offered;  // the services in the agent's Hello
};

TEST_F(TcfClientTest, EveryOfferedServiceIsCoveredByTheShapeTable) {
  auto c = OpenAs(false);
  std::set<std::string> covered = {"Locator", "ZeroCopy"};
  for (const ShapeCase& k : kUnknownIdCases) covered.insert(k.service);
  for (const ShapeCase& k : kAgentCases) covered.insert(k.service);
  for (const ShapeCase& k : kUnconnectedCases) covered.insert(k.service);
  for (const std::string& s : m_offered) EXPECT_TRUE(covered.count(s)) << "no reply shapes checked for " << s;
  EXPECT_TRUE(m_offered.count("ZeroCopy"));
}

TEST_F(TcfClientTest, EveryCommandGivenAnUnknownIdAnswersWithAllItsSlots) {
  auto c = OpenAs(false);
  WalkFailures(*c, "no-such-id");
  for (const ShapeCase& k : kUnconnectedCases)
    if (m_offered.count(k.service)) ExpectFailure(*c, k, k.args, std::string(k.service) + "." + k.command);
}

// Commands a debugger sends on a connection, each answered with its slots;
// then the IDs it still holds after the disconnect.
TEST_F(TcfClientTest, ADebuggersSessionGetsEverySlotThenStaleIdsDoToo) {
  auto c = OpenAs(false);
  Succeeds(*c, "Locator", "sync", {}, 1);
  Succeeds(*c, "Locator", "getPeers", {}, 2);
  Succeeds(*c, "DebugAdapter", "getAdapters", {}, 2);
  const std::string dev = Connect(*c, "Q8051-F12");
  const std::string pc = Quoted(dev + ".KCORE_0.PC");
  const std::string xdata = Quoted(dev + ".m.X");
  Succeeds(*c, "DebugAdapter", "getConfigOptions", {Quoted(dev)}, 2);
  Succeeds(*c, "DebugAdapter", "getConfig", {Quoted(dev)}, 2);
  Succeeds(*c, "DebugAdapter", "setConfig", {Quoted(dev), "{}"}, 1);
  Succeeds(*c, "DeviceSupport", "getResetTypes", {Quoted(dev)}, 2);
  Json::Value ctx = ParseJson(Succeeds(*c, "RunControl", "getContext", {Quoted(dev)}, 2).Field(3));
  EXPECT_EQ(ctx["ProcessID"].asString(), dev + ".m.C") << "the memory a debugger reads code through";
  Succeeds(*c, "RunControl", "getChildren", {"null"}, 2);
  Succeeds(*c, "RunControl", "getState", {Quoted(dev)}, 5);
  Succeeds(*c, "RunControl", "suspend", {Quoted(dev)}, 1);
  Succeeds(*c, "Registers", "getChildren", {Quoted(dev)}, 2);
  Json::Value reg = ParseJson(Succeeds(*c, "Registers", "getContext", {pc}, 2).Field(3));
  EXPECT_EQ(reg["Readable"], Json::Value(true));
  EXPECT_EQ(reg["Writeable"], Json::Value(true));
  EXPECT_EQ(reg["Size"].asUInt(), 4u);
  EXPECT_EQ(ParseJson(Succeeds(*c, "Registers", "getChildren", {pc}, 2).Field(3)), Json::Value(Json::arrayValue));
  const std::string value = Succeeds(*c, "Registers", "get", {pc}, 2).Field(3);
  Succeeds(*c, "Registers", "set", {pc, value}, 1);
  const std::string values = Succeeds(*c, "Registers", "getm", {"[[" + pc + ",0,4]]"}, 2).Field(3);
  Succeeds(*c, "Registers", "setm", {"[[" + pc + ",0,4]]", values}, 1);
  Json::Value top = ParseJson(Succeeds(*c, "Memory", "getChildren", {"null"}, 2).Field(3));
  EXPECT_EQ(top.size(), 4u) << "the device's four memory spaces";
  Succeeds(*c, "Memory", "getContext", {xdata}, 2);
  Succeeds(*c, "Memory", "set", {xdata, "16", "1", "2", "0", "\"AQI=\""}, 2);
  Succeeds(*c, "Memory", "fill", {xdata, "16", "1", "4", "0", "[7]"}, 2);
  TcfMessage get = Succeeds(*c, "Memory", "get", {xdata, "16", "1", "4", "0"}, 3, 1);
  EXPECT_EQ(FromBase64(ParseJson(get.Field(2)).asString()), std::vector<uint8_t>(4, 7));
  const std::string bp = R"({"ID":"shape","Enabled":false,"Location":"256"})";
  Succeeds(*c, "Breakpoints", "add", {bp}, 1);
  Succeeds(*c, "Breakpoints", "getIDs", {}, 2);
  Succeeds(*c, "Breakpoints", "getProperties", {"\"shape\""}, 2);
  Succeeds(*c, "Breakpoints", "getStatus", {"\"shape\""}, 2);
  Succeeds(*c, "Breakpoints", "getCapabilities", {Quoted(dev)}, 2);
  Succeeds(*c, "Breakpoints", "enable", {R"(["shape"])"}, 1);
  Succeeds(*c, "Breakpoints", "disable", {R"(["shape"])"}, 1);
  Succeeds(*c, "Breakpoints", "change", {bp}, 1);
  Succeeds(*c, "Breakpoints", "remove", {R"(["shape"])"}, 1);
  Succeeds(*c, "Breakpoints", "set", {"[]"}, 1);
  Succeeds(*c, "ContextReset", "getCapabilities", {Quoted(dev)}, 2);
  Succeeds(*c, "ContextReset", "reset", {Quoted(dev), "\"default\"", R"({"Suspend":true})"}, 1);
  if (m_offered.count("TCXStreamService")) {
    Succeeds(*c, "TCXStreamService", "startStreaming", {"1"}, 1);
    Succeeds(*c, "TCXStreamService", "readStream", {"4"}, 2, 1);
    Succeeds(*c, "TCXStreamService", "stopStreaming", {}, 1);
  }
  if (m_offered.count("Streams")) {
    Succeeds(*c, "Streams", "subscribe", {"\"shapes\""}, 1);
    Succeeds(*c, "Streams", "unsubscribe", {"\"shapes\""}, 1);
  }
  Succeeds(*c, "RunControl", "resume", {Quoted(dev), "0", "1"}, 1);
  Succeeds(*c, "RunControl", "suspend", {Quoted(dev)}, 1);
  Succeeds(*c, "DebugAdapter", "disconnect", {Quoted(dev)}, 1);
  WalkFailures(*c, dev);
  WalkFailures(*c, dev + ".KCORE_0.PC");
}

// Memory data both ways, raw and as Base64, to a peer that offered ZeroCopy
// and to one that did not; every byte value goes through, zeros and the
// escape byte included.
TEST_F(TcfClientTest, ZeroCopyRoundTripsBothWays) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 7 + 3) & 0xFF);
  for (bool zeroCopy : {true, false}) {
    auto c = OpenAs(zeroCopy);
    const std::string dev = Connect(*c, "Q8051-F12");
    const std::string xdata = Quoted(dev + ".m.X");
    for (bool rawWrite : {true, false}) {
      const std::string what = std::string(zeroCopy ? "ZeroCopy peer" : "Base64 peer") + (rawWrite ? ", raw write" : ", Base64 write");
      std::string data = rawWrite ? TcfTestClient::RawWire(bytes)
                                  : Base64(std::vector<uint8_t>(bytes.begin(), bytes.end()));
      std::optional<TcfMessage> set =
          c->Reply(c->CommandWire("Memory", "set", {xdata, "64", "1", "300", "0", data}), 15000);
      ASSERT_TRUE(set) << what;
      EXPECT_EQ(set->Field(2), "") << what;
      TcfMessage get = Call(*c, "Memory", "get", {xdata, "64", "1", "300", "0"});
      ASSERT_EQ(get.fields.size(), 5u) << what;
      EXPECT_EQ(get.Field(3), "") << what;
      std::optional<std::string> raw = TcfTestClient::RawData(get.Field(2));
      EXPECT_EQ(raw.has_value(), zeroCopy) << what << ": " << get.Field(2).substr(0, 16);
      std::vector<uint8_t> back = raw ? std::vector<uint8_t>(raw->begin(), raw->end())
                                      : FromBase64(ParseJson(get.Field(2)).asString());
      EXPECT_EQ(std::string(back.begin(), back.end()), bytes) << what;
      // Clear the range so the next round proves its own write.
      ASSERT_EQ(Call(*c, "Memory", "fill", {xdata, "64", "1", "300", "0", "[0]"}).Field(2), "");
    }
    ASSERT_EQ(Call(*c, "DebugAdapter", "disconnect", {Quoted(dev)}).Field(2), "");
  }
}

}  // namespace
}  // namespace agent8051
