// The plug-in entry pair: what it registers in another agent, and that the
// program exports it under its plain names.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Protocol.h"
#include "agent_framework/TCFService.h"

// Both functions are declared with C linkage, so the linker looks for the same unmangled names
// that the export test searches for.
extern "C" Version GetPluginAPIVersion();
extern "C" void RegisterPlugin(AgentPluginIntf* context);

namespace {

TEST(StreamerPlugin, VersionIsThreeZeroZero) {
  const Version v = GetPluginAPIVersion();
  // The major number sits in the top byte: 0x03000000 >> 24 is 3.
  EXPECT_EQ(v.GetValue(), 0x03000000u);
  EXPECT_EQ(v.GetMajor(), 3u);
}

TEST(StreamerPlugin, RegistersTheStreamServiceAlone) {
  Protocol proto;
  AgentPluginIntf intf(&proto);
  RegisterPlugin(&intf);
  ASSERT_EQ(intf.GetServices().size(), 1u);
  EXPECT_STREQ(intf.GetServices()[0]->GetName(), "TCXStreamService");
  for (const char* command : {"startStreaming", "stopStreaming", "readStream"})
    EXPECT_TRUE(proto.HasCommand("TCXStreamService", command)) << command;
  // The program itself offers these, but the plug-in must not bring them into a host agent.
  for (const char* service : {"Serial", "Streams", "DebugAdapter"})
    EXPECT_EQ(intf.FindService(service), nullptr) << service;
  EXPECT_TRUE(intf.GetServiceExtensions("DebugAdapter").empty());
}

TEST(StreamerPlugin, TheProgramExportsThePairUnderPlainNames) {
  // nm lists the defined dynamic symbols; the quotes keep a path with spaces in one piece.
  const std::string command = std::string("nm -D --defined-only '") + TCXSTREAMER + "'";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string symbols;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) symbols.append(buf.data(), n);
  // A failed nm stops the test here instead of showing up as a missing symbol.
  ASSERT_EQ(pclose(p), 0);
  // The type letter before and the newline after make the whole name match, so a mangled or longer
  // name does not count.
  for (const char* name : {" T GetPluginAPIVersion\n", " T RegisterPlugin\n"})
    EXPECT_NE(symbols.find(name), std::string::npos) << name;
}

}  // namespace
