// Connecting to a simulated adapter through "DebugAdapter": the 8051
// extensions' options, reset types and refusals, and the sticky contexts.
#include <fstream>
#include <map>

#include "Agent8051Support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
  // The JSON types are part of what is checked: keeppower is a boolean, clkstrobe a string even
  // though it holds a number.
  EXPECT_EQ(config["keeppower"], Json::Value(true));
  EXPECT_EQ(config["clkstrobe"], Json::Value("0.25"));
  // Accepted and ignored.
  EXPECT_EQ(Call(*c, "DebugAdapter", "setConfig", {Quoted(id), R"({"clkstrobe":"3"})"}).Field(2), "");
  Json::Value types = ParseJson(Call(*c, "DeviceSupport", "getResetTypes", {Quoted(id)}).Field(3));
  EXPECT_EQ(types, ParseJson(R"({"default":"Hardware Reset"})")) << types.toStyledString();
}

// The flag is read from the register memory's context, a child of the device. Connect has dropped
// the events up to the first stop, so an earlier contextChanged cannot stand in for the one
// awaited after the disconnect.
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
  // The first case gets as far as the library, which knows no such serial number; the other two
  // fail at the lookup of the part's description. The family with a trailing space shows that the
  // lookup does not trim its key.
  const Case cases[] = {
      {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"NOSUCH"})", "Adapter IF Invalid Parameter"},
      {R"({"Family":"8051","PartName":"NOPART"})", "no device description for family 8051 and key NOPART"},
      {R"({"Family":"8051 ","PartName":"Q8051-F12"})", "no device description"},
  };
  for (const Case& k : cases) {
    Json::Value error = Error(Call(*c, "DebugAdapter", "connect", {k.props}));
    EXPECT_FALSE(error.isNull()) << k.props;
    // Only a part of the text is compared, so the message may say more around it.
    EXPECT_NE(error["Format"].asString().find(k.text), std::string::npos) << error["Format"].asString();
  }
  // None of them left the adapter taken.
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
}

// The lock is in the way of the agent because flock ties it to this open of the file, not to the
// file's user. The agent was started in SetUp, before the open, so it has no copy of the
// descriptor, and closing it here is enough to free the adapter for the last connect.
TEST_F(ConnectionTest, AnAdapterHeldByAnotherProgramIsNamedSo) {
  // This test process stands for the other program: it holds what the
  // simulated adapter's open takes, its .busy file's lock.
  const int held = ::open((m_dir + "/sim/SIM0001.busy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // LOCK_NB makes a lock held by someone else fail the test at once instead of hanging it.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto c = Open();
  Json::Value error =
      Error(Call(*c, "DebugAdapter", "connect", {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"SIM0001"})"}));
  EXPECT_EQ(error["Format"].asString(), "The adapter is in use by another program.") << error.toStyledString();
  ::close(held);
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
}

// A second simulated adapter beside the test's own.
void AddAdapterFile(const std::string& simDir, const std::string& serial, const std::string& kind,
                    const std::string& faults = "[]") {
  // Nothing is escaped, and faults goes in as a ready JSON array. The temporary stream closes at
  // the end of the statement, so the file is complete before the next command. Tests call this
  // with the agent already running, so the adapter has to be found at the connect or listing, not
  // at the agent's start. Unlike SetUp, it writes no program into the chip's flash.
  std::ofstream(simDir + "/" + serial + ".json")
      << R"({"serial":")" << serial << R"(","kind":")" << kind
      << R"(","interface":"C2","hardwareId":12,"derivativeId":103,"faults":)" << faults << "}";
}

// The connect is sent with Command, which hands back a token, and not with Call, which would wait
// for the reply. That leaves it pending while the second client asks for its sync.
TEST_F(ConnectionTest, AConnectToASilentAdapterFailsWithTheLibraryTextAndLeavesTheAgentServing) {
  AddAdapterFile(m_dir + "/sim", "SIM0009", "debug-adapter", R"([{"kind":"noAnswer"}])");
  auto a = Open();
  auto b = Open();
  const std::string silent =
      a->Command("DebugAdapter", "connect", {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"SIM0009"})"});
  // Another client is served whatever the silent connect is doing.
  EXPECT_TRUE(Error(Call(*b, "Locator", "sync")).isNull());
  // The library's own waiting decides when this fails, so the limit is well above the 15 seconds
  // of Call.
  std::optional<TcfMessage> r = a->Reply(silent, 60000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(Error(*r)["Format"].asString().empty());
  EXPECT_TRUE(ParseJson(r->Field(3)).isNull());
  // An empty array is expected, and null would not do: jsoncpp compares the types too.
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
  // Nothing of it stays: the good adapter connects.
  Connect(*b, "Q8051-F12", R"("SerialNumber":"SIM0001")");
}

TEST_F(ConnectionTest, ClientsOnTheOpenAdapterShareItAndEachDisconnectEndsOnlyItsOwnContext) {
  AddAdapterFile(m_dir + "/sim", "SIM0002", "debug-adapter");
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // The serial number is compared as the library compares it, without case.
  const std::string second = Connect(*b, "Q8051-F12", R"("SerialNumber":"sim0001")");
  // No serial number asks for whatever adapter is open, so this joins as well. It gets a context
  // of its own although the same client already has one.
  const std::string third = Connect(*b, "Q8051-F12");
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  // Each bridge caches registers of its own, so this also checks that a write through one makes
  // the others drop what they had cached.
  SetReg(*a, first + ".SFR.ACC", {0x31});
  EXPECT_EQ(GetReg(*b, second + ".SFR.ACC"), std::vector<uint8_t>{0x31}) << "one target behind both";

  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(second)}).Field(2), "");
  EXPECT_FALSE(Error(Call(*b, "RunControl", "getState", {Quoted(second)})).isNull()) << "its context is gone";
  // The other contexts go on, on the same connection.
  SetReg(*a, first + ".SFR.ACC", {0x32});
  EXPECT_EQ(GetReg(*b, third + ".SFR.ACC"), std::vector<uint8_t>{0x32});
  ASSERT_EQ(Call(*a, "DebugAdapter", "disconnect", {Quoted(first)}).Field(2), "");
  EXPECT_EQ(GetReg(*b, third + ".SFR.ACC"), std::vector<uint8_t>{0x32});
  // The context that is left can still run the chip, not only read registers.
  EXPECT_TRUE(Error(Call(*b, "RunControl", "resume", {Quoted(third), "2", "1"})).isNull());

  // The last context takes the adapter connection with it: another adapter
  // may be opened now.
  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(third)}).Field(2), "");
  // This works only if no bridge is counted as a user any more: with one left, SharedAdapter::Open
  // would refuse the other serial number.
  Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0002")");
}

TEST_F(ConnectionTest, AConnectToAnyOtherAdapterIsRefusedNamingTheOpenOne) {
  AddAdapterFile(m_dir + "/sim", "SIM0002", "debug-adapter");
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // SIM0002 is attached, NOSUCH does not exist, and SIM00011 begins with the open serial number,
  // which a comparison of prefixes would let through. All get the same kind of refusal, since Open
  // decides it from the open connection without asking the library.
  for (const char* serial : {"SIM0002", "NOSUCH", "SIM00011"}) {
    TcfMessage r = Call(*b, "DebugAdapter", "connect",
                        {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":")" + std::string(serial) + "\"}"});
    const std::string text = Error(r)["Format"].asString();
    EXPECT_NE(text.find("SIM0001"), std::string::npos) << serial << ": " << text;
    EXPECT_NE(text.find(serial), std::string::npos) << serial << ": " << text;
    EXPECT_TRUE(ParseJson(r.Field(3)).isNull()) << serial << ": no context";
  }
  Json::Value devices = ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3));
  // The list holds the first client's context and nothing else, so a refused connect leaves no
  // half-made context behind.
  EXPECT_EQ(devices, ParseJson("[" + Quoted(first) + "]")) << devices.toStyledString();
  // The open connection is untouched by the refusals.
  SetReg(*a, first + ".SFR.ACC", {0x5A});
  EXPECT_EQ(GetReg(*a, first + ".SFR.ACC"), std::vector<uint8_t>{0x5A});
}

TEST_F(ConnectionTest, ASerialNumberWithANulIsRefusedWhateverIsOpen) {
  auto c = Open();
  // The JSON escape reaches the agent as a NUL inside the text.
  const std::string props = R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"SIM0001\u0000X"})";
  // The two rounds take different ways through SharedAdapter::Open. With nothing open, the library
  // would read just "SIM0001" and connect to it; with SIM0001 open, SameSerial would also stop at
  // the NUL, find the two equal and share. The check therefore has to stand before both.
  for (int round = 0; round < 2; ++round) {
    const std::string text = Error(Call(*c, "DebugAdapter", "connect", {props}))["Format"].asString();
    EXPECT_NE(text.find("NUL"), std::string::npos) << "round " << round << ": " << text;
    // Refused with nothing open, and again beside an open connection.
    if (round == 0) Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  }
}

TEST_F(ConnectionTest, AClosedChannelReleasesItsContextsAndTheLastOneTheAdapter) {
  AddAdapterFile(m_dir + "/sim", "SIM0002", "debug-adapter");
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  const std::string second = Connect(*b, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // The client goes away without a disconnect, so the agent has to release the context by itself.
  // The other client learns of it by the event.
  b.reset();
  ASSERT_TRUE(a->WaitEvent("RunControl", "contextRemoved"));
  SetReg(*a, first + ".SFR.ACC", {0x11});
  EXPECT_EQ(GetReg(*a, first + ".SFR.ACC"), std::vector<uint8_t>{0x11});
  a.reset();
  auto c = Open();
  // Once the channel's close is through, nothing holds SIM0001 any longer.
  const Json::Value devices = DevicesAfterRelease(*c);
  ASSERT_TRUE(devices.empty()) << devices.toStyledString();
  // A context still holding SIM0001 would have this refused, which is why the list is waited for
  // first.
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0002")");
}

TEST_F(ConnectionTest, GetAdaptersListsTheLibrarysAdapters) {
  AddAdapterFile(m_dir + "/sim", "SIM0007", "stick");
  auto c = Open();
  TcfMessage r = Call(*c, "DebugAdapter", "getAdapters");
  ASSERT_TRUE(Error(r).isNull()) << r.Field(2);
  Json::Value list = ParseJson(r.Field(3));
  // Keyed by serial number, so the test does not depend on the order in which the adapters are
  // listed.
  std::map<std::string, Json::Value> bySerial;
  for (const Json::Value& a : list) bySerial[a["SerialNumber"].asString()] = a;
  // Checked before the lookups below, because operator[] of the map would quietly add an empty
  // entry for a missing adapter.
  ASSERT_EQ(bySerial.size(), 2u) << list.toStyledString();
  struct Row {
    const char* serial;
    const char* product;
    const char* kind;
  };
  for (const Row& row : {Row{"SIM0001", "QLON Debug Adapter", "debug-adapter"},
                         Row{"SIM0007", "QLON Debug Stick", "stick"}}) {
    const Json::Value& a = bySerial[row.serial];
    EXPECT_EQ(a["ProductName"].asString(), row.product) << row.serial;
    EXPECT_EQ(a["Kind"].asString(), row.kind) << row.serial;
    EXPECT_EQ(a["Vendor"].asString(), "Quillon") << row.serial;
  }
  // Listing leaves an open connection alone.
  const std::string id = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0007")");
  // Both adapters are still listed while one of them is open, and the register round trip after it
  // shows that the connection survived the listing.
  EXPECT_EQ(ParseJson(Call(*c, "DebugAdapter", "getAdapters").Field(3)).size(), 2u);
  SetReg(*c, id + ".SFR.ACC", {0x21});
  EXPECT_EQ(GetReg(*c, id + ".SFR.ACC"), std::vector<uint8_t>{0x21});
}

// Terminate differs from disconnect in what stays: the context goes, the library's connection does
// not. The second connect names the same part and the adapter that is open, so SharedAdapter::Open
// returns without calling ConnectUSB again.
TEST_F(ConnectionTest, TerminateEndsTheDebugConnectionAndKeepsTheAdapter) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  ASSERT_EQ(Call(*c, "RunControl", "terminate", {Quoted(id)}).Field(2), "");
  EXPECT_TRUE(c->WaitEvent("RunControl", "contextRemoved"));
  // Still connected in the library: the next connection is built on it.
  const std::string next = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // Zero is where an 8051 starts after a reset.
  EXPECT_EQ(PC(*c, next), 0u);
}

TEST_F(ConnectionTest, TheAdapterKeptAfterATerminateGivesWayToAConnectForAnotherAdapterOrPart) {
  AddAdapterFile(m_dir + "/sim", "SIM0002", "debug-adapter");
  auto c = Open();
  // Taken before the agent touches the chip, to compare with later. ReadCode gets the simulator's
  // folder and not a client, so what it returns does not rest on the agent's word.
  const std::vector<uint8_t> program = e2e::ReadCode(QLON_SIM_TOOL, m_dir + "/sim", "SIM0001", 0, 16);
  const std::string first = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  ASSERT_EQ(Call(*c, "RunControl", "terminate", {Quoted(first)}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextRemoved"));
  // No context uses the kept connection, and none could disconnect it.
  const std::string other = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0002")");
  // Two bytes at code address 0. If the new context were still tied to the kept connection, they
  // would land in SIM0001, and both reads below would show it.
  TcfMessage w = Call(*c, "Memory", "set", {Quoted(other + ".m.C"), "0", "1", "2", "0", Base64({0x22, 0x22})});
  ASSERT_TRUE(Error(w).isNull()) << w.Field(2);
  EXPECT_EQ(e2e::ReadCode(QLON_SIM_TOOL, m_dir + "/sim", "SIM0002", 0, 2), (std::vector<uint8_t>{0x22, 0x22}));
  EXPECT_EQ(e2e::ReadCode(QLON_SIM_TOOL, m_dir + "/sim", "SIM0001", 0, 16), program) << "the kept adapter's chip";

  ASSERT_EQ(Call(*c, "RunControl", "terminate", {Quoted(other)}).Field(2), "");
  ASSERT_TRUE(c->WaitEvent("RunControl", "contextRemoved"));
  // With no serial number the request fits the kept adapter, but its part does not, so
  // SharesTheOpenConnection says no. As no bridge uses the connection, Open closes it and connects
  // anew instead of refusing.
  const std::string again = Connect(*c, "Q8051-F42");
  Json::Value memory = ParseJson(Call(*c, "Memory", "getContext", {Quoted(again + ".m.X")}).Field(3));
  EXPECT_EQ(memory["EndBound"].asInt(), 0x1FFF) << "the contexts of the part asked for: " << memory.toStyledString();
}

TEST_F(ConnectionTest, AConnectionWithoutDebuggingNeitherWatchesNorMarksTheDevice) {
  auto c = Open();
  // Sent by hand, because Connect waits for a first stop, and this connection must not report one.
  TcfMessage r = Call(*c, "DebugAdapter", "connect", {R"({"Family":"8051","PartName":"Q8051-F12","noDebugging":true})"});
  ASSERT_EQ(r.Field(2), "");
  const std::string id = ParseJson(r.Field(3)).asString();
  // An event that should not come can only be waited for so long; every passing run spends these
  // 300 ms.
  EXPECT_FALSE(c->WaitEvent("RunControl", "contextSuspended", 300));
  Json::Value memory = ParseJson(Call(*c, "Memory", "getContext", {Quoted(id + ".m.R")}).Field(3));
  // The property has to be absent, not merely false.
  EXPECT_FALSE(memory.isMember("Sticky")) << memory.toStyledString();
  // The target is reachable all the same.
  SetReg(*c, id + ".SFR.ACC", {0x44});
  EXPECT_EQ(GetReg(*c, id + ".SFR.ACC"), std::vector<uint8_t>{0x44});
}

using ConnectionRulesTest = BothAgentsTest;

// The part's description gives a device its memory spaces and registers: a
// connect that names no part is refused before anything reaches the
// adapter, and one naming a part the agent does not know hears which it knows.
TEST_P(ConnectionRulesTest, AConnectWithoutAPartIsRefusedUpFrontAndAnUnknownPartHearsTheKnownOnes) {
  auto a = Open();
  auto b = Open();
  struct Case {
    const char* props;
    std::vector<std::string> named;  // in the refusal's text
  };
  // The first three must be told of the missing property by its quoted name, whether it is left
  // out or empty. The last differs from a known part only in case: part names are matched exactly,
  // while serial numbers are compared without case.
  const Case cases[] = {
      {R"({"Family":"8051"})", {"\"PartName\""}},
      {R"({"Family":"8051","SerialNumber":"SIM0001"})", {"\"PartName\""}},
      {R"({"Family":"8051","PartName":""})", {"\"PartName\""}},
      {R"({"Family":"8051","PartName":"q8051-f12"})",
       {"no device description for family 8051 and key q8051-f12", "Q8051-F12", "Q8051-F42", "Q8051-J1"}},
  };
  // Run once with the adapter free and once beside an open connection. In the second run a request
  // without a part must not get as far as SharedAdapter::Open, whose refusal speaks of the open
  // connection and never has "PartName" in quotes. The device list at the end must be the one
  // given, so no refusal adds or removes a context.
  auto refuseAll = [&](const Json::Value& devices, const char* when) {
    for (const Case& k : cases) {
      TcfMessage r = Call(*b, "DebugAdapter", "connect", {k.props});
      const std::string text = Error(r)["Format"].asString();
      EXPECT_FALSE(text.empty()) << k.props << " " << when;
      EXPECT_TRUE(ParseJson(r.Field(3)).isNull()) << k.props << " " << when << ": no context";
      for (const std::string& named : k.named)
        EXPECT_NE(text.find(named), std::string::npos) << k.props << " " << when << ": " << named << " not in " << text;
    }
    EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3)), devices) << when;
  };
  refuseAll(Json::Value(Json::arrayValue), "with the adapter free");
  // None of them took the adapter: a connect naming the part is served.
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // Set before the second round of refusals: a reset or reconnect caused by one of them would lose
  // the value.
  SetReg(*a, first + ".SFR.ACC", {0x3C});
  refuseAll(ParseJson("[" + Quoted(first) + "]"), "beside an open connection");
  EXPECT_EQ(GetReg(*a, first + ".SFR.ACC"), std::vector<uint8_t>{0x3C}) << "the open connection goes on";
  const std::string second = Connect(*b, "Q8051-F12");
  // Joining does not reset the chip either, or the value would be gone for both clients.
  EXPECT_EQ(GetReg(*b, second + ".SFR.ACC"), std::vector<uint8_t>{0x3C}) << "and is shared";
}

// Each client's disconnect ends its own context; another client's context
// is that client's to end.
TEST_P(ConnectionRulesTest, AClientCannotDisconnectAnotherClientsContext) {
  auto a = Open();
  auto b = Open();
  // Both name the same part, so they share one connection, and the agent has to tell the contexts
  // apart by the client that made them.
  const std::string mine = Connect(*a, "Q8051-F12");
  const std::string theirs = Connect(*b, "Q8051-F12");
  TcfMessage r = Call(*a, "DebugAdapter", "disconnect", {Quoted(theirs)});
  const Json::Value error = Error(r);
  EXPECT_EQ(error["Code"].asInt(), 16) << error.toStyledString();
  EXPECT_NE(error["Format"].asString().find(theirs), std::string::npos) << error.toStyledString();
  EXPECT_NE(error["Format"].asString().find("another client"), std::string::npos) << error.toStyledString();
  // The other client's context goes on as it was.
  SetReg(*b, theirs + ".SFR.ACC", {0x5C});
  EXPECT_EQ(GetReg(*b, theirs + ".SFR.ACC"), std::vector<uint8_t>{0x5C});
  EXPECT_TRUE(Error(Call(*b, "RunControl", "getState", {Quoted(theirs)})).isNull());
  // Each ends its own.
  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(theirs)}).Field(2), "");
  // The value written through the other context is read through this one: ending that context left
  // the connection and the chip as they were.
  EXPECT_EQ(GetReg(*a, mine + ".SFR.ACC"), std::vector<uint8_t>{0x5C});
  ASSERT_EQ(Call(*a, "DebugAdapter", "disconnect", {Quoted(mine)}).Field(2), "");
  // Once the last context is gone the list is empty. DevicesAfterRelease asks repeatedly, so the
  // removal need not be complete when the disconnect is answered.
  EXPECT_EQ(DevicesAfterRelease(*a), Json::Value(Json::arrayValue));
}

// The TEST_P cases run only through this line, once for each agent; the ConnectionTest cases above
// run on quagent_8051 alone.
INSTANTIATE_FOR_BOTH_AGENTS(ConnectionRulesTest);

}  // namespace
}  // namespace agent8051
