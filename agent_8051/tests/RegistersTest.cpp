// Registers of the 8051 bridge on a simulated chip: the core registers, the
// register banks PSW selects, SFRs through the cache and the page register.
#include <functional>
#include <set>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

class RegistersTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    c = Open();
    id = Connect(*c, "Q8051-F12");
    core = id + ".KCORE_0.";
    sfr = id + ".SFR.";
  }
  std::unique_ptr<TcfTestClient> c;
  std::string id, core, sfr;
};

TEST_F(RegistersTest, CoreRegistersReadBackWhatWasWritten) {
  for (const char* name : {"ACC", "B", "DPL"}) {
    SetReg(*c, sfr + name, {0x5A});
    EXPECT_EQ(GetReg(*c, sfr + name), std::vector<uint8_t>{0x5A}) << name;
  }
  for (int r = 0; r < 8; ++r) SetReg(*c, core + "R" + std::to_string(r), {static_cast<uint8_t>(0x10 + r)});
  for (int r = 0; r < 8; ++r)
    EXPECT_EQ(GetReg(*c, core + "R" + std::to_string(r)), std::vector<uint8_t>{static_cast<uint8_t>(0x10 + r)});
  // Register RAM of bank 0 is R0-R7.
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.R"), "0", "1", "8", "0"});
  EXPECT_EQ(FromBase64(ParseJson(m.Field(2)).asString()),
            (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
}

TEST_F(RegistersTest, PSWSelectsTheBankOfR0ToR7) {
  for (int bank = 0; bank < 4; ++bank) {
    SetReg(*c, sfr + "PSW", {static_cast<uint8_t>(bank << 3)});
    for (int r = 0; r < 8; ++r) SetReg(*c, core + "R" + std::to_string(r), {static_cast<uint8_t>(bank * 8 + r)});
  }
  // The four banks hold what was written in each.
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.R"), "0", "1", "32", "0"});
  std::vector<uint8_t> ram = FromBase64(ParseJson(m.Field(2)).asString());
  ASSERT_EQ(ram.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ram[i], i) << "RAM " << i;
  // PSW 0x10 is bank 2: R3 is RAM 19.
  c->Events().clear();
  SetReg(*c, sfr + "PSW", {0x10});
  EXPECT_EQ(GetReg(*c, core + "R3"), std::vector<uint8_t>{19});
  // A PSW write tells of every R0-R7.
  int changed = 0;
  while (c->WaitEvent("Registers", "registerChanged", 300)) ++changed;
  EXPECT_GE(changed, 8);
}

TEST_F(RegistersTest, AMemoryWriteAtARegisterIsSeenByItsNextRead) {
  EXPECT_EQ(GetReg(*c, sfr + "ACC").size(), 1u);  // cached now
  c->Events().clear();
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "224", "1", "1", "0", Base64({0x77})}).Field(2), "");
  std::optional<TcfMessage> changed = c->WaitEvent("Registers", "registerChanged");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Field(3), Quoted(sfr + "ACC"));
  EXPECT_EQ(GetReg(*c, sfr + "ACC"), std::vector<uint8_t>{0x77});
  // A write that only covers a register's address changes it all the same.
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "223", "1", "2", "0", Base64({0, 0x66})}).Field(2), "");
  EXPECT_EQ(GetReg(*c, sfr + "ACC"), std::vector<uint8_t>{0x66});
}

TEST_F(RegistersTest, PagedSFRsAreReachedOnTheirPageAndThePageIsPutBack) {
  auto sfrByte = [&](int address) {
    TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.S"), std::to_string(address), "1", "1", "0"});
    return FromBase64(ParseJson(m.Field(2)).asString());
  };
  // P1MDOUT lives on page 15 at 0xA5; page 0, selected, has another register there.
  SetReg(*c, sfr + "P1MDOUT", {0x3C});
  EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x00}) << "the page is put back";
  EXPECT_EQ(sfrByte(0xA5), std::vector<uint8_t>{0x00});
  // Any memory write drops the cached pages: the next read goes to page 15 again.
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "144", "1", "1", "0", Base64({0x12})}).Field(2), "");
  EXPECT_EQ(GetReg(*c, sfr + "P1MDOUT"), std::vector<uint8_t>{0x3C});
  EXPECT_EQ(GetReg(*c, sfr + "P1"), std::vector<uint8_t>{0x12});
  EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x00});
}

TEST_F(RegistersTest, AMemoryWriteTellsOfTheRegistersItCoversInTheirOwnSpace) {
  auto changedRegisters = [&] {
    std::set<std::string> ids;
    while (std::optional<TcfMessage> m = c->WaitEvent("Registers", "registerChanged", 300)) ids.insert(m->Field(3));
    return ids;
  };
  struct Case {
    const char* memory;
    int address;
    int size;
    std::set<std::string> registers;
  };
  const Case cases[] = {
      {"S", 0x81, 1, {"KCORE_0.SP"}},
      {"S", 0x80, 2, {"KCORE_0.SP"}},  // covers it without starting there
      {"S", 0x7F + 0x60, 3, {"SFR.ACC"}},
      {"S", 0x82, 2, {"SFR.DPL", "SFR.DPH"}},
      // PSW picks the bank R0-R7 show.
      {"S", 0xCF, 2,
       {"SFR.PSW", "KCORE_0.R0", "KCORE_0.R1", "KCORE_0.R2", "KCORE_0.R3", "KCORE_0.R4", "KCORE_0.R5", "KCORE_0.R6",
        "KCORE_0.R7"}},
      {"R", 0x81, 1, {}},  // SP's address, but in the data space
      {"R", 0x00, 2, {"KCORE_0.R0", "KCORE_0.R1"}},
      {"R", 0x06, 4, {"KCORE_0.R6", "KCORE_0.R7"}},
      {"R", 0x08, 1, {}},  // bank 1, not selected
      {"R", 0xE0, 1, {}},  // ACC's address, but in the data space
      {"X", 0x00, 8, {}},
  };
  for (const Case& k : cases) {
    c->Events().clear();
    const std::vector<uint8_t> bytes(static_cast<size_t>(k.size), 0x07);
    ASSERT_EQ(Call(*c, "Memory", "set",
                   {Quoted(id + ".m." + k.memory), std::to_string(k.address), "1", std::to_string(k.size), "0",
                    Base64(bytes)})
                  .Field(2),
              "")
        << k.memory << " " << k.address;
    std::set<std::string> expected;
    for (const std::string& r : k.registers) expected.insert(Quoted(id + "." + r));
    EXPECT_EQ(changedRegisters(), expected) << k.memory << " " << k.address << " +" << k.size;
  }
  EXPECT_EQ(GetReg(*c, core + "SP"), std::vector<uint8_t>{0x07}) << "read anew after the write";
}

TEST_F(RegistersTest, AWrittenPageRegisterSelectsThePageAndReadsBack) {
  auto sfrByte = [&](int address) {
    TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.S"), std::to_string(address), "1", "1", "0"});
    return FromBase64(ParseJson(m.Field(2)).asString());
  };
  // P1MDOUT (page 15, 0xA5) holds a value of its own, apart from page 0's byte there.
  SetReg(*c, sfr + "P1MDOUT", {0x3C});
  SetReg(*c, sfr + "SFRPAGE", {0x0F});
  EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x0F});
  EXPECT_EQ(sfrByte(0xA7), std::vector<uint8_t>{0x0F});
  EXPECT_EQ(sfrByte(0xA5), std::vector<uint8_t>{0x3C}) << "the io space shows page 15 now";

  // Through the io space, within a longer write: the bytes after the page
  // register land on the page it selects.
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "166", "1", "2", "0", Base64({0x00, 0x00})}).Field(2),
            "");
  EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x00});
  EXPECT_EQ(sfrByte(0xA7), std::vector<uint8_t>{0x00});
  EXPECT_EQ(GetReg(*c, sfr + "P1MDOUT"), std::vector<uint8_t>{0x3C}) << "page 15 was not written";
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "166", "1", "3", "0", Base64({0x11, 0x0F, 0x42})})
                .Field(2),
            "");
  EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x0F});
  EXPECT_EQ(sfrByte(0xA8), std::vector<uint8_t>{0x42});
  EXPECT_EQ(GetReg(*c, sfr + "P1MDOUT"), std::vector<uint8_t>{0x3C});
  SetReg(*c, sfr + "SFRPAGE", {0x00});
  EXPECT_EQ(sfrByte(0xA6), std::vector<uint8_t>{0x11}) << "0xA6 went to page 0";
  EXPECT_NE(sfrByte(0xA8), std::vector<uint8_t>{0x42}) << "0xA8 went to page 15";
}

TEST_F(RegistersTest, ARegisterSetIsAppliedInOrderEachInTheBankCurrentThen) {
  // Clear banks 0 and 1, with bank 0 selected.
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.R"), "0", "1", "16", "0", Base64(std::vector<uint8_t>(16))})
                .Field(2),
            "");
  SetReg(*c, sfr + "PSW", {0x00});
  const std::string pieces = "[[\"" + sfr + "PSW\",0,1],[\"" + core + "R0\",0,1],[\"" + core + "R1\",0,1]]";
  ASSERT_EQ(Call(*c, "Registers", "setm", {pieces, Base64({0x08, 0x55, 0x66})}).Field(2), "");
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.R"), "0", "1", "16", "0"});
  const std::vector<uint8_t> ram = FromBase64(ParseJson(m.Field(2)).asString());
  ASSERT_EQ(ram.size(), 16u);
  EXPECT_EQ(ram[8], 0x55) << "R0 of bank 1";
  EXPECT_EQ(ram[9], 0x66) << "R1 of bank 1";
  EXPECT_EQ(ram[0], 0x00) << "bank 0 untouched";
  EXPECT_EQ(ram[1], 0x00) << "bank 0 untouched";
  EXPECT_EQ(GetReg(*c, core + "R0"), std::vector<uint8_t>{0x55});
}

TEST_F(RegistersTest, SeveralRegistersAtOnceGoThroughOneWriteBack) {
  const std::string pieces = "[[\"" + core + "R2\",0,1],[\"" + core + "R3\",0,1],[\"" + sfr + "ACC\",0,1],[\"" +
                             core + "PC\",0,2]]";
  c->Events().clear();
  ASSERT_EQ(Call(*c, "Registers", "setm", {pieces, Base64({0x22, 0x33, 0xAC, 0x10, 0x00})}).Field(2), "");
  // R2 and R3 are one run of RAM: one memory event for both.
  std::optional<TcfMessage> ram = c->WaitFor(
      [&](const TcfMessage& m) { return m.Field(2) == "memoryChanged" && m.Field(3) == Quoted(id + ".m.R"); }, 5000);
  ASSERT_TRUE(ram);
  EXPECT_EQ(ParseJson(ram->Field(4)), ParseJson(R"([{"addr":2,"size":2}])"));
  EXPECT_EQ(FromBase64(ParseJson(Call(*c, "Registers", "getm", {pieces}).Field(3)).asString()),
            (std::vector<uint8_t>{0x22, 0x33, 0xAC, 0x10, 0x00}));
  EXPECT_EQ(PC(*c, id), 0x10u);
}

TEST_F(RegistersTest, RefusalsCarryTheirTexts) {
  // The PC register takes 4 bytes.
  EXPECT_EQ(Error(Call(*c, "Registers", "set", {Quoted(core + "PC"), Base64({1})}))["Code"].asInt(), 15);
  // A PC the chip does not have.
  Json::Value error = Error(Call(*c, "Registers", "set", {Quoted(core + "PC"), Base64({0xFF, 0xFF, 0x00, 0x00})}));
  EXPECT_FALSE(error["Format"].asString().empty()) << "0xFFFF lies in the reserved area";
}

// Two clients on one chip: whatever one of them does to the chip, the
// other's next register read shows, also for registers it read before.
TEST_F(RegistersTest, AnotherClientsChangesToTheChipShowInARegisterReadBefore) {
  auto other = Open();
  const std::string otherId = Connect(*other, "Q8051-F12");
  const uint32_t loop = WriteLoop(*c, id);
  auto at = [&](const char* space, unsigned address) {
    TcfMessage m = Call(*other, "Memory", "get", {Quoted(otherId + space), std::to_string(address), "1", "1", "0"});
    std::vector<uint8_t> b = FromBase64(ParseJson(m.Field(2)).asString());
    return b.size() == 1 ? b[0] : -1;
  };
  auto runFromTheLoop = [&](const char* mode, const char* count) {
    SetReg(*c, core + "PC", {static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), 0, 0});
    ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), mode, count}).Field(2), "");
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"a register write",
       [&] {
         SetReg(*c, sfr + "ACC", {0x41});
         SetReg(*c, core + "R0", {0x42});
       }},
      {"a memory write",
       [&] {
         ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "224", "1", "1", "0", Base64({0x43})}).Field(2), "");
         ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.R"), "0", "1", "1", "0", Base64({0x44})}).Field(2), "");
       }},
      {"two instruction steps", [&] { runFromTheLoop("2", "2"); }},
      {"a run to a breakpoint",
       [&] {
         // Once through INC A and INC R0, stopped before the jump back.
         const std::string bp = R"({"ID":"back","Enabled":true,"Location":")" + std::to_string(loop + 2) + R"("})";
         ASSERT_EQ(Call(*c, "Breakpoints", "add", {bp}).Field(2), "");
         runFromTheLoop("0", "1");
         ASSERT_TRUE(c->WaitFor(
             [](const TcfMessage& m) { return m.Field(2) == "contextSuspended" && m.Field(5) == "\"Breakpoint\""; },
             10000));
       }},
  };
  SetReg(*c, sfr + "PSW", {0x00});  // R0 is RAM byte 0
  for (const Change& change : changes) {
    // The other client has read both registers just before.
    GetReg(*other, otherId + ".SFR.ACC");
    GetReg(*other, otherId + ".KCORE_0.R0");
    const int accBefore = at(".m.S", 0xE0), r0Before = at(".m.R", 0);
    change.make();
    const int acc = at(".m.S", 0xE0), r0 = at(".m.R", 0);
    ASSERT_NE(acc, accBefore) << change.what << " left ACC as it was";
    ASSERT_NE(r0, r0Before) << change.what << " left R0 as it was";
    EXPECT_EQ(GetReg(*other, otherId + ".SFR.ACC"), std::vector<uint8_t>{static_cast<uint8_t>(acc)}) << change.what;
    EXPECT_EQ(GetReg(*other, otherId + ".KCORE_0.R0"), std::vector<uint8_t>{static_cast<uint8_t>(r0)}) << change.what;
  }
}

// Two clients on one chip: a write through one context changes the
// registers and memory every context on the chip shows, and the clients
// hear of each, for every context, the writer's own included.
TEST_F(RegistersTest, AWriteIsAnnouncedForEveryContextOnTheChip) {
  auto other = Open();
  const std::string otherId = Connect(*other, "Q8051-F12");
  SetReg(*c, sfr + "PSW", {0x00});  // R0 is RAM byte 0
  for (TcfTestClient* client : {c.get(), other.get()}) {
    ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");
    client->Events().clear();
  }
  // Written through the second connection's context.
  SetReg(*other, otherId + ".KCORE_0.R0", {0x11});
  SetReg(*other, otherId + ".SFR.ACC", {0x22});
  ASSERT_EQ(Call(*other, "Memory", "set", {Quoted(otherId + ".m.X"), "16", "1", "2", "0", Base64({1, 2})}).Field(2), "");
  for (TcfTestClient* client : {c.get(), other.get()}) ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");

  struct Event {
    const char* service;
    const char* name;
    std::string context;  // after the device ID
    const char* ranges;   // memoryChanged only
  };
  const Event wanted[] = {
      {"Registers", "registerChanged", ".KCORE_0.R0", nullptr},
      {"Registers", "registerChanged", ".SFR.ACC", nullptr},
      {"Memory", "memoryChanged", ".m.R", R"([{"addr":0,"size":1}])"},
      {"Memory", "memoryChanged", ".m.S", R"([{"addr":224,"size":1}])"},
      {"Memory", "memoryChanged", ".m.X", R"([{"addr":16,"size":2}])"},
  };
  for (TcfTestClient* client : {c.get(), other.get()}) {
    const char* who = client == c.get() ? "the first client" : "the writing client";
    for (const std::string& device : {id, otherId}) {
      for (const Event& e : wanted) {
        const std::string context = device + e.context;
        bool heard = false;
        for (const TcfMessage& m : client->Events())
          heard |= m.Field(1) == e.service && m.Field(2) == e.name && m.Field(3) == Quoted(context) &&
                   (!e.ranges || ParseJson(m.Field(4)) == ParseJson(e.ranges));
        EXPECT_TRUE(heard) << who << " heard no " << e.name << " for " << context;
      }
    }
  }
}


// SFR writes of the adapter (C2 "write direct") that fail once, one after
// another: each chip has another of them fail, so that every step of a
// register write on another SFR page is hit in turn.
constexpr int kWriteDirect = 0x29;

class FailingSFRWriteTest : public AgentTest {};

TEST_F(FailingSFRWriteTest, AFailedWriteOnAnotherPageLeavesTheChipOnItsPageAndItsRetryLands) {
  int failedWrites = 0;
  for (int skip = 0; skip < 8; ++skip) {
    e2e::SimAdapter a;
    a.serial = "SIMF" + std::to_string(skip);
    a.faults = R"([{"kind":"ack","command":)" + std::to_string(kWriteDirect) + R"(,"value":3,"count":1,"skip":)" +
               std::to_string(skip) + "}]";
    ASSERT_EQ(e2e::AddAdapter(QLON_SIM_TOOL, m_dir + "/sim", a), "");
    AgentProcess agent;
    ASSERT_TRUE(agent.Start(m_dir + "/sim", m_dir + "/home"));
    auto c = std::make_unique<TcfTestClient>(agent.Port());
    ASSERT_TRUE(c->Next());
    c->SendHello({"Locator"});
    TcfMessage r = Call(*c, "DebugAdapter", "connect",
                        {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":")" + a.serial + "\"}"});
    if (r.Field(2) != "") continue;  // the failure came while connecting
    ASSERT_TRUE(c->WaitEvent("RunControl", "contextSuspended", 10000));
    const std::string sfr = ParseJson(r.Field(3)).asString() + ".SFR.";
    // P1MDOUT lives on page 15; page 0 is selected.
    TcfMessage set = Call(*c, "Registers", "set", {Quoted(sfr + "P1MDOUT"), Base64({0x3C})});
    if (set.Field(2) == "") continue;  // the failure came before or after the write
    ++failedWrites;
    EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x00}) << "skip " << skip;
    SetReg(*c, sfr + "P1MDOUT", {0x3C});
    EXPECT_EQ(GetReg(*c, sfr + "P1MDOUT"), std::vector<uint8_t>{0x3C}) << "skip " << skip;
    EXPECT_EQ(GetReg(*c, sfr + "SFRPAGE"), std::vector<uint8_t>{0x00}) << "skip " << skip;
    c.reset();
    EXPECT_EQ(agent.Stop(), 0);
  }
  EXPECT_GT(failedWrites, 0) << "no register write met the failing SFR write";
}

}  // namespace
}  // namespace agent8051
