// The other kinds of device: a banked part, whose PC is linear and whose
// bank register tells the execution view of the change, a banked part on
// JTAG, and a part on JTAG without SFR pages.
#include <functional>
#include <set>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

e2e::SimAdapter JtagAdapter(int hardwareId, int derivativeId) {
  e2e::SimAdapter a;
  a.hardwareId = hardwareId;
  a.derivativeId = derivativeId;
  a.interface = "JTAG";
  return a;
}

class BankedDeviceTest : public AgentTest {
 protected:
  e2e::SimAdapter Adapter() const override { return BankedAdapter(); }
};

TEST_F(BankedDeviceTest, ThePCIsLinearInTheActiveBank) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string psbank = id + ".SFR.PSBANK";
  SetReg(*c, psbank, {0x02});
  // The execution view hears that its window shows another bank.
  std::optional<TcfMessage> changed = c->WaitFor(
      [&](const TcfMessage& m) { return m.Field(2) == "memoryChanged" && m.Field(3) == Quoted(id + ".m.E"); }, 5000);
  ASSERT_TRUE(changed);
  EXPECT_EQ(ParseJson(changed->Field(4)), ParseJson(R"([{"addr":32768,"size":32768}])"));
  // 0x11000 in bank 2 is CPU address 0x9000.
  SetReg(*c, id + ".KCORE_0.PC", {0x00, 0x10, 0x01, 0x00});
  EXPECT_EQ(PC(*c, id), 0x11000u);
  SetReg(*c, psbank, {0x01});
  EXPECT_EQ(PC(*c, id), 0x9000u);
  SetReg(*c, psbank, {0x03});
  EXPECT_EQ(PC(*c, id), 0x19000u);
  // Below the window the bank does not matter.
  SetReg(*c, id + ".KCORE_0.PC", {0x34, 0x12, 0x00, 0x00});
  EXPECT_EQ(PC(*c, id), 0x1234u);
}

// This part's debug logic keeps the program's SFR page aside while halted and
// puts it back at the next run: a page written by the debugger must be that
// one, or the program runs on the page it had.
TEST_F(BankedDeviceTest, AWrittenSFRPageIsTheProgramsPageAfterARun) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string io = id + ".m.S";
  auto pageInMemory = [&] {
    TcfMessage m = Call(*c, "Memory", "get", {Quoted(io), "167", "1", "1", "0"});
    return FromBase64(ParseJson(m.Field(2)).asString());
  };
  auto step = [&] {
    c->Events().clear();
    ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "2", "1"}).Field(2), "");
    ASSERT_TRUE(c->WaitEvent("RunControl", "contextSuspended", 10000));
  };
  struct Case {
    const char* how;
    std::function<void(uint8_t)> write;
  };
  const Case cases[] = {
      {"register", [&](uint8_t page) { SetReg(*c, id + ".SFR.SFRPAGE", {page}); }},
      {"memory, the page register alone",
       [&](uint8_t page) {
         ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(io), "167", "1", "1", "0", Base64({page})}).Field(2), "");
       }},
      {"memory, a range over it",
       [&](uint8_t page) {
         ASSERT_EQ(Call(*c, "Memory", "set", {Quoted(io), "166", "1", "2", "0", Base64({0x00, page})}).Field(2), "");
       }},
  };
  uint8_t page = 0x0F;
  for (const Case& k : cases) {
    k.write(page);
    EXPECT_EQ(GetReg(*c, id + ".SFR.SFRPAGE"), std::vector<uint8_t>{page}) << k.how;
    EXPECT_EQ(pageInMemory(), std::vector<uint8_t>{page}) << k.how;
    step();
    EXPECT_EQ(GetReg(*c, id + ".SFR.SFRPAGE"), std::vector<uint8_t>{page}) << k.how << ", after a step";
    EXPECT_EQ(pageInMemory(), std::vector<uint8_t>{page}) << k.how << ", after a step";
    page = page == 0x0F ? 0x00 : 0x0F;
  }
}

class BankWindowTest : public BothAgentsTest {
 protected:
  e2e::SimAdapter Adapter() const override { return BankedAdapter(); }
};

// The bank register picks the bank the execution view shows above 0x8000:
// however it is written, every client hears that this window of every
// execution view changed, and nothing of the flash spaces, which did not.
TEST_P(BankWindowTest, AWriteOfTheBankRegisterAnnouncesTheExecutionViewsWindowAndNothingElse) {
  auto c = Open();
  auto other = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string otherId = Connect(*other, "Q8051-F42");
  const std::string psbank = id + ".SFR.PSBANK";
  const std::string sfr = Quoted(id + ".m.S");
  // Each bank's first byte tells it apart.
  for (uint8_t bank = 1; bank < 4; ++bank)
    ASSERT_EQ(Call(*c, "Memory", "set",
                   {Quoted(id + ".m.C"), std::to_string(bank * 0x8000), "1", "1", "0", Base64({bank})})
                  .Field(2),
              "");
  struct Case {
    const char* how;
    std::function<void(uint8_t)> write;
  };
  const Case cases[] = {
      {"Registers.set", [&](uint8_t bank) { SetReg(*c, psbank, {bank}); }},
      {"Registers.setm",
       [&](uint8_t bank) {
         ASSERT_EQ(Call(*c, "Registers", "setm", {"[[" + Quoted(psbank) + ",0,1]]", Base64({bank})}).Field(2), "");
       }},
      {"Memory.set of the register",
       [&](uint8_t bank) { ASSERT_EQ(Call(*c, "Memory", "set", {sfr, "132", "1", "1", "0", Base64({bank})}).Field(2), ""); }},
      {"Memory.set of a range over it",
       [&](uint8_t bank) {
         ASSERT_EQ(Call(*c, "Memory", "set", {sfr, "131", "1", "2", "0", Base64({0x00, bank})}).Field(2), "");
       }},
      {"Memory.fill",
       [&](uint8_t bank) {
         ASSERT_EQ(Call(*c, "Memory", "fill", {sfr, "132", "1", "1", "0", "[" + std::to_string(bank) + "]"}).Field(2),
                   "");
       }},
  };
  const Json::Value window = ParseJson(R"([{"addr":32768,"size":32768}])");
  uint8_t bank = 1;
  for (const Case& k : cases) {
    bank = static_cast<uint8_t>(bank % 3 + 1);
    for (TcfTestClient* client : {c.get(), other.get()}) {
      ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");
      client->Events().clear();
    }
    k.write(bank);
    for (TcfTestClient* client : {c.get(), other.get()}) {
      ASSERT_EQ(Call(*client, "Locator", "sync").Field(2), "");
      const char* who = client == c.get() ? "the writing client" : "the other client";
      std::set<std::string> changed;
      for (const TcfMessage& m : client->Events()) {
        if (m.Field(2) != "memoryChanged") continue;
        changed.insert(ParseJson(m.Field(3)).asString());
        if (m.Field(3) == Quoted(id + ".m.E") || m.Field(3) == Quoted(otherId + ".m.E")) {
          EXPECT_EQ(ParseJson(m.Field(4)), window) << k.how << ", " << who;
        }
      }
      // The SFR space itself changed too: the register lives there.
      const std::set<std::string> wanted = {id + ".m.E", otherId + ".m.E", id + ".m.S", otherId + ".m.S"};
      EXPECT_EQ(changed, wanted) << k.how << ", " << who;
    }
    TcfMessage m = Call(*other, "Memory", "get", {Quoted(otherId + ".m.E"), "32768", "1", "1", "0"});
    EXPECT_EQ(FromBase64(ParseJson(m.Field(2)).asString()), std::vector<uint8_t>{bank}) << k.how << ": the window shows it";
  }
}

INSTANTIATE_FOR_BOTH_AGENTS(BankWindowTest);

// A banked part on JTAG: the library does not read this part's bank
// register, the bridge does, so the PC is still the linear address the core
// fetches from.
class BankedJtagDeviceTest : public AgentTest {
 protected:
  e2e::SimAdapter Adapter() const override { return JtagAdapter(7, 0x48); }
};

TEST_F(BankedJtagDeviceTest, ThePCIsTheLinearAddressTheCoreRunsAt) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-J7", R"("TargetInterface":"jtag")");
  const std::string pcReg = id + ".KCORE_0.PC";
  auto setPC = [&](uint32_t linear) {
    SetReg(*c, pcReg, {static_cast<uint8_t>(linear), static_cast<uint8_t>(linear >> 8),
                       static_cast<uint8_t>(linear >> 16), 0});
  };
  // Erased flash: every byte is MOV R7,A, one byte long, so a step moves on
  // by one in whatever bank the core fetches from.
  auto step = [&] {
    c->Events().clear();
    EXPECT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "2", "1"}).Field(2), "");
    return c->WaitEvent("RunControl", "contextSuspended", 10000);
  };
  struct Case {
    uint8_t psbank;  // fetch bank in the low nibble
    uint32_t linear;
  };
  const Case cases[] = {{0x11, 0x9000}, {0x22, 0x11000}, {0x33, 0x1A000}, {0x22, 0x0400}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.linear);
    SetReg(*c, id + ".SFR.PSBANK", {k.psbank});
    setPC(k.linear);
    EXPECT_EQ(PC(*c, id), k.linear);
    std::optional<TcfMessage> stop = step();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->Field(4), std::to_string(k.linear + 1));
    EXPECT_EQ(PC(*c, id), k.linear + 1);
  }
  // A breakpoint in bank 3 stops a run there and reads back as its address.
  SetReg(*c, id + ".SFR.PSBANK", {0x33});
  setPC(0x1A000);
  const uint32_t target = 0x1A010;
  ASSERT_EQ(Call(*c, "Breakpoints", "add",
                 {R"({"ID":"far","Enabled":true,"Location":")" + std::to_string(target) + R"("})"})
                .Field(2),
            "");
  c->Events().clear();
  ASSERT_EQ(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"}).Field(2), "");
  std::optional<TcfMessage> stop = c->WaitEvent("RunControl", "contextSuspended", 10000);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field(4), std::to_string(target));
  EXPECT_EQ(stop->Field(5), "\"Breakpoint\"");
  EXPECT_EQ(PC(*c, id), target);
  EXPECT_EQ(Call(*c, "Breakpoints", "remove", {R"(["far"])"}).Field(2), "");
}

class JtagDeviceTest : public AgentTest {
 protected:
  e2e::SimAdapter Adapter() const override { return JtagAdapter(1, 0x08); }
};

TEST_F(JtagDeviceTest, RegistersWorkWithoutSFRPages) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-J1", R"("TargetInterface":"jtag")");
  SetReg(*c, id + ".SFR.ACC", {0xA5});
  SetReg(*c, id + ".SFR.PSW", {0x08});
  SetReg(*c, id + ".KCORE_0.R1", {0x42});
  EXPECT_EQ(GetReg(*c, id + ".SFR.ACC"), std::vector<uint8_t>{0xA5});
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.R"), "9", "1", "1", "0"});
  EXPECT_EQ(FromBase64(ParseJson(m.Field(2)).asString()), std::vector<uint8_t>{0x42}) << "R1 of bank 1";
  EXPECT_EQ(PC(*c, id), 0u);
}

TEST_F(JtagDeviceTest, TheWrongDebugInterfaceIsRefusedWithTheLibraryText) {
  auto c = Open();
  Json::Value error = Error(Call(*c, "DebugAdapter", "connect",
                                 {R"({"Family":"8051","PartName":"Q8051-J1","TargetInterface":"c2"})"}));
  EXPECT_FALSE(error["Format"].asString().empty()) << "a JTAG part does not answer on C2";
  Connect(*c, "Q8051-J1", R"("TargetInterface":"JTAG")");
}

}  // namespace
}  // namespace agent8051
