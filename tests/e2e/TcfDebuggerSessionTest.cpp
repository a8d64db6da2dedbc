// Both agents as a debugger uses them on simulated chips: a breakpoint hit
// and resumed past, register and memory round trips on a banked C2 chip and
// on a JTAG chip (checked against the chip's flash byte for byte), and two
// clients on one adapter while a third is refused another adapter, or the
// open adapter as another part or over another debug interface. Built once
// per agent.
#include <fstream>
#include <iterator>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

std::vector<uint8_t> Data(const TcfMessage& get) { return FromBase64(ParseJson(get.Field(2)).asString()); }

class DebuggerSessionTest : public AgentTest {
 protected:
  // Memory.set of bytes, answered without an error.
  void Write(TcfTestClient& c, const std::string& space, uint32_t address, const std::vector<uint8_t>& bytes) {
    TcfMessage r = Call(c, "Memory", "set",
                        {Quoted(space), std::to_string(address), "1", std::to_string(bytes.size()), "0", Base64(bytes)});
    ASSERT_EQ(r.fields.size(), 4u) << space;
    EXPECT_TRUE(Error(r).isNull()) << space << " at " << address << ": " << r.Field(2);
  }
  std::vector<uint8_t> Read(TcfTestClient& c, const std::string& space, uint32_t address, size_t length) {
    TcfMessage r = Call(c, "Memory", "get", {Quoted(space), std::to_string(address), "1", std::to_string(length), "0"});
    EXPECT_EQ(r.Field(3), "") << space << " at " << address;
    return Data(r);
  }
  std::vector<uint8_t> Chip(const std::string& serial, uint32_t address, uint32_t length) {
    return e2e::ReadCode(QLON_SIM_TOOL, m_dir + "/sim", serial, address, length);
  }
};

TEST_F(DebuggerSessionTest, ABreakpointIsHitAndEachResumeGoesPastItToTheNextRound) {
  auto c = Open();
  const std::string dev = Connect(*c, "Q8051-F12");
  const uint32_t tick = Symbol("_tick");
  const uint32_t counter = Symbol("_counter");
  ASSERT_EQ(Call(*c, "Breakpoints", "add", {R"({"ID":"tick","Enabled":true,"Location":")" + std::to_string(tick) + "\"}"})
                .Field(2),
            "");
  // Each round of the loop passes tick() once: the stop that follows a
  // resume from the breakpoint is the next round's, not the same one again.
  for (uint8_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(dev), "0", "1"}).Field(2), "") << "round " << +round;
    std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
    ASSERT_TRUE(stop) << "round " << +round;
    EXPECT_EQ(stop->Field(4), std::to_string(tick)) << "round " << +round;
    EXPECT_EQ(stop->Field(5), "\"Breakpoint\"") << "round " << +round;
    EXPECT_EQ(ParseJson(stop->Field(6))["BPs"][0].asString(), "tick") << "round " << +round;
    TcfMessage state = Call(*c, "RunControl", "getState", {Quoted(dev)});
    EXPECT_EQ(state.Field(3), "true");
    EXPECT_EQ(state.Field(4), std::to_string(tick));
    EXPECT_EQ(ParseJson(state.Field(6))["BPs"][0].asString(), "tick") << "the state the stop was reported with";
    EXPECT_EQ(Read(*c, dev + ".m.R", counter, 2), (std::vector<uint8_t>{round, 0})) << "round " << +round;
  }
  // Without the breakpoint the program runs to its end.
  ASSERT_EQ(Call(*c, "Breakpoints", "remove", {R"(["tick"])"}).Field(2), "");
  ASSERT_EQ(Call(*c, "Breakpoints", "add", {R"({"ID":"end","Enabled":true,"Location":")" +
                                             std::to_string(Symbol("_finished")) + "\"}"})
                .Field(2),
            "");
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(dev), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 20000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(Symbol("_finished")));
  EXPECT_EQ(Read(*c, dev + ".m.R", counter, 2), (std::vector<uint8_t>{40, 0}));
}

// A chip to debug and where its spaces end.
struct ChipCase {
  const char* name;
  const char* part;
  int hardwareId;
  int derivativeId;
  const char* interface;  // empty: the device's usual one
  const char* connectExtra;
  uint32_t codeAddress;  // erased flash past the program
  uint32_t xdataEnd;     // one past the last XRAM byte
  bool banked;
};

const ChipCase kChips[] = {
    {"BankedC2", "Q8051-F42", 42, 0xD0, "", "", 0x11000, 0x2000, true},
    {"Jtag", "Q8051-J1", 1, 0x08, "JTAG", R"("TargetInterface":"jtag")", 0x1800, 0x400, false},
};

// A session on the chip a table row describes.
template <class Row>
class ChipRowTest : public DebuggerSessionTest, public ::testing::WithParamInterface<Row> {
 protected:
  e2e::SimAdapter Adapter() const override {
    e2e::SimAdapter a;
    a.hardwareId = this->GetParam().hardwareId;
    a.derivativeId = this->GetParam().derivativeId;
    a.interface = this->GetParam().interface;
    return a;
  }
};

using ChipRoundTripTest = ChipRowTest<ChipCase>;

TEST_P(ChipRoundTripTest, RegistersAndMemoryReadBackWhatWasWritten) {
  const ChipCase& chip = GetParam();
  auto c = Open();
  const std::string dev = Connect(*c, chip.part, chip.connectExtra);

  SetReg(*c, dev + ".SFR.ACC", {0xA5});
  SetReg(*c, dev + ".SFR.B", {0x3C});
  EXPECT_EQ(GetReg(*c, dev + ".SFR.ACC"), std::vector<uint8_t>{0xA5});
  EXPECT_EQ(GetReg(*c, dev + ".SFR.B"), std::vector<uint8_t>{0x3C});
  // R3 of register bank 2 is data byte 0x13; each register of a set lands
  // in the bank that is current when it is written.
  SetReg(*c, dev + ".SFR.PSW", {0x10});
  SetReg(*c, dev + ".KCORE_0.R3", {0x5C});
  EXPECT_EQ(Read(*c, dev + ".m.R", 0x13, 1), std::vector<uint8_t>{0x5C});
  const std::string pieces = "[[" + Quoted(dev + ".SFR.PSW") + ",0,1],[" + Quoted(dev + ".KCORE_0.R0") + ",0,1]]";
  ASSERT_EQ(Call(*c, "Registers", "setm", {pieces, Base64({0x08, 0x66})}).Field(2), "");
  EXPECT_EQ(Read(*c, dev + ".m.R", 0x08, 1), std::vector<uint8_t>{0x66}) << "R0 of bank 1";
  TcfMessage both = Call(*c, "Registers", "getm", {pieces});
  EXPECT_EQ(FromBase64(ParseJson(both.Field(3)).asString()), (std::vector<uint8_t>{0x08, 0x66}));
  SetReg(*c, dev + ".KCORE_0.PC", {0x34, 0x01, 0x00, 0x00});
  EXPECT_EQ(PC(*c, dev), 0x134u);

  std::vector<uint8_t> bytes(16);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xC0 + i * 3);
  Write(*c, dev + ".m.R", 0x30, bytes);
  EXPECT_EQ(Read(*c, dev + ".m.R", 0x30, 16), bytes);
  Write(*c, dev + ".m.X", chip.xdataEnd - 16, bytes);
  EXPECT_EQ(Read(*c, dev + ".m.X", chip.xdataEnd - 16, 16), bytes);
  // A write that would run past the end is refused whole.
  TcfMessage past = Call(*c, "Memory", "set",
                         {Quoted(dev + ".m.X"), std::to_string(chip.xdataEnd - 8), "1", "16", "0", Base64(bytes)});
  EXPECT_FALSE(Error(past).isNull());
  EXPECT_EQ(Read(*c, dev + ".m.X", chip.xdataEnd - 16, 16), bytes) << "nothing of the refused write lands";

  // Flash: the agent reads it back, and so does the chip itself.
  Write(*c, dev + ".m.C", chip.codeAddress, bytes);
  EXPECT_EQ(Read(*c, dev + ".m.C", chip.codeAddress, 16), bytes);
  EXPECT_EQ(Chip("SIM0001", chip.codeAddress, 16), bytes);
  EXPECT_EQ(Chip("SIM0001", chip.codeAddress + 16, 16), std::vector<uint8_t>(16, 0xFF)) << "and no more";
  if (chip.banked) {
    // The bank register shows the flash bank in the upper half of the CPU's
    // code space: physical 0x11000 is 0x9000 with bank 2 selected.
    SetReg(*c, dev + ".SFR.PSBANK", {0x02});
    EXPECT_EQ(GetReg(*c, dev + ".SFR.PSBANK"), std::vector<uint8_t>{0x02});
    EXPECT_EQ(Read(*c, dev + ".m.E", chip.codeAddress - 0x8000, 16), bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipRoundTripTest, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<ChipCase>& row) { return row.param.name; });

// The attached adapters are listed; two debuggers on one adapter share it;
// a third asking for another adapter is refused and writes nothing anywhere;
// one debugger's disconnect leaves the other's session as it was, and the
// last one's channel closing frees the adapter.
TEST_F(DebuggerSessionTest, TwoClientsShareTheAdapterAndAClientAskingForAnotherIsRefused) {
  e2e::SimAdapter other;
  other.serial = "SIM0002";
  ASSERT_EQ(e2e::AddAdapter(QLON_SIM_TOOL, m_dir + "/sim", other), "");
  e2e::WriteFlash(m_dir + "/sim", other.serial, {});
  auto a = Open();
  auto b = Open();
  auto refused = Open();
  // The debugger offers a choice of the attached adapters.
  Json::Value adapters = ParseJson(Call(*a, "DebugAdapter", "getAdapters").Field(3));
  ASSERT_EQ(adapters.size(), 2u) << adapters.toStyledString();
  for (Json::ArrayIndex i = 0; i < 2; ++i) {
    EXPECT_EQ(adapters[i]["SerialNumber"].asString(), i == 0 ? "SIM0001" : "SIM0002");
    EXPECT_EQ(adapters[i]["ProductName"].asString(), "QLON Debug Adapter");
    EXPECT_EQ(adapters[i]["Kind"].asString(), "debug-adapter");
  }
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  const std::string second = Connect(*b, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  EXPECT_NE(first, second);

  const std::vector<uint8_t> bytes = {0x22, 0x22, 0x5A, 0xA5};
  Write(*a, first + ".m.X", 0x40, bytes);
  EXPECT_EQ(Read(*b, second + ".m.X", 0x40, 4), bytes) << "one target behind both";
  SetReg(*b, second + ".SFR.ACC", {0x77});
  EXPECT_EQ(GetReg(*a, first + ".SFR.ACC"), std::vector<uint8_t>{0x77});

  for (const char* serial : {"SIM0002", "NOSUCH"}) {
    TcfMessage r = Call(*refused, "DebugAdapter", "connect",
                        {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":")" + std::string(serial) + "\"}"});
    ASSERT_EQ(r.fields.size(), 4u) << serial;
    const std::string text = Error(r)["Format"].asString();
    EXPECT_NE(text.find(serial), std::string::npos) << text;
    EXPECT_NE(text.find("SIM0001"), std::string::npos) << "the open adapter is named: " << text;
    EXPECT_TRUE(ParseJson(r.Field(3)).isNull()) << serial;
  }
  // The refused client holds no context to write through, and a flash
  // write on the open adapter lands on its own chip only.
  EXPECT_EQ(ParseJson(Call(*refused, "RunControl", "getChildren", {"null"}).Field(3)).size(), 2u)
      << "the two shared contexts only";
  Write(*a, first + ".m.C", 0x3000, {0x22, 0x22});
  EXPECT_EQ(Chip("SIM0001", 0x3000, 2), (std::vector<uint8_t>{0x22, 0x22}));
  EXPECT_EQ(Chip("SIM0002", 0x3000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  // b's disconnect ends b's context only.
  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(second)}).Field(2), "");
  EXPECT_FALSE(Error(Call(*b, "RunControl", "getState", {Quoted(second)})).isNull());
  TcfMessage state = Call(*a, "RunControl", "getState", {Quoted(first)});
  EXPECT_TRUE(Error(state).isNull()) << state.Field(2);
  EXPECT_EQ(Read(*a, first + ".m.X", 0x40, 4), bytes);
  // a's channel closing takes its context with it, and with the last
  // context gone the other adapter is free.
  a.reset();
  const Json::Value devices = DevicesAfterRelease(*refused);
  ASSERT_TRUE(devices.empty()) << devices.toStyledString();
  const std::string third = Connect(*refused, "Q8051-F12", R"("SerialNumber":"SIM0002")");
  EXPECT_EQ(Read(*refused, third + ".m.C", 0x3000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

// Two debuggers on one chip, each with a breakpoint at the same address: the
// chip has one breakpoint there, and it stays while either client holds its
// own, also after the other removes its breakpoint or disconnects.
TEST_F(DebuggerSessionTest, ABreakpointTwoClientsShareStaysUntilTheLastOfThemRemovesIt) {
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  const std::string second = Connect(*b, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  const std::string tick = std::to_string(Symbol("_tick"));
  const std::string finished = std::to_string(Symbol("_finished"));
  auto add = [&](TcfTestClient& c, const std::string& id, const std::string& at) {
    ASSERT_EQ(Call(c, "Breakpoints", "add", {R"({"ID":")" + id + R"(","Enabled":true,"Location":")" + at + R"("})"})
                  .Field(2),
              "")
        << id;
  };
  auto remove = [&](TcfTestClient& c, const std::string& id) {
    ASSERT_EQ(Call(c, "Breakpoints", "remove", {"[" + Quoted(id) + "]"}).Field(2), "") << id;
  };
  // Where a run of the first context stops; the breakpoint at the end keeps
  // a run that passes tick() from going on for ever.
  auto runStopsAt = [&]() -> std::string {
    a->Events().clear();
    EXPECT_EQ(Call(*a, "RunControl", "resume", {Quoted(first), "0", "1"}).Field(2), "");
    std::optional<TcfMessage> stop;
    while ((stop = a->WaitEvent("RunControl", "contextSuspended", 20000)) && stop->Field(3) != Quoted(first)) {
    }
    return stop ? stop->Field(4) : "no stop";
  };
  add(*a, "a-tick", tick);
  add(*b, "b-tick", tick);
  add(*b, "end", finished);
  remove(*a, "a-tick");
  EXPECT_EQ(runStopsAt(), tick) << "b's breakpoint is still on the chip after a removed its own";

  // b's connection ends while its breakpoints stay (they are b's channel's,
  // and apply to the connection that remains): still a stop at tick().
  ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(second)}).Field(2), "");
  EXPECT_EQ(runStopsAt(), tick);
  // With the last breakpoint at tick() gone the chip has none there.
  remove(*b, "b-tick");
  EXPECT_EQ(runStopsAt(), finished);
}

// A debugger connected to the open adapter, and the others that may share it
// or must be refused: the contexts of a connection are built from its part's
// description and speak over its interface, so only the part and interface
// the adapter was opened with describe the chip behind it.
struct SharingCase {
  const char* name;
  int hardwareId;
  int derivativeId;
  const char* interface;  // empty: the device's usual one
  const char* part;
  const char* extra;  // the opening connect's further properties
  const char* interfaceName;
  uint32_t xdataEnd;
  std::vector<const char*> refused;  // connect properties after "Family"
  std::vector<const char*> sharing;  // "TargetInterface" of a connect that shares, or empty
};

const SharingCase kSharingCases[] = {
    {"C2Part", 12, 0x67, "", "Q8051-F12", R"("SerialNumber":"SIM0001")", "C2", 0x800,
     {R"("PartName":"Q8051-J1","TargetInterface":"jtag")", R"("PartName":"Q8051-F42")",
      R"("PartName":"Q8051-F12","TargetInterface":"JTAG","SerialNumber":"SIM0001")"},
     {"", R"("TargetInterface":"c2")"}},
    // Left out, the interface is C2, which this adapter was not opened with.
    {"JtagPart", 1, 0x08, "JTAG", "Q8051-J1", R"("TargetInterface":"jtag")", "JTAG", 0x400,
     {R"("PartName":"Q8051-J1")", R"("PartName":"Q8051-J1","TargetInterface":"C2")",
      R"("PartName":"Q8051-F12","TargetInterface":"JTAG")"},
     {R"("TargetInterface":"JTAG")"}},
};

class SharingTest : public ChipRowTest<SharingCase> {
 protected:
  // What the chip holds: its flash and scratch file, and its RAM, XRAM and
  // SFRs as the first debugger reads them.
  std::vector<std::vector<uint8_t>> ChipState(TcfTestClient& c, const std::string& dev) {
    std::ifstream nv(m_dir + "/sim/SIM0001.nv", std::ios::binary);
    std::vector<uint8_t> flash((std::istreambuf_iterator<char>(nv)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(flash.empty());
    return {flash, Read(c, dev + ".m.R", 0, 256), Read(c, dev + ".m.X", 0, GetParam().xdataEnd),
            Read(c, dev + ".m.S", 0x80, 0x80)};
  }
};

TEST_P(SharingTest, AConnectAsAnotherPartOrInterfaceIsRefusedAndTheOpenSessionGoesOnUntouched) {
  const SharingCase& row = GetParam();
  auto a = Open();
  auto b = Open();
  const std::string first = Connect(*a, row.part, row.extra);
  Write(*a, first + ".m.X", 0x40, {0x5A, 0xA5, 0x11});
  SetReg(*a, first + ".SFR.ACC", {0x3C});
  const std::vector<std::vector<uint8_t>> before = ChipState(*a, first);

  for (const char* props : row.refused) {
    const std::string body = std::string(R"({"Family":"8051")") + (*props ? "," : "") + props + "}";
    TcfMessage r = Call(*b, "DebugAdapter", "connect", {body});
    ASSERT_EQ(r.fields.size(), 4u) << body;
    EXPECT_TRUE(ParseJson(r.Field(3)).isNull()) << body << ": no context";
    const std::string text = Error(r)["Format"].asString();
    // Every refused request differs from the open connection in part or
    // interface, so only the open one's description reads like this.
    const std::string openAs = "as part " + std::string(row.part) + " over " + row.interfaceName;
    for (const std::string& named : {std::string("SIM0001"), openAs})
      EXPECT_NE(text.find(named), std::string::npos) << body << ": \"" << named << "\" not in: " << text;
  }
  EXPECT_EQ(ParseJson(Call(*b, "RunControl", "getChildren", {"null"}).Field(3)), ParseJson("[" + Quoted(first) + "]"))
      << "the refused connects left no context";
  EXPECT_EQ(ChipState(*a, first), before) << "nothing of the refused connects reached the chip";

  // The first debugger's session goes on as it was.
  EXPECT_EQ(GetReg(*a, first + ".SFR.ACC"), std::vector<uint8_t>{0x3C});
  ASSERT_TRUE(Error(Call(*a, "RunControl", "resume", {Quoted(first), "0", "1"})).isNull());
  ASSERT_TRUE(Error(Call(*a, "RunControl", "suspend", {Quoted(first)})).isNull());
  ASSERT_TRUE(a->WaitEvent("RunControl", "contextSuspended", 10000));
  Write(*a, first + ".m.X", 0x48, {0x77});
  EXPECT_EQ(Read(*a, first + ".m.X", 0x48, 1), std::vector<uint8_t>{0x77});

  // The same part over the same interface shares the adapter, however the
  // interface is spelt (or left out where that means the same one).
  for (const char* sharing : row.sharing) {
    const std::string id = Connect(*b, row.part, sharing);
    ASSERT_FALSE(id.empty()) << sharing;
    EXPECT_EQ(Read(*b, id + ".m.X", 0x48, 1), std::vector<uint8_t>{0x77}) << sharing << ": one chip behind both";
    ASSERT_EQ(Call(*b, "DebugAdapter", "disconnect", {Quoted(id)}).Field(2), "") << sharing;
  }
  EXPECT_EQ(Read(*a, first + ".m.X", 0x40, 3), (std::vector<uint8_t>{0x5A, 0xA5, 0x11}));
}

INSTANTIATE_TEST_SUITE_P(OpenAs, SharingTest, ::testing::ValuesIn(kSharingCases),
                         [](const ::testing::TestParamInfo<SharingCase>& row) { return row.param.name; });

}  // namespace
}  // namespace agent8051
