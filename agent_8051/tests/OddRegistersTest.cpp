// Registers a device description may give that the bridge cannot serve:
// beyond the SFR space, or past the register banks the cache holds.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

class OddRegistersTest : public AgentTest {
 protected:
  std::string ExtraDescription() const override {
    return R"({"Family": "8051", "Key": "ODD",
      "Properties": {"Name": "Odd registers", "Paged": false},
      "Memories": [{"ID": "R", "Specifier": "data", "StartBound": 0, "EndBound": 255},
                   {"ID": "S", "Specifier": "io", "StartBound": 128, "EndBound": 255}],
      "RegisterGroups": [{"ID": "ODD", "Name": "Odd", "Registers": [
        {"Name": "FAR", "Size": 1, "MemoryAddress": 256, "MemoryContext": "S"},
        {"Name": "EDGE", "Size": 2, "MemoryAddress": 31, "MemoryContext": "R"},
        {"Name": "LAST", "Size": 1, "MemoryAddress": 31, "MemoryContext": "R"},
        {"Name": "TOP", "Size": 2, "MemoryAddress": 255, "MemoryContext": "S"},
        {"Name": "HIGHRAM", "Size": 1, "MemoryAddress": 64, "MemoryContext": "R"}]}]})";
  }
};

TEST_F(OddRegistersTest, AddressesTheCacheDoesNotHoldAreRefusedWithTheirText) {
  auto c = Open();
  const std::string id = Connect(*c, "ODD");
  const std::string odd = id + ".ODD.";
  // 487, which the library has no text for, reads as the bridge's own.
  const std::string refusal = "The address range lies outside the memory space.";
  for (const char* name : {"FAR", "EDGE", "TOP", "HIGHRAM"}) {
    EXPECT_EQ(Error(Call(*c, "Registers", "get", {Quoted(odd + name)}))["Format"].asString(), refusal) << name;
    const std::vector<uint8_t> bytes(name == std::string("EDGE") || name == std::string("TOP") ? 2 : 1, 0x11);
    EXPECT_EQ(Error(Call(*c, "Registers", "set", {Quoted(odd + name), Base64(bytes)}))["Format"].asString(), refusal)
        << name;
  }
  // The last byte of the register banks is served, and nothing was written around it.
  SetReg(*c, odd + "LAST", {0x5E});
  EXPECT_EQ(GetReg(*c, odd + "LAST"), std::vector<uint8_t>{0x5E});
  TcfMessage m = Call(*c, "Memory", "get", {Quoted(id + ".m.R"), "30", "1", "3", "0"});
  std::vector<uint8_t> ram = FromBase64(ParseJson(m.Field(2)).asString());
  ASSERT_EQ(ram.size(), 3u);
  EXPECT_EQ(ram[1], 0x5E);
  EXPECT_NE(ram[2], 0x11);
}

}  // namespace
}  // namespace agent8051
