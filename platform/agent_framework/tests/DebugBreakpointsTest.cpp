// Breakpoints over the test bridge: planting by type, refusals in the
// status, enable/disable/change/remove/set, sharing between clients.
#include "DebugTestSupport.h"

namespace {

// Two clients share one connected Pebble, and each test sends Breakpoints commands from one of
// them, then compares three views of the result: the events the other client gets, the status
// asked for by ID, and the target's own report of what is planted. A reply carries its error in
// Field(2) and its result in Field(3), so an empty Field(2) means the command was accepted, not
// that the breakpoint was planted. Planting problems appear only in the status. SetUp opens both
// clients before connecting, so that b also gets the first stop, which Settle then drops to keep
// it out of later waits.
class BreakpointTest : public DebugWireTest {
 protected:
  void SetUp() override {
    DebugWireTest::SetUp();
    a = Open();
    b = Open();
    id = Connect(*a);
    Settle(*b);
  }
  Json::Value Status(TcfTestClient& c, const std::string& bp) {
    return ParseJson(Call(c, "Breakpoints", "getStatus", {Quoted(bp)}).Field(3));
  }
  // The next status event of a breakpoint.
  Json::Value StatusEvent(TcfTestClient& c, const std::string& bp) {
    // The filter includes the quoted ID because several breakpoints can send status events close
    // together. If none comes within 2 seconds the test is marked failed and a null value goes
    // back, so the caller's own checks fail too instead of reading a missing message.
    std::optional<TcfMessage> m = c.WaitFor([&](const TcfMessage& e) {
      return e.Kind() == 'E' && e.Field(1) == "Breakpoints" && e.Field(2) == "status" && e.Field(3) == Quoted(bp);
    }, 2000);
    EXPECT_TRUE(m) << "no status for " << bp;
    return m ? ParseJson(m->Field(4)) : Json::Value();
  }
  std::unique_ptr<TcfTestClient> a, b;
  std::string id;
};

TEST_F(BreakpointTest, HardwareBreakpointsArePlantedUntilTheSlotsRunOut) {
  const std::string props = R"({"ID":"h1","Enabled":true,"Location":"0x10","BreakpointType":"Hardware"})";
  EXPECT_EQ(Call(*a, "Breakpoints", "add", {props}).Field(2), "");
  std::optional<TcfMessage> added = b->WaitEvent("Breakpoints", "contextAdded");
  ASSERT_TRUE(added);
  // The event carries a list even for one breakpoint, hence the brackets around props. Comparing
  // parsed JSON keeps the check independent of key order and spacing.
  EXPECT_EQ(ParseJson(added->Field(3)), ParseJson("[" + props + "]")) << "the client's properties unchanged";
  Json::Value status = StatusEvent(*b, "h1");
  ASSERT_EQ(status["Instances"].size(), 1u);
  // The location "0x10" is read as hexadecimal, so the address comes back as the number 16.
  EXPECT_EQ(status["Instances"][0]["Address"].asInt(), 16);
  EXPECT_EQ(status["Instances"][0]["LocationContext"].asString(), id);
  EXPECT_EQ(status["Instances"][0]["BreakpointType"].asString(), "Hardware");

  // h2 and h3 name no type. h2 still takes a hardware slot, the second and last one after h1,
  // which leaves none for h3.
  Call(*a, "Breakpoints", "add", {R"({"ID":"h2","Enabled":true,"Location":"17"})"});
  Call(*a, "Breakpoints", "add", {R"({"ID":"h3","Enabled":true,"Location":"18"})"});
  // The whole status is compared, so a refused breakpoint must carry the error alone, with no
  // Instances beside it.
  EXPECT_EQ(StatusEvent(*b, "h3"), ParseJson(R"({"Error":"All hardware breakpoints are in use"})"));
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[16,17]"));
  // The refused h3 stays in the table. Being known to the service and being planted are separate
  // states.
  EXPECT_EQ(ParseJson(Call(*a, "Breakpoints", "getIDs").Field(3)), ParseJson(R"(["h1","h2","h3"])"));
  EXPECT_EQ(ParseJson(Call(*a, "Breakpoints", "getProperties", {"\"h1\""}).Field(3)), ParseJson(props));

  // Freeing a slot does not plant the refused one by itself; changing it does.
  Call(*a, "Breakpoints", "remove", {R"(["h2"])"});
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[16]"));
  // The change also moves h3 from 18 to 19, so the address in the status and in the report shows
  // that the new properties were planted, not the old ones.
  EXPECT_EQ(Call(*a, "Breakpoints", "change", {R"({"ID":"h3","Enabled":true,"Location":"19"})"}).Field(2), "");
  EXPECT_EQ(Status(*a, "h3")["Instances"][0]["Address"].asInt(), 19);
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[16,19]"));
}

TEST_F(BreakpointTest, ASoftwareBreakpointIsHiddenFromMemoryReadsAndStopsTheRun) {
  const std::string code = Quoted(id + ".m.code");
  Call(*a, "Breakpoints", "add", {R"({"ID":"s1","Enabled":true,"Location":"3","BreakpointType":"Software"})"});
  EXPECT_EQ(Status(*a, "s1")["Instances"][0]["BreakpointType"].asString(), "Software");
  // The report shows the raw byte in the target, while the Memory read below must return the
  // program's own byte. The two differ only while the software breakpoint is planted.
  EXPECT_EQ(Report(*a)["codeByte"].asInt(), 0xFF) << "the break is in the code";
  EXPECT_EQ(Call(*a, "Memory", "get", {code, "3", "1", "1", "0"}).Field(2), "\"Aw==\"") << "JMP, as the program has it";
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = a->WaitEvent("RunControl", "contextSuspended");
  ASSERT_TRUE(stop);
  // The program runs from 0 through 1 to 3, and the stop must give the address of the breakpoint
  // itself, not one past it.
  EXPECT_EQ(stop->Field(4), "3");
  EXPECT_EQ(stop->Field(5), "\"Breakpoint\"");
  Call(*a, "Breakpoints", "disable", {R"(["s1"])"});
  EXPECT_EQ(Report(*a)["codeByte"].asInt(), 3) << "the code is whole again";
  // An empty object means neither planted nor refused: a disabled breakpoint has no Instances and
  // no Error.
  EXPECT_EQ(Status(*a, "s1"), Json::Value(Json::objectValue));
}

TEST_F(BreakpointTest, EnableDisableAndSetChangeWhatIsPlanted) {
  Call(*a, "Breakpoints", "add", {R"({"ID":"x","Enabled":false,"Location":"5"})"});
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));
  EXPECT_EQ(Call(*a, "Breakpoints", "enable", {R"(["x"])"}).Field(2), "");
  // Waiting on b shows that an enable from one client reaches the others as a change, with the
  // full properties and not just the ID.
  std::optional<TcfMessage> changed = b->WaitEvent("Breakpoints", "contextChanged");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(ParseJson(changed->Field(3))[0]["Enabled"].asBool());
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[5]"));
  Call(*a, "Breakpoints", "disable", {R"(["x"])"});
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));

  // set replaces the client's table: x goes, y and z come.
  EXPECT_EQ(Call(*a, "Breakpoints", "set", {R"([{"ID":"y","Enabled":true,"Location":"6"},{"ID":"z","Enabled":true,"Location":"7"}])"}).Field(2), "");
  std::optional<TcfMessage> removed = b->WaitEvent("Breakpoints", "contextRemoved");
  ASSERT_TRUE(removed);
  EXPECT_EQ(ParseJson(removed->Field(3)), ParseJson(R"(["x"])"));
  EXPECT_EQ(ParseJson(Call(*a, "Breakpoints", "getIDs").Field(3)), ParseJson(R"(["y","z"])"));
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[6,7]"));
  // A null list is accepted like an empty one: the client's whole table goes, and both y and z
  // leave the target.
  EXPECT_EQ(Call(*a, "Breakpoints", "set", {"null"}).Field(2), "");
  EXPECT_EQ(ParseJson(Call(*a, "Breakpoints", "getIDs").Field(3)), Json::Value(Json::arrayValue));
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));
}

TEST_F(BreakpointTest, ABreakpointSetByTwoClientsStaysUntilBothLetGo) {
  const std::string props = R"({"ID":"shared","Enabled":true,"Location":"9"})";
  Call(*a, "Breakpoints", "add", {props});
  // The second add uses the same ID and properties. It must count as another holder and not as an
  // error or a second planting, which is why the report below shows 9 once.
  Call(*b, "Breakpoints", "add", {props});
  // This gives up only a's hold. The breakpoint must stay planted, and no removal may be announced
  // while b still has it.
  Call(*a, "Breakpoints", "remove", {R"(["shared"])"});
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[9]"));
  EXPECT_FALSE(b->WaitEvent("Breakpoints", "contextRemoved", 100));
  b.reset();  // the other holder goes
  // Closing b sends no remove command, so the agent must drop that client's holds itself. The
  // event is awaited before the report is read, because the closing is noticed in the agent's own
  // time. It reaches a even though a gave up its hold earlier.
  std::optional<TcfMessage> removed = a->WaitEvent("Breakpoints", "contextRemoved");
  ASSERT_TRUE(removed);
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));
}

TEST_F(BreakpointTest, BreakpointsThatCannotBePlantedSayWhyAndBadCommandsAreRefused) {
  // Pairs the properties of a breakpoint with the exact error its status must show.
  struct Planting {
    const char* props;
    const char* error;
  };
  const Planting refused[] = {
      {R"({"ID":"p1","Enabled":true,"Location":"&counter"})", "Location \"&counter\" is not an address"},
      {R"({"ID":"p2","Enabled":true})", "The breakpoint has no location"},
      {R"({"ID":"p3","Enabled":true,"Location":"1","BreakpointType":"Magic"})", "Unknown breakpoint type \"Magic\""},
      {R"({"ID":"p4","Enabled":true,"Location":"16","AccessMode":2})", "Watchpoints are not supported by this target"},
  };
  for (const Planting& p : refused) {
    // The add itself succeeds even though planting fails: the breakpoint is kept, and the reason
    // goes into its status.
    EXPECT_EQ(Call(*a, "Breakpoints", "add", {p.props}).Field(2), "") << p.props;
    std::string bp = ParseJson(p.props)["ID"].asString();
    EXPECT_EQ(StatusEvent(*a, bp)["Error"].asString(), p.error);
    // Asked after the event has come, so the status is settled by then. Using b checks that the
    // error belongs to the breakpoint and not to the client that added it.
    EXPECT_EQ(Status(*b, bp)["Error"].asString(), p.error);
  }
  // Must come before the add, since it arms a failure for the next planting. Location 4 is
  // otherwise valid, so the target's own text has to pass through to the status.
  FailNext(*a, "SetHardwareBreakpoint", "Breakpoint unit busy");
  Call(*a, "Breakpoints", "add", {R"({"ID":"p5","Enabled":true,"Location":"4"})"});
  EXPECT_EQ(StatusEvent(*a, "p5")["Error"].asString(), "Breakpoint unit busy");

  // Gives the enable row below a known, disabled breakpoint to stand beside the unknown one.
  Call(*a, "Breakpoints", "add", {R"({"ID":"off","Enabled":false,"Location":"8"})"});
  struct Command {
    const char* name;
    std::string arg;
    int code;
    const char* text;
  };
  // In the enable row the known ID comes first. Handling the IDs one by one without checking them
  // all beforehand would already have enabled "off" when "nobody" is refused.
  const Command bad[] = {
      {"add", R"({"Enabled":true})", 19, "A breakpoint needs an \"ID\""},
      {"change", R"({"ID":"nobody"})", 16, "Unknown breakpoint nobody"},
      {"enable", R"(["off","nobody"])", 16, "Unknown breakpoint nobody"},
      {"remove", R"("p1")", 19, "A list of breakpoint IDs is expected"},
      {"getProperties", "\"nobody\"", 16, "Unknown breakpoint nobody"},
      {"getStatus", "\"nobody\"", 16, "Unknown breakpoint nobody"},
      {"getCapabilities", "\"nothing\"", 16, "Unknown context nothing"},
  };
  for (const Command& c : bad) {
    Json::Value error = Error(Call(*a, "Breakpoints", c.name, {c.arg}));
    EXPECT_EQ(error["Code"].asInt(), c.code) << c.name;
    EXPECT_EQ(error["Format"].asString(), c.text) << c.name;
  }
  // An enable naming an unknown ID changed nothing.
  EXPECT_FALSE(ParseJson(Call(*a, "Breakpoints", "getProperties", {"\"off\""}).Field(3))["Enabled"].asBool());
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));
}

TEST_F(BreakpointTest, CapabilitiesAndBreakpointsForOtherContexts) {
  Json::Value caps = ParseJson(Call(*a, "Breakpoints", "getCapabilities", {Quoted(id)}).Field(3));
  EXPECT_EQ(caps["ID"].asString(), id);
  EXPECT_TRUE(caps["BreakpointType"].asBool());
  EXPECT_TRUE(caps["Location"].asBool());
  EXPECT_EQ(caps["AccessMode"].asInt(), 7);
  EXPECT_FALSE(caps["Condition"].asBool());
  // The empty context is accepted and echoed back as it was sent, unlike the unknown name
  // "nothing" in the test above.
  EXPECT_EQ(ParseJson(Call(*a, "Breakpoints", "getCapabilities", {"\"\""}).Field(3))["ID"].asString(), "");
  // A breakpoint for another context is kept but not planted here.
  Call(*a, "Breakpoints", "add", {R"({"ID":"other","Enabled":true,"Location":"2","ContextIds":["dev99"]})"});
  // Not being meant for this target is no error, so the status is empty and not a refusal.
  EXPECT_EQ(Status(*a, "other"), Json::Value(Json::objectValue));
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], Json::Value(Json::arrayValue));
  // Joined at run time because the connection's ID is known only after Connect. It uses the same
  // location as "other", so the [2] below can come only from the context match.
  Call(*a, "Breakpoints", "add", {"{\"ID\":\"mine\",\"Enabled\":true,\"Location\":\"2\",\"ContextIds\":[\"" + id + "\"]}"});
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[2]"));
}

TEST_F(BreakpointTest, BreakpointsSetBeforeAConnectionArePlantedWhenItComes) {
  // SetUp has already connected a target, which has to go first so that the breakpoint is added
  // with nothing to plant it in.
  Call(*a, "DebugAdapter", "disconnect", {Quoted(id)});
  Call(*a, "Breakpoints", "add", {R"({"ID":"early","Enabled":true,"Location":"1"})"});
  EXPECT_EQ(Status(*a, "early"), Json::Value(Json::objectValue));
  // Connect returns once the first stop is reported, so the report right after it checks that the
  // breakpoint was in place without any further command. The status must then name this new
  // connection.
  const std::string next = Connect(*a);
  EXPECT_EQ(Report(*a)["hardwareBreakpoints"], ParseJson("[1]"));
  EXPECT_EQ(Status(*a, "early")["Instances"][0]["LocationContext"].asString(), next);
}

}  // namespace
