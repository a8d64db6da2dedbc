// The touch-sense stream service as a plug-in module: quagent_8051, told to
// load it, serves a client's stream on the adapter connection its 8051
// bridge opened, next to its own services.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Agent8051Support.h"

namespace {
using agent8051::FromBase64;
using agent8051::ParseJson;

class StreamServicePlugin : public agent8051::AgentTest {
 protected:
  std::vector<std::string> AgentArguments() const override { return {"-plugin", TCXSTREAM_PLUGIN}; }
};

TEST_F(StreamServicePlugin, TheDebugAgentStartsReadsAndStopsAStream) {
  TcfTestClient hello(m_agent.Port());
  std::optional<TcfMessage> first = hello.Next();
  ASSERT_TRUE(first && first->Field(2) == "Hello");
  std::vector<std::string> services;
  for (const Json::Value& name : ParseJson(first->Field(3))) services.push_back(name.asString());
  auto offers = [&](const std::string& s) { return std::find(services.begin(), services.end(), s) != services.end(); };
  EXPECT_TRUE(offers("TCXStreamService")) << first->Field(3);
  EXPECT_TRUE(offers("DebugAdapter")) << "the agent's own services stay";
  EXPECT_FALSE(offers("Serial")) << "the module brings the stream service alone";

  auto c = Open();
  const std::string dev = Connect(*c, "Q8051-F12");
  const uint32_t pc = PC(*c, dev);
  TcfMessage started = Call(*c, "TCXStreamService", "startStreaming", {"1"});
  ASSERT_EQ(started.fields.size(), 3u);
  EXPECT_EQ(started.Field(2), "");

  size_t at = 0;
  for (unsigned n : {10u, 64u, 33u}) {
    TcfMessage r = Call(*c, "TCXStreamService", "readStream", {std::to_string(n)});
    ASSERT_EQ(r.fields.size(), 4u) << r.Field(2);
    std::vector<uint8_t> expected(n);
    for (unsigned i = 0; i < n; ++i) expected[i] = static_cast<uint8_t>(at + i);
    EXPECT_EQ(FromBase64(ParseJson(r.Field(2)).asString()), expected) << "read of " << n << " at " << at;
    at += n;
  }
  TcfMessage stopped = Call(*c, "TCXStreamService", "stopStreaming");
  EXPECT_EQ(stopped.Field(2), "");
  EXPECT_EQ(PC(*c, dev), pc) << "the debug connection goes on";
}

}  // namespace
