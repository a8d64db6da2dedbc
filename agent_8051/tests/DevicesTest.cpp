// The other kinds of device: a banked part, whose PC is linear and whose
// bank register tells the code contexts of the change, and a part on JTAG
// without SFR pages.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

class BankedDeviceTest : public AgentTest {
 protected:
  e2e::SimAdapter Adapter() const override {
    e2e::SimAdapter a;
    a.hardwareId = 42;
    a.derivativeId = 0xD0;
    return a;
  }
};

TEST_F(BankedDeviceTest, ThePCIsLinearInTheActiveBank) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string psbank = id + ".SFR.PSBANK";
  SetReg(*c, psbank, {0x02});
  // The code contexts hear that the window shows another bank.
  std::optional<TcfMessage> changed = c->WaitFor(
      [&](const TcfMessage& m) { return m.Field(2) == "memoryChanged" && m.Field(3) == Quoted(id + ".m.C"); }, 5000);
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

class JtagDeviceTest : public AgentTest {
 protected:
  e2e::SimAdapter Adapter() const override {
    e2e::SimAdapter a;
    a.hardwareId = 1;
    a.derivativeId = 0x08;
    a.interface = "JTAG";
    return a;
  }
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
