// Memory ranges that leave a space: refused whole, with a readable text, and
// nothing written.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

const std::string kOutside = "The address range lies outside the memory space.";

struct Access {
  std::string error;           // empty on success
  std::vector<uint8_t> bytes;  // what a read gave
};


class MemoryRangesTest : public AgentTest {
 protected:
  Access Get(TcfTestClient& c, const std::string& memory, uint32_t address, size_t size) {
    TcfMessage m = Call(c, "Memory", "get",
                        {Quoted(memory), std::to_string(address), "1", std::to_string(size), "0"});
    return {ParseJson(m.Field(3))["Format"].asString(), FromBase64(ParseJson(m.Field(2)).asString())};
  }
  std::string Set(TcfTestClient& c, const std::string& memory, uint32_t address, const std::vector<uint8_t>& bytes) {
    TcfMessage m = Call(c, "Memory", "set",
                        {Quoted(memory), std::to_string(address), "1", std::to_string(bytes.size()), "0",
                         Base64(bytes)});
    return Error(m)["Format"].asString();
  }
};

TEST_F(MemoryRangesTest, XRAMAndCodeRangesPastTheirEndAreRefused) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  const std::string xdata = id + ".m.X";  // 0-2047
  const std::vector<uint8_t> before = Get(*c, xdata, 2040, 8).bytes;
  ASSERT_EQ(before.size(), 8u);
  EXPECT_EQ(Set(*c, xdata, 2040, std::vector<uint8_t>(16, 0xA5)), kOutside);
  EXPECT_EQ(Set(*c, xdata, 2048, {1}), kOutside);
  EXPECT_EQ(Get(*c, xdata, 2040, 9).error, kOutside);
  EXPECT_EQ(Get(*c, xdata, 2040, 8).bytes, before) << "nothing of the refused write landed";
  // The last bytes of the space are served.
  EXPECT_EQ(Set(*c, xdata, 2040, std::vector<uint8_t>(8, 0x3C)), "");
  EXPECT_EQ(Get(*c, xdata, 2040, 8).bytes, std::vector<uint8_t>(8, 0x3C));
  // Code 0-0x7FFF.
  EXPECT_EQ(Get(*c, id + ".m.C", 0x7FF8, 0x10).error, kOutside);
  EXPECT_EQ(Set(*c, id + ".m.C", 0x7FF8, std::vector<uint8_t>(0x10, 0)), kOutside);
}

class BankedRangesTest : public MemoryRangesTest {
 protected:
  e2e::SimAdapter Adapter() const override { return BankedAdapter(); }
};

TEST_F(BankedRangesTest, AnExecutionViewRangePastTheCpuSpaceIsRefusedNotCut) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string exec = id + ".m.E";
  const std::vector<uint8_t> before = Get(*c, exec, 0xFFF0, 0x10).bytes;
  ASSERT_EQ(before.size(), 0x10u);
  EXPECT_EQ(Set(*c, exec, 0xFFF0, std::vector<uint8_t>(0x20, 0x5A)), kOutside);
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x20).error, kOutside);
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x10).bytes, before) << "no byte of the refused write landed";
  EXPECT_EQ(Set(*c, exec, 0xFFF0, std::vector<uint8_t>(0x10, 0x5A)), "");
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x10).bytes, std::vector<uint8_t>(0x10, 0x5A));
}

}  // namespace
}  // namespace agent8051
