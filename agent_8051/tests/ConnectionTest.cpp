// Connecting to a simulated adapter through "DebugAdapter": the 8051
// extensions' options, reset types and refusals, and the sticky contexts.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

using ConnectionTest = AgentTest;

TEST_F(ConnectionTest, TheAdapterOptionsAndResetTypesAreThe8051Ones) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  Json::Value options = ParseJson(Call(*c, "DebugAdapter", "getConfigOptions", {Quoted(id)}).Field(3));
  EXPECT_EQ(options["keeppower"]["Type"].asString(), options["clkstrobe"]["Type"].asString());
  EXPECT_EQ(options.getMemberNames(), (std::vector<std::string>{"clkstrobe", "keeppower"}));
  Json::Value config = ParseJson(Call(*c, "DebugAdapter", "getConfig", {Quoted(id)}).Field(3));
  EXPECT_EQ(config["keeppower"], Json::Value(true));
  EXPECT_EQ(config["clkstrobe"], Json::Value("0.25"));
  // Accepted and ignored.
  EXPECT_EQ(Call(*c, "DebugAdapter", "setConfig", {Quoted(id), R"({"clkstrobe":"3"})"}).Field(2), "");
  Json::Value types = ParseJson(Call(*c, "DeviceSupport", "getResetTypes", {Quoted(id)}).Field(3));
  EXPECT_EQ(types, ParseJson(R"({"default":"Hardware Reset"})")) << types.toStyledString();
}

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

TEST_F(ConnectionTest, FailedConnectionsAnswerWithTheLibraryText) {
  auto c = Open();
  struct Case {
    const char* props;
    const char* text;
  };
  const Case cases[] = {
      {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"NOSUCH"})", ""},
      {R"({"Family":"8051","PartName":"NOPART"})", "no device description for family 8051 and key NOPART"},
      {R"({"Family":"8051 ","PartName":"Q8051-F12"})", "no device description"},
  };
  for (const Case& k : cases) {
    Json::Value error = Error(Call(*c, "DebugAdapter", "connect", {k.props}));
    EXPECT_FALSE(error.isNull()) << k.props;
    EXPECT_NE(error["Format"].asString().find(k.text), std::string::npos) << error["Format"].asString();
  }
  // An unknown serial number is the library's refusal (status 32), and it
  // leaves the adapter free.
  Json::Value error = Error(Call(*c, "DebugAdapter", "connect", {cases[0].props}));
  EXPECT_FALSE(error["Format"].asString().empty());
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
}

}  // namespace
}  // namespace agent8051
