// Memory ranges that leave a space: refused whole, with a text that names the
// space and the addresses it holds, and nothing written.
#include "Agent8051Support.h"

namespace agent8051 {
namespace {

const std::string kOutside = "The address range lies outside the memory space.";
constexpr unsigned long long k4G = 0x100000000ull;

// The refusal of a range outside the named space, which holds first-last.
std::string OutsideOf(const std::string& space, const std::string& range) {
  return kOutside + " The " + space + " space holds " + range + ".";
}

struct Access {
  std::string error;           // empty on success
  std::vector<uint8_t> bytes;  // what a read gave
};

class MemoryRangesTest : public BothAgentsTest {
 protected:
  Access Get(TcfTestClient& c, const std::string& memory, unsigned long long address, size_t size) {
    TcfMessage m = Call(c, "Memory", "get",
                        {Quoted(memory), std::to_string(address), "1", std::to_string(size), "0"});
    return {ParseJson(m.Field(3))["Format"].asString(), FromBase64(ParseJson(m.Field(2)).asString())};
  }
  std::string Set(TcfTestClient& c, const std::string& memory, unsigned long long address,
                  const std::vector<uint8_t>& bytes) {
    TcfMessage m = Call(c, "Memory", "set",
                        {Quoted(memory), std::to_string(address), "1", std::to_string(bytes.size()), "0",
                         Base64(bytes)});
    return Error(m)["Format"].asString();
  }
  std::string Fill(TcfTestClient& c, const std::string& memory, unsigned long long address, size_t size,
                   uint8_t value) {
    TcfMessage m = Call(c, "Memory", "fill",
                        {Quoted(memory), std::to_string(address), "1", std::to_string(size), "0",
                         "[" + std::to_string(value) + "]"});
    return Error(m)["Format"].asString();
  }
  // Get, set and fill 4 GB and more above a byte of the space, and of a
  // range from below 4 GB running past it: each refused with the error,
  // and the byte itself left as it was.
  void ExpectRefusedFrom4GOn(TcfTestClient& c, const std::string& memory, unsigned long long at,
                             const std::string& error) {
    const std::vector<uint8_t> before = Get(c, memory, at, 4).bytes;
    ASSERT_EQ(before.size(), 4u) << memory;
    std::vector<uint8_t> other = before;
    for (uint8_t& b : other) b = static_cast<uint8_t>(b ^ 0x5A);
    for (unsigned long long high : {k4G, 0xFFFFFF00000000ull}) {
      EXPECT_EQ(Set(c, memory, high + at, other), error) << memory << " set at " << high + at;
      EXPECT_EQ(Fill(c, memory, high + at, 4, 0x5A), error) << memory << " fill at " << high + at;
      const Access read = Get(c, memory, high + at, 4);
      EXPECT_EQ(read.error, error) << memory << " get at " << high + at;
      EXPECT_EQ(read.bytes, std::vector<uint8_t>(4, 0)) << memory << ": a refused read gives zeros";
    }
    EXPECT_EQ(Set(c, memory, k4G - 2, other), error) << memory << ": from below 4 GB past it";
    EXPECT_EQ(Get(c, memory, at, 4).bytes, before) << memory << ": no refused write reached the space";
  }
};

TEST_P(MemoryRangesTest, XRAMAndCodeRangesPastTheirEndAreRefused) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  const std::string xdata = id + ".m.X";  // 0-2047
  const std::string outside = OutsideOf("xdata", "0x0000-0x07FF");
  const std::vector<uint8_t> before = Get(*c, xdata, 2040, 8).bytes;
  ASSERT_EQ(before.size(), 8u);
  EXPECT_EQ(Set(*c, xdata, 2040, std::vector<uint8_t>(16, 0xA5)), outside);
  EXPECT_EQ(Set(*c, xdata, 2048, {1}), outside);
  EXPECT_EQ(Get(*c, xdata, 2040, 9).error, outside);
  EXPECT_EQ(Get(*c, xdata, 2040, 8).bytes, before) << "nothing of the refused write landed";
  // The last bytes of the space are served.
  EXPECT_EQ(Set(*c, xdata, 2040, std::vector<uint8_t>(8, 0x3C)), "");
  EXPECT_EQ(Get(*c, xdata, 2040, 8).bytes, std::vector<uint8_t>(8, 0x3C));
  // Code 0-0x7FFF.
  EXPECT_EQ(Get(*c, id + ".m.C", 0x7FF8, 0x10).error, OutsideOf("code", "0x0000-0x7FFF"));
  EXPECT_EQ(Set(*c, id + ".m.C", 0x7FF8, std::vector<uint8_t>(0x10, 0)), OutsideOf("code", "0x0000-0x7FFF"));
}

// Addresses are 64-bit on the wire; every space ends far below 4 GB. Cut to
// 32 bits, such an address would name a byte inside the space.
TEST_P(MemoryRangesTest, AddressesFrom4GBOnAreRefusedInEverySpaceAndReachNoByteBelow) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  struct Case {
    const char* memory;  // after the device ID
    unsigned long long at;  // a byte of the space, 4 GB below the one asked for
    std::string error;
  };
  const Case cases[] = {
      {".m.X", 0x10, OutsideOf("xdata", "0x0000-0x07FF")},
      {".m.R", 0x30, OutsideOf("data", "0x00-0xFF")},
      {".m.S", 0xF0, OutsideOf("sfr", "0x80-0xFF")},
      {".m.C", 0x7000, OutsideOf("code", "0x0000-0x7FFF")},
  };
  for (const Case& k : cases) ExpectRefusedFrom4GOn(*c, id + k.memory, k.at, k.error);
}

TEST_P(MemoryRangesTest, DataAndSfrRangesOutsideTheSpaceNameItAndItsAddresses) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  const std::string data = id + ".m.R", sfr = id + ".m.S";
  const std::vector<uint8_t> top = Get(*c, data, 0xF8, 8).bytes;
  ASSERT_EQ(top.size(), 8u);
  struct Case {
    std::string memory;
    unsigned long long address;
    size_t size;
    std::string error;
  };
  const Case cases[] = {
      {data, 0xF8, 16, OutsideOf("data", "0x00-0xFF")},
      {data, 0x100, 1, OutsideOf("data", "0x00-0xFF")},
      {sfr, 0x70, 1, OutsideOf("sfr", "0x80-0xFF")},
      {sfr, 0x7F, 2, OutsideOf("sfr", "0x80-0xFF")},
      {sfr, 0xF8, 9, OutsideOf("sfr", "0x80-0xFF")},
  };
  for (const Case& k : cases) {
    const std::string where = k.memory + " " + std::to_string(k.address) + "+" + std::to_string(k.size);
    EXPECT_EQ(Get(*c, k.memory, k.address, k.size).error, k.error) << where;
    EXPECT_EQ(Set(*c, k.memory, k.address, std::vector<uint8_t>(k.size, 0x66)), k.error) << where;
    EXPECT_EQ(Fill(*c, k.memory, k.address, k.size, 0x66), k.error) << where;
  }
  EXPECT_EQ(Get(*c, data, 0xF8, 8).bytes, top) << "nothing of the refused writes landed";
}

// The last flash page lies inside the code space's range but holds what the
// chip keeps for itself (the lock bytes' page): writes there are refused
// with a text that says so, and nothing of them lands.
TEST_P(MemoryRangesTest, AWriteIntoTheReservedLastFlashPageSaysThePageIsReserved) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  const std::string code = id + ".m.C";
  const std::vector<uint8_t> below = Get(*c, code, 0x7DF0, 0x10).bytes;
  ASSERT_EQ(below.size(), 0x10u);
  struct Case {
    unsigned long long address;
    size_t size;
    const char* range;
  };
  const Case cases[] = {
      {0x7E10, 0x10, "0x7E10-0x7E1F"},
      {0x7DF0, 0x20, "0x7DF0-0x7E0F"},  // from below into it
      {0x7FFF, 1, "0x7FFF-0x7FFF"},
  };
  for (const Case& k : cases) {
    const std::string error = std::string("The write of ") + k.range +
                              " in the code space reaches into the reserved last flash page, which cannot be written.";
    EXPECT_EQ(Set(*c, code, k.address, std::vector<uint8_t>(k.size, 0x12)), error) << k.range;
    EXPECT_EQ(Fill(*c, code, k.address, k.size, 0x12), error) << k.range;
  }
  EXPECT_EQ(Get(*c, code, 0x7DF0, 0x10).bytes, below) << "nothing below the page was written";
}

INSTANTIATE_FOR_BOTH_AGENTS(MemoryRangesTest);

class BankedRangesTest : public MemoryRangesTest {
 protected:
  e2e::SimAdapter Adapter() const override { return BankedAdapter(); }
};

TEST_P(BankedRangesTest, AnExecutionViewRangePastTheCpuSpaceIsRefusedNotCut) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  const std::string exec = id + ".m.E";
  const std::string outside = OutsideOf("exec", "0x0000-0xFFFF");
  const std::vector<uint8_t> before = Get(*c, exec, 0xFFF0, 0x10).bytes;
  ASSERT_EQ(before.size(), 0x10u);
  EXPECT_EQ(Set(*c, exec, 0xFFF0, std::vector<uint8_t>(0x20, 0x5A)), outside);
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x20).error, outside);
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x10).bytes, before) << "no byte of the refused write landed";
  EXPECT_EQ(Set(*c, exec, 0xFFF0, std::vector<uint8_t>(0x10, 0x5A)), "");
  EXPECT_EQ(Get(*c, exec, 0xFFF0, 0x10).bytes, std::vector<uint8_t>(0x10, 0x5A));
}

TEST_P(BankedRangesTest, CodeAddressesFrom4GBOnReachNoFlashBelow) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F42");
  struct Case {
    const char* memory;
    unsigned long long at;
    std::string error;
  };
  const Case cases[] = {
      {".m.C", 0x10010, OutsideOf("code", "0x00000-0x1FFFF")},
      {".m.E", 0x9000, OutsideOf("exec", "0x0000-0xFFFF")},
  };
  for (const Case& k : cases) ExpectRefusedFrom4GOn(*c, id + k.memory, k.at, k.error);
}

INSTANTIATE_FOR_BOTH_AGENTS(BankedRangesTest);

}  // namespace
}  // namespace agent8051
