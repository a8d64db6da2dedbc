// Registers and Memory over the test bridge: round trips, events to every
// client, refusals with their texts, and access while the target runs.
#include "DebugTestSupport.h"

namespace {

// Fixture with a connected device and two clients: a sends the commands, while b mostly listens,
// so an event seen by b proves that it went beyond the client that caused it.
class DataTest : public DebugWireTest {
 protected:
  void SetUp() override {
    // The base class is set up first, because the clients are opened after it.
    DebugWireTest::SetUp();
    a = Open();
    b = Open();
    id = Connect(*a);
    // b is brought past the connect's events here, so the tests can count its events from zero.
    Settle(*b);
    core = id + ".core";
    data = Quoted(id + ".m.data");
    code = Quoted(id + ".m.code");
  }
  std::unique_ptr<TcfTestClient> a, b;
  // id and core are bare, ready to be joined with a suffix such as .PC. data and code are already
  // quoted as JSON strings and go into an argument list as they are.
  std::string id, core, data, code;
};

TEST_F(DataTest, RegistersReadBackWhatWasWrittenAndEveryClientHearsOfIt) {
  // The array comparison fixes the order of the registers as well as their names.
  EXPECT_EQ(ParseJson(Call(*a, "Registers", "getChildren", {Quoted(core)}).Field(3)),
            ParseJson("[\"" + core + ".A\",\"" + core + ".X\",\"" + core + ".PC\"]"));
  Json::Value pc = ParseJson(Call(*a, "Registers", "getContext", {Quoted(core + ".PC")}).Field(3));
  EXPECT_EQ(pc["Size"].asInt(), 2);
  EXPECT_EQ(pc["Role"].asString(), "PC");

  EXPECT_EQ(Call(*a, "Registers", "set", {Quoted(core + ".A"), "\"Kg==\""}).Field(2), "");  // 0x2a
  std::optional<TcfMessage> changed = b->WaitEvent("Registers", "registerChanged");
  ASSERT_TRUE(changed);
  // The event names the register but carries no value, so b has to read the register itself, as
  // the next line does.
  EXPECT_EQ(changed->Field(3), Quoted(core + ".A"));
  EXPECT_EQ(Call(*b, "Registers", "get", {Quoted(core + ".A")}).Field(3), "\"Kg==\"");
  // The bridge's own report confirms that the value reached the target: the Base64 byte 0x2a is
  // 42.
  EXPECT_EQ(Report(*a)["a"].asInt(), 42);

  // PC = 0x0003, little-endian.
  EXPECT_EQ(Call(*a, "Registers", "set", {Quoted(core + ".PC"), "\"AwA=\""}).Field(2), "");
  EXPECT_EQ(Report(*a)["pc"].asInt(), 3);
}

TEST_F(DataTest, SeveralRegistersAtOnceTakeTheGivenBytesOfEach) {
  Call(*a, "Registers", "set", {Quoted(core + ".PC"), "\"NBI=\""});  // 0x1234
  Call(*a, "Registers", "set", {Quoted(core + ".A"), "\"BQ==\""});  // 5
  // A whole, then the high byte of PC: 05 12.
  const std::string pieces = "[[\"" + core + ".A\",0,1],[\"" + core + ".PC\",1,1]]";
  EXPECT_EQ(Call(*a, "Registers", "getm", {pieces}).Field(3), "\"BRI=\"");
  // The two events belong to the two set calls above; getm adds none. Counting them also takes
  // them away, so the later count sees only what setm causes.
  EXPECT_EQ(CountEvents(*b, "Registers", "registerChanged", 300), 2);
  // Writes 07 into A and 0x56 into PC's high byte only.
  EXPECT_EQ(Call(*a, "Registers", "setm", {pieces, "\"B1Y=\""}).Field(2), "");
  Json::Value report = Report(*a);
  EXPECT_EQ(report["a"].asInt(), 7);
  // The low byte keeps its 0x34, and the high byte goes from 0x12 to 0x56. Writing a part of a
  // register must leave its other bytes alone.
  EXPECT_EQ(report["pc"].asInt(), 0x5634);
  // One setm sends an event for each register it touched, A and PC.
  EXPECT_EQ(CountEvents(*b, "Registers", "registerChanged", 300), 2);
  EXPECT_EQ(ParseJson(Call(*a, "Registers", "getm", {"[]"}).Field(3)).asString(), "");
}

TEST_F(DataTest, RegisterRefusalsSayWhatIsWrong) {
  struct Case {
    const char* command;
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  // Sizes are checked against the register: PC has 2 bytes, so offset 1 with size 2 would end at
  // byte 3. Where the text is empty only the code is checked, because an empty string is found in
  // any text.
  const Case cases[] = {
      {"get", {"\"nothing\""}, 16, "Unknown context nothing"},
      {"get", {Quoted(core)}, 16, "Not a register: " + core},
      {"set", {Quoted(core + ".PC"), "\"AQ==\""}, 15, "Register " + core + ".PC takes 2 bytes"},
      {"set", {Quoted(core + ".A"), "\"**\""}, 8, ""},
      {"getm", {"[[\"" + core + ".PC\",1,2]]"}, 15, "Bytes 1+2 lie outside register " + core + ".PC"},
      {"getm", {"[\"" + core + ".PC\"]"}, 19, "A list of [\"id\", offset, size] is expected"},
      {"setm", {"[[\"" + core + ".A\",0,1]]", "\"AQI=\""}, 15, "The locations take 1 bytes, not 2"},
  };
  for (const Case& c : cases) {
    Json::Value error = Error(Call(*a, "Registers", c.command, c.args));
    EXPECT_EQ(error["Code"].asInt(), c.code) << c.command << " " << c.text;
    EXPECT_NE(error["Format"].asString().find(c.text), std::string::npos) << error["Format"].asString();
  }
  FailNext(*a, "GetRegister", "Register file unreadable");
  TcfMessage r = Call(*a, "Registers", "get", {Quoted(core + ".X")});
  EXPECT_EQ(Error(r)["Format"].asString(), "Register file unreadable");
  // The value slot is still sent, as null, so the reply keeps its number of fields when the read
  // fails.
  EXPECT_EQ(r.Field(3), "null");
  FailNext(*a, "SetRegister", "Register file locked");
  EXPECT_EQ(Error(Call(*a, "Registers", "set", {Quoted(core + ".X"), "\"AQ==\""}))["Format"].asString(),
            "Register file locked");
  // This covers the whole test: neither the refused commands in the table nor the write that
  // failed in the bridge may tell b of a change.
  EXPECT_FALSE(b->WaitEvent("Registers", "registerChanged", 100)) << "no event for a failed write";
}

TEST_F(DataTest, MemoryReadsBackWhatWasWrittenOrFilledAndEveryClientHearsOfIt) {
  // The arguments are the context, address, word size, byte count and mode, followed by the data
  // in Base64.
  EXPECT_EQ(Call(*a, "Memory", "set", {data, "32", "1", "4", "0", "\"3q2+7w==\""}).Field(2), "");  // de ad be ef
  std::optional<TcfMessage> changed = b->WaitEvent("Memory", "memoryChanged");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Field(3), data);
  EXPECT_EQ(changed->Field(4), R"([{"addr":32,"size":4}])");
  TcfMessage got = Call(*b, "Memory", "get", {data, "32", "1", "4", "0"});
  // The token differs from call to call, so it is copied from the reply itself. The data comes
  // before the empty error and the null list of failed ranges.
  EXPECT_EQ(got.fields, (std::vector<std::string>{"R", got.Field(1), "\"3q2+7w==\"", "", "null"}));

  EXPECT_EQ(Call(*a, "Memory", "fill", {data, "64", "1", "5", "0", "[1,2]"}).Field(2), "");
  // The pattern repeats and is cut off at five bytes. Six are read back to show that the fill did
  // not touch the one after it.
  EXPECT_EQ(Call(*b, "Memory", "get", {data, "64", "1", "6", "0"}).Field(2), "\"AQIBAgEA\"");  // 01 02 01 02 01 00
  // EndBound is the last valid address, not the size, so this space covers 0 to 255.
  EXPECT_EQ(ParseJson(Call(*a, "Memory", "getContext", {data}).Field(3))["EndBound"].asInt(), 255);
}

TEST_F(DataTest, AFailedMemoryAccessNamesTheRangeAndStillSendsAllTheData) {
  // Eight bytes from 250 would reach 257, past the last address 255. The reply reports the whole
  // request as failed, size 8, and not only the two bytes outside.
  TcfMessage r = Call(*a, "Memory", "get", {data, "250", "1", "8", "0"});
  EXPECT_EQ(r.Field(2), "\"AAAAAAAAAAA=\"") << "eight zero bytes";
  Json::Value error = ParseJson(r.Field(3));
  EXPECT_EQ(error["Format"].asString(), "Address range outside the memory space");
  Json::Value ranges = ParseJson(r.Field(4));
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0]["addr"].asInt(), 250);
  EXPECT_EQ(ranges[0]["size"].asInt(), 8);
  EXPECT_EQ(ranges[0]["stat"].asInt(), 0x06);
  EXPECT_EQ(ranges[0]["msg"]["Format"].asString(), "Address range outside the memory space");

  TcfMessage w = Call(*a, "Memory", "set", {Quoted(id + ".m.io"), "0", "1", "1", "0", "\"AQ==\""});
  EXPECT_EQ(Error(w)["Format"].asString(), "This memory space cannot be reached");
  // A set reply has no data, so the error is in Field(2) and the ranges are in Field(3), one place
  // earlier than for get. A failed write also has a different stat from the failed read above.
  EXPECT_EQ(ParseJson(w.Field(3))[0]["stat"].asInt(), 0x0A);
  EXPECT_FALSE(b->WaitEvent("Memory", "memoryChanged", 100));

  struct Case {
    const char* command;
    std::vector<std::string> args;
    int code;
    std::string text;
  };
  // The 2000000-byte set brings no data, yet it is refused for its size and not for the mismatch,
  // so the limit is checked first. The last address is the largest 64-bit value, where a second
  // byte would wrap round to 0. A fill value of 256 does not fit in a byte.
  const Case cases[] = {
      {"set", {data, "0", "1", "3", "0", "\"AQ==\""}, 15, "byte_count is 3 but 1 bytes were given"},
      {"fill", {data, "0", "1", "3", "0", "[]"}, 19, "non-empty array of byte values"},
      {"fill", {data, "0", "1", "3", "0", "[256]"}, 19, "non-empty array of byte values"},
      {"set", {Quoted(core), "0", "1", "1", "0", "\"AQ==\""}, 16, "Not a memory context"},
      {"set", {data, "0", "1", "2000000", "0", "\"\""}, 15, "At most 1048576 bytes per command"},
      {"set", {data, "18446744073709551615", "1", "2", "0", "\"AQI=\""}, 17, "passes the end of the address space"},
  };
  for (const Case& c : cases) {
    Json::Value e = Error(Call(*a, "Memory", c.command, c.args));
    EXPECT_EQ(e["Code"].asInt(), c.code) << c.text;
    EXPECT_NE(e["Format"].asString().find(c.text), std::string::npos) << e["Format"].asString();
  }
  // A refused get keeps the data-first order, with as many zeros as asked
  // for; a size refused as too large leaves nothing to send.
  TcfMessage refused = Call(*a, "Memory", "get", {Quoted("nothing"), "0", "1", "2", "0"});
  EXPECT_EQ(refused.Field(2), "\"AAA=\"");
  EXPECT_EQ(ParseJson(refused.Field(3))["Code"].asInt(), 16);
  EXPECT_EQ(refused.Field(4), "null");
  TcfMessage tooLarge = Call(*a, "Memory", "get", {data, "0", "1", "2000000", "0"});
  EXPECT_EQ(tooLarge.Field(2), "\"\"");
  EXPECT_EQ(ParseJson(tooLarge.Field(3))["Code"].asInt(), 15);
}

TEST_F(DataTest, AccessWhileRunningHaltsTheTargetForItAndLetsItRunAgain) {
  ASSERT_EQ(Call(*a, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  ASSERT_TRUE(WaitRunning(*a, true));
  // Taken only once the target runs, because the resume itself starts the target and would
  // otherwise add to the count of goes.
  Json::Value before = Report(*a);
  EXPECT_EQ(Call(*a, "Memory", "set", {code, "100", "1", "1", "0", "\"AA==\""}).Field(2), "");
  EXPECT_EQ(Call(*a, "Registers", "get", {Quoted(core + ".X")}).Field(2), "");
  Json::Value after = Report(*a);
  EXPECT_TRUE(after["running"].asBool());
  // Two accesses cost two halts and two restarts, one pair each. More would mean needless stops,
  // and fewer that an access went to a running target.
  EXPECT_EQ(after["halts"].asInt(), before["halts"].asInt() + 2);
  EXPECT_EQ(after["goes"].asInt(), before["goes"].asInt() + 2);
  EXPECT_EQ(CountEvents(*a, "RunControl", "contextSuspended", 100), 0) << "a held-still target is no stop";
  // The program kept going between the two.
  EXPECT_GT(Report(*a)["steps"].asInt(), after["steps"].asInt());
}

}  // namespace
