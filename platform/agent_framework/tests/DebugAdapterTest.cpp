// "DebugAdapter" and "DeviceSupport": adapters, connections and their
// contexts, configuration and reset types, over TCP.
#include "DebugTestSupport.h"

namespace {

// Reply fields count from 0: the kind, the token, the error, then the result. Field(2) is
// therefore empty on success and Field(3) holds the JSON list, here one entry for each of two
// adapters, compared in the order they are listed.
TEST_F(DebugWireTest, AdaptersOfEveryListingExtensionAreListed) {
  auto a = Open();
  Json::Value adapters = ParseJson(Call(*a, "DebugAdapter", "getAdapters").Field(3));
  // The size is asserted first because indexing a non-const Json::Value array past its end quietly
  // adds null elements instead of failing.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]["SerialNumber"].asString(), "PB0001");
  EXPECT_EQ(adapters[1]["SerialNumber"].asString(), "PB0002");
  for (const char* key : {"ProductName", "Vendor", "TransportType"}) EXPECT_TRUE(adapters[0].isMember(key)) << key;
}

TEST_F(DebugWireTest, AConnectionMakesTheDeviceItsMemoriesAndRegistersAndTellsEveryClient) {
  // Both clients are open before the connect, so each is due the same announcements although only
  // a sends the command.
  auto a = Open();
  auto b = Open();
  TcfMessage r = Call(*a, "DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","SerialNumber":"PB0001"})"});
  // An empty error field is required before the result is read as the ID, since a failed connect
  // carries a null there.
  ASSERT_EQ(r.Field(2), "");
  const std::string id = ParseJson(r.Field(3)).asString();
  // WaitEvent takes the matching event out of what the client has received, so each wait below
  // checks one announcement for this client without disturbing the others.
  for (TcfTestClient* c : {a.get(), b.get()}) {
    std::optional<TcfMessage> added = c->WaitEvent("RunControl", "contextAdded");
    ASSERT_TRUE(added);
    Json::Value device = ParseJson(added->Field(3))[0];
    EXPECT_EQ(device["ID"].asString(), id);
    EXPECT_EQ(device["SerialNumber"].asString(), "PB0001");
    EXPECT_EQ(device["CanResume"].asInt(), 5);
    std::optional<TcfMessage> memories = c->WaitEvent("Memory", "contextAdded");
    ASSERT_TRUE(memories);
    // One event carries the three memory contexts together. DebugDataTest.cpp addresses them as
    // the device ID followed by .m.data, .m.code and .m.io.
    EXPECT_EQ(ParseJson(memories->Field(3)).size(), 3u);
    EXPECT_TRUE(c->WaitEvent("Registers", "contextChanged"));
    // The bridge marks the device's children while it debugs them.
    std::optional<TcfMessage> sticky = c->WaitEvent("DeviceSupport", "contextChanged");
    ASSERT_TRUE(sticky);
    EXPECT_TRUE(ParseJson(sticky->Field(3))[0]["Sticky"].asBool());
    std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended");
    ASSERT_TRUE(stop);
    // After the context ID come the program counter as a bare number, the reason as a quoted JSON
    // string, and an object with details. The target is halted at address 0 right after the
    // connect.
    EXPECT_EQ(stop->fields, (std::vector<std::string>{"E", "RunControl", "contextSuspended", Quoted(id), "0",
                                                      "\"Suspended\"", "{}"}));
  }
  // The null parent asks for the root contexts. The question comes from b, which did not connect,
  // so the device must be shared state of the agent and not belong to a's channel alone.
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3)), ParseJson("[\"" + id + "\"]"));
  EXPECT_EQ(ParseJson(Call(*b, "Memory", "getChildren", {Quoted(id)}).Field(3)).size(), 3u);
  Json::Value groups = ParseJson(Call(*b, "Registers", "getChildren", {Quoted(id)}).Field(3));
  // The registers sit two levels down: the device has one group, and the group has the three
  // registers.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(ParseJson(Call(*b, "Registers", "getChildren", {Quoted(groups[0].asString())}).Field(3)).size(), 3u);
  Json::Value ctx = ParseJson(Call(*b, "RunControl", "getContext", {Quoted(id)}).Field(3));
  EXPECT_TRUE(ctx["HasState"].asBool());
  EXPECT_EQ(ctx["Name"].asString(), "Pebble P1");
  // RunControl lists only contexts that can run, so the device has no children here even though
  // Memory and Registers both give it some. The answer must be an empty array, not null.
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {Quoted(id)}).Field(3)), Json::Value(Json::arrayValue));
  // Report gives the test bridge's own view of itself, which shows that the name and serial number
  // reached the bridge and not only the context.
  Json::Value report = Report(*b);
  EXPECT_EQ(report["describedName"].asString(), "Pebble P1");
  EXPECT_EQ(report["deviceSerial"].asString(), "PB0001");
}

TEST_F(DebugWireTest, AConnectionWithoutDebuggingStartsNoMonitorAndMarksNothing) {
  auto a = Open();
  TcfMessage r = Call(*a, "DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","noDebugging":true})"});
  ASSERT_EQ(r.Field(2), "");
  const std::string id = ParseJson(r.Field(3)).asString();
  EXPECT_TRUE(a->WaitEvent("RunControl", "contextAdded"));
  // This wait gives an unwanted stop 200 ms to arrive. The next check can then use a timeout of 0,
  // because that time has already passed for its event too.
  EXPECT_FALSE(a->WaitEvent("RunControl", "contextSuspended", 200));
  EXPECT_FALSE(a->WaitEvent("DeviceSupport", "contextChanged", 0));
  TcfMessage s = Call(*a, "RunControl", "getState", {Quoted(id)});
  EXPECT_EQ(s.Field(3), "true") << "the target is still reachable";
  // A Memory get reply puts the data in Field(2) and the error in Field(3), the reverse of most
  // replies here. A null Field(3) therefore means that the read succeeded.
  EXPECT_EQ(ParseJson(Call(*a, "Memory", "get", {Quoted(id + ".m.data"), "0", "1", "2", "0"}).Field(3)), Json::Value());
}

TEST_F(DebugWireTest, AConnectionThatCannotBeMadeLeavesNothingAndSaysWhy) {
  auto a = Open();
  // The text is matched as a part of the error's Format, so a case can give only the words that
  // matter.
  struct Case {
    const char* props;
    int code;
    const char* text;
  };
  // The cases fail at different points: in making the bridge (1), for a family without a bridge
  // (23), for a part without a description (16), and for an argument that is a string and not an
  // object (2).
  const Case cases[] = {
      {R"({"Family":"PEBBLE","PartName":"P1","FailConnect":"Adapter PB0001 is in use by another program"})", 1,
       "Adapter PB0001 is in use by another program"},
      {R"({"Family":"GRANITE"})", 23, "No debug bridge for family \"GRANITE\""},
      {R"({"Family":"PEBBLE","PartName":"P9"})", 16, "no device description for family PEBBLE and key P9"},
      {R"("PEBBLE")", 2, "An object argument is expected"},
  };
  for (const Case& c : cases) {
    TcfMessage r = Call(*a, "DebugAdapter", "connect", {c.props});
    Json::Value error = Error(r);
    EXPECT_EQ(error["Code"].asInt(), c.code) << c.props;
    EXPECT_NE(error["Format"].asString().find(c.text), std::string::npos) << error["Format"].asString();
  }
  // The checks after the loop cover the four failures together: no device is left in the list, and
  // a was never told of one, not even for a moment.
  EXPECT_EQ(ParseJson(Call(*a, "RunControl", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
  EXPECT_FALSE(a->WaitEvent("RunControl", "contextAdded", 100));
  // A good connection still works after them.
  EXPECT_EQ(Connect(*a).substr(0, 3), "dev");
}

TEST_F(DebugWireTest, DisconnectingRemovesTheContextsAndEndsTheTargetConnection) {
  auto a = Open();
  auto b = Open();
  const std::string id = Connect(*a);
  // The connect sends b a DeviceSupport contextChanged of its own, with Sticky set. b has to be
  // past it, or the wait below would take that event for the one the disconnect sends.
  Settle(*b);
  EXPECT_EQ(Call(*a, "DebugAdapter", "disconnect", {Quoted(id)}).Field(2), "");
  for (TcfTestClient* c : {a.get(), b.get()}) {
    std::optional<TcfMessage> sticky = c->WaitEvent("DeviceSupport", "contextChanged");
    ASSERT_TRUE(sticky);
    // Clearing the mark removes the Sticky key altogether; it is not sent as false.
    EXPECT_FALSE(ParseJson(sticky->Field(3))[0].isMember("Sticky"));
    std::optional<TcfMessage> memories = c->WaitEvent("Memory", "contextRemoved");
    ASSERT_TRUE(memories);
    EXPECT_EQ(ParseJson(memories->Field(3)).size(), 3u);
    // The removals mirror the connect's announcements: the three memories are named in one Memory
    // event, and the device in a RunControl event as a list with one ID.
    std::optional<TcfMessage> removed = c->WaitEvent("RunControl", "contextRemoved");
    ASSERT_TRUE(removed);
    EXPECT_EQ(ParseJson(removed->Field(3)), ParseJson("[\"" + id + "\"]"));
  }
  EXPECT_TRUE(Report(*a).isNull()) << "the bridge is gone";
  // Once the connection has ended the ID is unknown, so a second disconnect gets the same code 16
  // as any lookup of a context that does not exist.
  EXPECT_EQ(Error(Call(*a, "RunControl", "getContext", {Quoted(id)}))["Code"].asInt(), 16);
  EXPECT_EQ(Error(Call(*a, "DebugAdapter", "disconnect", {Quoted(id)}))["Code"].asInt(), 16);
}

TEST_F(DebugWireTest, AFailedDisconnectKeepsTheConnection) {
  auto a = Open();
  const std::string id = Connect(*a);
  // FailNext makes the bridge's next call of the named operation fail with this text, which has to
  // reach the client unchanged.
  FailNext(*a, "Disconnect", "Adapter does not answer");
  Json::Value error = Error(Call(*a, "DebugAdapter", "disconnect", {Quoted(id)}));
  EXPECT_EQ(error["Format"].asString(), "Adapter does not answer");
  // Both halves must survive the failure: the bridge still reports itself connected, and the
  // device context can still be looked up, so the client is able to try again.
  EXPECT_TRUE(Report(*a)["connected"].asBool());
  EXPECT_EQ(Call(*a, "RunControl", "getContext", {Quoted(id)}).Field(2), "");
}

TEST_F(DebugWireTest, ConfigurationComesFromTheApplicableExtension) {
  auto a = Open();
  const std::string id = Connect(*a);
  // getConfigOptions describes the choices, while getConfig gives the current values. For clock
  // the option lists slow with its label, and the value is only the key, such as "fast".
  Json::Value options = ParseJson(Call(*a, "DebugAdapter", "getConfigOptions", {Quoted(id)}).Field(3));
  EXPECT_EQ(options["clock"]["Type"].asString(), "enum");
  EXPECT_EQ(options["clock"]["Values"]["slow"].asString(), "Slow clock");
  EXPECT_EQ(options["keeppower"]["Type"].asString(), "bool");
  // These are the values before anything is set. They differ from the ones written next, so the
  // second getConfig proves that both options changed.
  EXPECT_EQ(ParseJson(Call(*a, "DebugAdapter", "getConfig", {Quoted(id)}).Field(3)),
            ParseJson(R"({"clock":"fast","keeppower":true})"));
  EXPECT_EQ(Call(*a, "DebugAdapter", "setConfig", {Quoted(id), R"({"clock":"slow","keeppower":false})"}).Field(2), "");
  EXPECT_EQ(ParseJson(Call(*a, "DebugAdapter", "getConfig", {Quoted(id)}).Field(3)),
            ParseJson(R"({"clock":"slow","keeppower":false})"));

  // context and config are std::string because the device ID is known only at run time.
  struct Case {
    std::string context, config;
    int code;
    const char* text;
  };
  // Each row has one thing wrong: a value outside the enum, an option that does not exist, and an
  // unknown context with an otherwise harmless empty configuration.
  const Case refused[] = {
      {id, R"({"clock":"turbo"})", 24, "clock"},
      {id, R"({"volume":3})", 1, "Unknown option volume"},
      {"nothing", R"({})", 16, "Unknown context nothing"},
  };
  for (const Case& c : refused) {
    Json::Value error = Error(Call(*a, "DebugAdapter", "setConfig", {Quoted(c.context), c.config}));
    EXPECT_EQ(error["Code"].asInt(), c.code) << c.config;
    EXPECT_NE(error["Format"].asString().find(c.text), std::string::npos) << error["Format"].asString();
  }
  // The refused values must leave the earlier setting alone: clock is still "slow" from the
  // accepted setConfig, neither "turbo" nor back at "fast".
  EXPECT_EQ(ParseJson(Call(*a, "DebugAdapter", "getConfig", {Quoted(id)}).Field(3))["clock"].asString(), "slow");
}

TEST_F(DebugWireTest, ContextsWithoutAConfigurationExtensionGetTheDefaults) {
  auto a = Open();
  // This provides a context named plain that has no configuration or device support extension
  // behind it. Without it, the calls below would be refused for an unknown context instead of
  // reaching the defaults.
  Call(*a, "Test", "notify", {"\"plain\""});
  EXPECT_EQ(ParseJson(Call(*a, "DebugAdapter", "getConfigOptions", {"\"plain\""}).Field(3)), Json::Value(Json::objectValue));
  EXPECT_EQ(ParseJson(Call(*a, "DebugAdapter", "getConfig", {"\"plain\""}).Field(3)), Json::Value(Json::objectValue));
  // Reading falls back to an empty object, but writing has no fallback: even an empty
  // configuration is refused, so a client cannot believe that a setting was stored.
  EXPECT_EQ(Error(Call(*a, "DebugAdapter", "setConfig", {"\"plain\"", "{}"}))["Format"].asString(),
            "SetConfig not implemented");
  EXPECT_EQ(ParseJson(Call(*a, "DeviceSupport", "getResetTypes", {"\"plain\""}).Field(3)), Json::Value(Json::objectValue));
}

TEST_F(DebugWireTest, ResetTypesComeFromTheDeviceSupportExtension) {
  auto a = Open();
  const std::string id = Connect(*a);
  // Both services describe the same two reset types in different shapes: DeviceSupport maps type
  // to description, and ContextReset gives a list of objects. The array comparison also fixes the
  // order, default before run.
  EXPECT_EQ(ParseJson(Call(*a, "DeviceSupport", "getResetTypes", {Quoted(id)}).Field(3)),
            ParseJson(R"({"default":"Hardware Reset","run":"Reset and run"})"));
  EXPECT_EQ(ParseJson(Call(*a, "ContextReset", "getCapabilities", {Quoted(id)}).Field(3)),
            ParseJson(R"([{"Type":"default","Description":"Hardware Reset"},{"Type":"run","Description":"Reset and run"}])"));
  // An unknown context is an error, unlike a known one without an extension, which gets an empty
  // object.
  EXPECT_EQ(Error(Call(*a, "DeviceSupport", "getResetTypes", {"\"nothing\""}))["Code"].asInt(), 16);
}

TEST_F(DebugWireTest, AClientThatVanishesMidRunTakesItsConnectionAndBreakpointsWithIt) {
  auto a = Open();
  auto b = Open();
  const std::string id = Connect(*a);
  // b must be past the events of the connect, since it is the client that observes what follows.
  Settle(*b);
  // The test program loops over addresses 0, 1 and 3, so a breakpoint at 0x5000 is never hit and
  // the target is still running when the client goes.
  Call(*a, "Breakpoints", "add", {R"({"ID":"bpA","Enabled":true,"Location":"0x5000"})"});
  EXPECT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  // b asks for itself whether the target runs, so the channel is closed during a run and not
  // before it has begun.
  EXPECT_TRUE(WaitRunning(*b, true));
  // Earlier events are dropped so that the removals found below can only come from the lost
  // channel.
  b->Events().clear();
  a.reset();  // the socket closes without a word
  std::optional<TcfMessage> bp = b->WaitEvent("Breakpoints", "contextRemoved");
  ASSERT_TRUE(bp);
  EXPECT_EQ(ParseJson(bp->Field(3)), ParseJson(R"(["bpA"])"));
  std::optional<TcfMessage> removed = b->WaitEvent("RunControl", "contextRemoved");
  ASSERT_TRUE(removed);
  EXPECT_EQ(ParseJson(removed->Field(3)), ParseJson("[\"" + id + "\"]"));
  // A null report means that no bridge is left, so the lost channel ended the target connection as
  // well as the contexts.
  EXPECT_TRUE(Report(*b).isNull());
  // The agent serves the next debugger.
  const std::string again = Connect(*b);
  // The new connection gets a new ID, so an ID kept from the lost one cannot come to mean a
  // different device.
  EXPECT_NE(again, id);
  EXPECT_EQ(ParseJson(Call(*b, "Breakpoints", "getIDs").Field(3)), Json::Value(Json::arrayValue));
}

TEST_F(DebugWireTest, UnlockingTheAgentEndsEveryConnectionWithoutWaitingForIt) {
  auto a = Open();
  const std::string id = Connect(*a);
  // The program never reaches address 40000, so the stepping run is still going when the agent is
  // unlocked.
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1", R"({"StepToAddresses":[40000]})"}).Field(2), "");
  Call(*a, "Pebble", "unlockAgent");
  // The very next command already finds the context unknown, so its removal does not depend on the
  // stepping run reaching an end first.
  EXPECT_EQ(Error(Call(*a, "RunControl", "getState", {Quoted(id)}))["Code"].asInt(), 16);
  std::optional<TcfMessage> removed = a->WaitEvent("RunControl", "contextRemoved");
  ASSERT_TRUE(removed);
  EXPECT_EQ(ParseJson(removed->Field(3)), ParseJson("[\"" + id + "\"]"));
}

}  // namespace

namespace {

// The connect's reply among the messages a client has kept so far.
bool HasReply(TcfTestClient& c, const std::string& token) {
  // Only messages already kept are searched, and nothing is waited for. A false result therefore
  // means something only after a later call on the same client, whose wait collects whatever
  // arrived before its own reply. An N reply also answers a token, so it counts as one.
  for (const TcfMessage& m : c.Events())
    if ((m.Kind() == 'R' || m.Kind() == 'N') && m.Field(1) == token) return true;
  return false;
}

TEST_F(DebugWireTest, AConnectWaitingOnItsTargetHoldsOnlyItsOwnClient) {
  auto a = Open();
  auto b = Open();
  // This device is connected before the held one, so that there is a working context to question
  // while the other connect waits.
  const std::string other = Connect(*b);
  // The factory holds this connect until a client releases it.
  const std::string held = a->Command("DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","HoldConnect":true})"});
  // A new client's Hello, Locator, and commands on another context are answered meanwhile.
  auto c = Open();
  EXPECT_TRUE(Error(Call(*c, "Locator", "sync")).isNull());
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getState", {Quoted(other)}).Field(3)), Json::Value(true));
  EXPECT_EQ(ParseJson(Call(*c, "RunControl", "getContext", {Quoted(other)}).Field(3))["ID"].asString(), other);
  // Even the waiting client's other commands.
  EXPECT_TRUE(Error(Call(*a, "Locator", "getPeers")).isNull());
  // The getPeers call just above has been answered on the same channel, so a reply to the earlier
  // connect would already be among a's kept messages.
  EXPECT_FALSE(HasReply(*a, held)) << "the connect is answered only once its factory returns";

  // The release comes from c, because a is the client whose connect is waiting.
  EXPECT_TRUE(Error(Call(*c, "Pebble", "releaseConnect")).isNull());
  std::optional<TcfMessage> reply = a->Reply(held, 10000);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(Error(*reply).isNull()) << reply->Field(2);
  const std::string id = ParseJson(reply->Field(3)).asString();
  // Two connections for the same family and part exist side by side, so the ID has to tell them
  // apart.
  EXPECT_NE(id, other);
  EXPECT_TRUE(a->WaitEvent("RunControl", "contextSuspended"));
  EXPECT_TRUE(Error(Call(*a, "DebugAdapter", "disconnect", {Quoted(id)})).isNull());
}

TEST_F(DebugWireTest, AListingWaitingOnAConnectThatHoldsTheBridgeLockHoldsOnlyItsOwnClient) {
  auto a = Open();
  auto b = Open();
  const std::string held =
      a->Command("DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","HoldConnect":true,"HoldBridgeLock":true})"});
  bool holding = false;
  // Polls for up to 1000 rounds of 10 ms, about ten seconds. The listing must not be sent before
  // the connect has the lock: it could then take the lock first and be answered at once, and the
  // check that it waits would fail.
  for (int i = 0; i < 1000 && !holding; ++i) {
    holding = ParseJson(Call(*b, "Pebble", "heldConnects").Field(3))["holdingBridgeLock"].asBool();
    if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(holding) << "the held connect never took the bridge lock";

  // The listing needs the bridge lock the connect holds: only b's listing waits.
  const std::string listing = b->Command("DebugAdapter", "getAdapters");
  auto c = Open();
  EXPECT_TRUE(Error(Call(*c, "Locator", "sync")).isNull());
  // This shows that b can still use its channel, and it also collects anything that arrived
  // earlier, which the HasReply check below relies on.
  EXPECT_TRUE(Error(Call(*b, "Locator", "sync")).isNull());
  EXPECT_FALSE(HasReply(*b, listing)) << "the listing is answered only once the bridge lock is free";

  EXPECT_TRUE(Error(Call(*c, "Pebble", "releaseConnect")).isNull());
  std::optional<TcfMessage> adapters = b->Reply(listing, 10000);
  ASSERT_TRUE(adapters);
  EXPECT_TRUE(Error(*adapters).isNull());
  Json::Value list = ParseJson(adapters->Field(3));
  // The wait must not cost the listing its content: it is the same two adapters that an
  // undisturbed getAdapters gives.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["SerialNumber"].asString(), "PB0001");
  // The connect that held the lock must also complete normally, and its device is disconnected so
  // that nothing stays open.
  std::optional<TcfMessage> connected = a->Reply(held, 10000);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(Error(*connected).isNull()) << connected->Field(2);
  EXPECT_TRUE(Error(Call(*a, "DebugAdapter", "disconnect", {Quoted(ParseJson(connected->Field(3)).asString())})).isNull());
}

TEST_F(DebugWireTest, AConnectWhoseClientLeftWhileItWaitedLeavesNothing) {
  auto a = Open();
  auto b = Open();
  a->Command("DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","HoldConnect":true})"});
  // The device context is there while the bridge is made: once a's channel
  // is gone and the bridge made, neither stays.
  a.reset();
  EXPECT_TRUE(Error(Call(*b, "Pebble", "releaseConnect")).isNull());
  // Until its factory has returned, no bridge is there yet to be gone.
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    // ended counts the held connects whose factory has returned. Checking for a missing bridge
    // sooner would succeed simply because none had been made.
    ended = ParseJson(Call(*b, "Pebble", "heldConnects").Field(3))["ended"].asInt() == 1;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ended) << "the released connect never returned";
  Json::Value devices;
  // The clean-up may finish a little after the factory returns, so the state is polled for up to
  // 100 rounds. The wait for contextRemoved serves as a pause of at most 100 ms that ends early
  // when a removal arrives.
  for (int i = 0; i < 100; ++i) {
    devices = ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3));
    // Both must hold in the same round: no device in the list and no bridge. Either one alone
    // could be a state halfway through the clean-up.
    if (devices.empty() && Report(*b).isNull()) break;
    b->WaitEvent("RunControl", "contextRemoved", 100);
  }
  // empty() is true for null as well as for an empty array, so this comparison also makes sure
  // that the last answer was a proper list.
  EXPECT_EQ(devices, Json::Value(Json::arrayValue));
  EXPECT_TRUE(Report(*b).isNull()) << "the bridge made for the gone client is gone too";
  // A further connect shows that the abandoned one left nothing behind that blocks the next.
  Connect(*b);
}

TEST_F(DebugWireTest, AFailedConnectMadeOffTheDispatchThreadCarriesItsTextAndAResultSlot) {
  auto a = Open();
  TcfMessage r = Call(*a, "DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","FailConnect":"no probe here"})"});
  EXPECT_EQ(Error(r)["Format"].asString(), "no probe here");
  // Clients read results by position, so the slot for the ID has to be there even when the connect
  // failed.
  EXPECT_EQ(r.fields.size(), 4u) << "R, token, error, and the null ID";
  EXPECT_TRUE(ParseJson(r.Field(3)).isNull());
}

// A device whose connect is still being made is no context yet: no client
// lists it, so none is left holding it when the connect fails.
TEST_F(DebugWireTest, ADeviceStillBeingConnectedIsListedByNoClient) {
  auto a = Open();
  auto b = Open();
  const std::string held = a->Command(
      "DebugAdapter", "connect", {R"({"Family":"PEBBLE","PartName":"P1","HoldConnect":true,"FailConnect":"no probe"})"});
  ASSERT_TRUE(Error(Call(*a, "Locator", "sync")).isNull());  // the connect waits in its factory now
  // The three services are asked separately because each keeps its own list of contexts, and a
  // device published early could show up in just one of them.
  for (const char* service : {"RunControl", "Memory", "Registers"}) {
    const Json::Value listed = ParseJson(Call(*b, service, "getChildren", {"null"}).Field(3));
    EXPECT_EQ(listed, Json::Value(Json::arrayValue)) << service << ": " << listed.toStyledString();
  }
  EXPECT_TRUE(Error(Call(*b, "Pebble", "releaseConnect")).isNull());
  std::optional<TcfMessage> reply = a->Reply(held, 10000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(Error(*reply)["Format"].asString(), "no probe");
  // The list is checked again after the failure, when a device added too early would have been
  // left behind.
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
}

}  // namespace
