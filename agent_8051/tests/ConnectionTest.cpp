// Connecting to a simulated adapter through "DebugAdapter": the 8051
// extensions' options, reset types and refusals, and the sticky contexts.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

using ConnectionTest = AgentTest;

// Asks a connected device for its options, their current values and its reset types. The two
// option types are compared with each other only, so the test does not fix what the type is
// called.
TEST_F(ConnectionTest, TheAdapterOptionsAndResetTypesAreThe8051Ones) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  Json::Value options = ParseJson(Call(*c, "DebugAdapter", "getConfigOptions", {Quoted(id)}).Field(3));
  EXPECT_EQ(options["keeppower"]["Type"].asString(), options["clkstrobe"]["Type"].asString());
  // getMemberNames returns the names sorted, so the order in the reply does not matter, while an
  // additional option would fail the comparison.
  EXPECT_EQ(options.getMemberNames(), (std::vector<std::string>{"clkstrobe", "keeppower"}));
  Json::Value config = ParseJson(Call(*c, "DebugAdapter", "getConfig", {Quoted(id)}).Field(3));
  EXPECT_EQ(config["keeppower"], Json::Value(true));
  EXPECT_EQ(config["clkstrobe"], Json::Value("0.25"));
  // Accepted and ignored.
  EXPECT_EQ(Call(*c, "DebugAdapter", "setConfig", {Quoted(id), R"({"clkstrobe":"3"})"}).Field(2), "");
  Json::Value types = ParseJson(Call(*c, "DeviceSupport", "getResetTypes", {Quoted(id)}).Field(3));
  EXPECT_EQ(types, ParseJson(R"({"default":"Hardware Reset"})")) << types.toStyledString();
}

// The memory context carries the Sticky mark during debugging; the noDebugging test below expects
// it to be absent. Disconnecting has to report both a change and a removal.
TEST_F(ConnectionTest, TheDeviceContextsAreStickyWhileTheDebugConnectionRuns) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  Json::Value memory = ParseJson(Call(*c, "Memory", "getContext", {Quoted(id + ".m.R")}).Field(3));
  EXPECT_EQ(memory["Sticky"], Json::Value(true)) << memory.toStyledString();
  ASSERT_EQ(Call(*c, "DebugAdapter", "disconnect", {Quoted(id)}).Field(2), "");
  EXPECT_TRUE(c->WaitEvent("DeviceSupport", "contextChanged"));
  EXPECT_TRUE(c->WaitEvent("RunControl", "contextRemoved"));
  // The adapter is free again: a new connection works.
  Connect(*c, "Q8051-F12");
}

// Each case spoils one property: an unknown serial number, an unknown part, and a family with a
// trailing blank, which must not be trimmed to a match.
TEST_F(ConnectionTest, FailedConnectionsAnswerWithTheLibraryText) {
  auto c = Open();
  struct Case {
    const char* props;
    const char* text;
  };
  const Case cases[] = {
      {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"NOSUCH"})", "Adapter IF Invalid Parameter"},
      {R"({"Family":"8051","PartName":"NOPART"})", "no device description for family 8051 and key NOPART"},
      {R"({"Family":"8051 ","PartName":"Q8051-F12"})", "no device description"},
  };
  for (const Case& k : cases) {
    Json::Value error = Error(Call(*c, "DebugAdapter", "connect", {k.props}));
    EXPECT_FALSE(error.isNull()) << k.props;
    // Looks for the text anywhere in the message, so a case may give just a part of it, as the
    // third one does.
    EXPECT_NE(error["Format"].asString().find(k.text), std::string::npos) << error["Format"].asString();
  }
  // None of them left the adapter taken.
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
}

TEST_F(ConnectionTest, ASecondConnectionSharesTheAdapterUntilOneEndsIt) {
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, "Q8051-F12");
  // No adapter with the number OTHER was set up. The connect still succeeds because it joins the
  // connection already open, whereas NOSUCH is refused above when none is.
  const std::string second = Connect(*b, "Q8051-F12", R"("SerialNumber":"OTHER")");
  EXPECT_NE(first, second);
  // Written through one client and read through the other, the value shows that both contexts
  // reach the same chip.
  SetReg(*a, first + ".SFR.ACC", {0x31});
  EXPECT_EQ(GetReg(*b, second + ".SFR.ACC"), std::vector<uint8_t>{0x31}) << "one target behind both";
  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(second)}).Field(2), "");
  // The library's connection is gone with it: the first answers with its text.
  Json::Value error = Error(Call(*a, "Registers", "get", {Quoted(first + ".KCORE_0.PC")}));
  EXPECT_EQ(error["Format"].asString(), "Not connected to target.");
  error = Error(Call(*a, "RunControl", "resume", {Quoted(first), "2", "1"}));
  EXPECT_EQ(error["Format"].asString(), "Not connected to target.");
}

// Differs from disconnect in what survives: the context goes, the library's connection stays. The
// serial number ELSEWHERE proves it, since a fresh connection with an unknown number would be
// refused.
TEST_F(ConnectionTest, TerminateEndsTheDebugConnectionAndKeepsTheAdapter) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  ASSERT_EQ(Call(*c, "RunControl", "terminate", {Quoted(id)}).Field(2), "");
  EXPECT_TRUE(c->WaitEvent("RunControl", "contextRemoved"));
  // Still connected in the library: the next connection is built on it.
  const std::string next = Connect(*c, "Q8051-F12", R"("SerialNumber":"ELSEWHERE")");
  EXPECT_EQ(PC(*c, next), 0u);
}

TEST_F(ConnectionTest, AConnectionWithoutDebuggingNeitherWatchesNorMarksTheDevice) {
  auto c = Open();
  // Calls connect directly, because the Connect helper fails the test when no first stop is
  // reported, and here none may come.
  TcfMessage r = Call(*c, "DebugAdapter", "connect", {R"({"Family":"8051","PartName":"Q8051-F12","noDebugging":true})"});
  ASSERT_EQ(r.Field(2), "");
  const std::string id = ParseJson(r.Field(3)).asString();
  // A wait for something that must not happen runs its full time, so it is kept to 300 ms.
  EXPECT_FALSE(c->WaitEvent("RunControl", "contextSuspended", 300));
  Json::Value memory = ParseJson(Call(*c, "Memory", "getContext", {Quoted(id + ".m.R")}).Field(3));
  EXPECT_FALSE(memory.isMember("Sticky")) << memory.toStyledString();
  // The target is reachable all the same.
  SetReg(*c, id + ".SFR.ACC", {0x44});
  EXPECT_EQ(GetReg(*c, id + ".SFR.ACC"), std::vector<uint8_t>{0x44});
}

}  // namespace
}  // namespace agent8051
