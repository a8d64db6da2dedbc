// Registers of the 8051 bridge on a simulated chip: the core registers, the
// register banks PSW selects, SFRs through the cache and the page register.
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

TEST_F(RegistersTest, OnlyAWriteStartingAtARegisterTellsOfIt) {
  auto changedRegisters = [&] {
    std::vector<std::string> ids;
    while (std::optional<TcfMessage> m = c->WaitEvent("Registers", "registerChanged", 300)) ids.push_back(m->Field(3));
    return ids;
  };
  c->Events().clear();
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "129", "1", "2", "0", Base64({0x60, 0x00})}).Field(2), "");
  EXPECT_EQ(changedRegisters(), std::vector<std::string>{Quoted(core + "SP")});
  EXPECT_EQ(GetReg(*c, core + "SP"), std::vector<uint8_t>{0x60});
  ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(id + ".m.S"), "128", "1", "2", "0", Base64({0xFF, 0x50})}).Field(2), "");
  EXPECT_EQ(changedRegisters(), std::vector<std::string>{});
  EXPECT_EQ(GetReg(*c, core + "SP"), std::vector<uint8_t>{0x50}) << "read anew all the same";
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

}  // namespace
}  // namespace agent8051
