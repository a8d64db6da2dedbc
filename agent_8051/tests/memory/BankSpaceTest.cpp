// The bank spaces: where each bank's window lies in linear flash, the
// conversions between the two, and reads and writes on the banked chip.
#include <gtest/gtest.h>

#include <memory>

#include "ChipSession.h"
#include "MemoryType8051.h"

namespace {

using namespace memtest;
using Space = std::unique_ptr<MemoryType8051>;

// For bank n of 1 or more, linear is n * 0x8000 + (spaceAddress - 0x8000), so bank2 at 0x8123 lies
// at 0x10000 + 0x0123 = 0x10123. The common window starts at flash 0, where both addresses are the
// same.
struct Window {
  const char* specifier;
  uint32_t spaceAddress;
  uint32_t linear;
};

const Window kWindows[] = {
    {"common", 0x0123, 0x0123}, {"bank1", 0x8123, 0x8123}, {"bank2", 0x8123, 0x10123}, {"bank3", 0x8123, 0x18123}};

TEST(BankSpace, EachWindowReadsAndWritesItsOwnBankOfFlash) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  // Each candidate flash address holds its own pattern, so a wrong mapping reads another.
  for (uint32_t linear : {0x0123u, 0x8123u, 0x10123u, 0x18123u})
    chip.sim->WriteCode(linear, Pattern(8, static_cast<uint8_t>(linear >> 12)));
  for (const auto& k : kWindows) {
    SCOPED_TRACE(k.specifier);
    // The bounds span the full 64 KB for every row, so the bounds check cannot hide a wrong
    // mapping; only the specifier picks the bank.
    MemoryInAgent* ctx = ChipSession::Space(k.specifier, "dev", k.specifier, 0, 0xFFFF);
    // The factory hands over ownership of the object, which is why the result goes straight into a
    // unique_ptr.
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    Bytes got(8, 0);
    ASSERT_EQ(space->GetMemory(ctx, got.data(), k.spaceAddress, 8), 0);
    EXPECT_EQ(got, chip.sim->ReadCode(k.linear, 8));
    EXPECT_EQ(got, Pattern(8, static_cast<uint8_t>(k.linear >> 12)));

    // linear >> 15 is the bank number, so the four windows write patterns starting at 0xA0, 0xA1,
    // 0xA2 and 0xA3. They must differ, or the closing loop could not tell a later window's write
    // landing in an earlier window's bank.
    Bytes written = Pattern(8, static_cast<uint8_t>(0xA0 + (k.linear >> 15)));
    ASSERT_EQ(space->SetMemory(ctx, written.data(), k.spaceAddress, 8), 0);
    EXPECT_EQ(chip.sim->ReadCode(k.linear, 8), written);
  }
  // Every window wrote its own bank only.
  for (const auto& k : kWindows)
    EXPECT_EQ(chip.sim->ReadCode(k.linear, 8), Pattern(8, static_cast<uint8_t>(0xA0 + (k.linear >> 15))));
}

// A bank space whose bounds reach below 0x8000 shows the common bank there. The read covers 0x7FF0
// to 0x800F: the first 16 bytes come from flash 0x7FF0, the other 16 from bank 2's start at
// 0x10000.
TEST(BankSpace, ARangeCrossingIntoTheWindowTakesEachHalfFromItsOwnFlash) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  MemoryInAgent* ctx = ChipSession::Space("b2", "dev", "bank2", 0, 0xFFFF);
  chip.sim->WriteCode(0x7FF0, Pattern(0x10, 0x01));
  // Bank 1 follows the common bank directly in linear flash. Its own pattern exposes a read that
  // simply runs on from 0x7FFF to 0x8000 instead of jumping to 0x10000.
  chip.sim->WriteCode(0x8000, Pattern(0x10, 0x40));
  chip.sim->WriteCode(0x10000, Pattern(0x10, 0x80));
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  Bytes got(0x20, 0);
  ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x7FF0, 0x20), 0);
  Bytes expected = Pattern(0x10, 0x01);
  const Bytes high = Pattern(0x10, 0x80);
  expected.insert(expected.end(), high.begin(), high.end());
  EXPECT_EQ(got, expected);
}

// Both bounds are inclusive, and a range is refused whole instead of being cut. The cases are one
// byte below, one byte past the end (0xFFF0 + 0x11 has its last byte at 0x10000), a start just
// past the end, and two sums that wrap in 32 bits: 0xFFFFFFF0 + 0x20 gives 0x10, and 0x8000 +
// 0xFFFFFFFF gives 0x7FFF. A check on the wrapped end alone would accept those two.
TEST(BankSpace, RangesLeavingTheBoundsAreRefusedAndNothingIsWritten) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  MemoryInAgent* ctx = ChipSession::Space("b2", "dev", "bank2", 0x8000, 0xFFFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  const Bytes before = chip.sim->ReadCode(0x10000, 0x8000);
  // Far smaller than the largest size asked for, so the refusal has to come before any byte is
  // moved.
  Bytes buf(0x40, 0x00);
  struct Case {
    uint32_t address, size;
  } cases[] = {{0x7FFF, 1}, {0xFFF0, 0x11}, {0x10000, 1}, {0xFFFFFFF0, 0x20}, {0x8000, 0xFFFFFFFF}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.address << " + " << k.size);
    EXPECT_EQ(space->SetMemory(ctx, buf.data(), k.address, k.size), MemoryType8051::ERROR_INVALID_ADDRESS);
    EXPECT_EQ(space->GetMemory(ctx, buf.data(), k.address, k.size), MemoryType8051::ERROR_INVALID_ADDRESS);
  }
  EXPECT_EQ(chip.sim->ReadCode(0x10000, 0x8000), before);
  // The last byte of the window is still in.
  ASSERT_EQ(space->SetMemory(ctx, buf.data(), 0xFFFF, 1), 0);
  // Window address 0xFFFF is offset 0x7FFF in bank 2, hence 0x10000 + 0x7FFF = 0x17FFF.
  EXPECT_EQ(chip.sim->ReadCode(0x17FFF, 1), Bytes{0x00});
}

// Pure address arithmetic, which needs a context for its bounds but no connected chip. Below
// 0x8000 every bank number gives the address unchanged, and from 0x8000 up banks 0 and 1 both give
// it unchanged too, since bank 1 lies at flash 0x8000.
TEST(BankSpace, LinearAndSpaceAddressesConvertBothWays) {
  ContextsGuard contexts;
  MemoryInAgent* ctx = ChipSession::Space("m", "", "bank3", 0, 0xFFFF);
  struct Case {
    uint8_t bank;
    uint32_t space;
    QLON8051_STATUS status;
    uint32_t linear;
  } toLinear[] = {{0, 0x0123, 0, 0x0123}, {0, 0x8123, 0, 0x8123}, {1, 0x8123, 0, 0x8123}, {2, 0x8123, 0, 0x10123},
                  {3, 0x8123, 0, 0x18123}, {3, 0x0123, 0, 0x0123}, {2, 0xFFFF, 0, 0x17FFF}, {2, 0x10000, 1228, 0},
                  {4, 0x8123, 0, 0x20123} /* a fifth bank of a larger part */};
  for (const auto& k : toLinear) {
    SCOPED_TRACE(testing::Message() << "bank " << int{k.bank} << " space 0x" << std::hex << k.space);
    // The bank number passed here decides the conversion, not the context's "bank3" specifier: the
    // same context serves every row.
    BankMemoryType bank(ctx, k.bank);
    uint32_t linear = 0;
    EXPECT_EQ(bank.GetLinearAddress(k.space, linear), k.status);
    if (k.status == 0) {
      EXPECT_EQ(linear, k.linear);
    }
  }
  struct Back {
    uint8_t bank;
    uint32_t linear;
    uint32_t space;
  } toSpace[] = {{0, 0x0123, 0x0123}, {1, 0x8123, 0x8123}, {2, 0x10123, 0x8123}, {3, 0x18123, 0x8123}};
  for (const auto& k : toSpace) {
    BankMemoryType bank(ctx, k.bank);
    uint32_t space = 0;
    EXPECT_EQ(bank.GetMemorySpaceAddress(k.linear, space), 0);
    EXPECT_EQ(space, k.space);
  }
  // Outside the context's bounds the space address does not exist.
  MemoryInAgent* upper = ChipSession::Space("u", "", "bank1", 0x8000, 0xFFFF);
  uint32_t space = 0;
  EXPECT_EQ(BankMemoryType(upper, 0).GetMemorySpaceAddress(0x0123, space), MemoryType8051::ERROR_INCORRECT_ADDRESS);
}

// Bank 2 holds linear 0x10000 to 0x17FFF, and the result is the overlap with it, moved to the
// window. For 0xFFF0 + 0x20 the range ends before 0x10010, so 0x10 bytes remain, starting at
// 0x8000. A range that only touches the bank's start succeeds with size 0, so callers must be
// ready for an empty result as well as for an error.
TEST(BankSpace, ALinearRangeIsCutToTheBank) {
  ContextsGuard contexts;
  MemoryInAgent* ctx = ChipSession::Space("m", "", "bank2", 0, 0xFFFF);
  BankMemoryType bank2(ctx, 2);
  struct Case {
    uint32_t linear, size;
    QLON8051_STATUS status;
    uint32_t space, spaceSize;
  } cases[] = {
      {0x10010, 4, 0, 0x8010, 4},          // inside
      {0xFFF0, 0x20, 0, 0x8000, 0x10},     // starts in bank 1: raised to the bank
      {0x17FF0, 0x20, 0, 0xFFF0, 0x10},    // runs into bank 3: cut at its end
      {0xFFF0, 0x10, 0, 0x8000, 0},        // ends where the bank begins: nothing of it
      {0xFFF0, 0x0F, 1228, 0, 0},          // ends before it
      {0x18000, 1, 1228, 0, 0},            // after it
      {0x0, 0xFFFFFFFF, 0, 0x8000, 0x8000},  // the whole bank of a huge range
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.linear << " + " << k.size);
    // The preset values match no expected result, so an output left unset on success fails the
    // comparison.
    uint32_t space = 0xDEAD, size = 0xDEAD;
    EXPECT_EQ(bank2.GetAddressAndSizeInMemorySpace(k.linear, k.size, space, size), k.status);
    if (k.status == 0) {
      EXPECT_EQ(space, k.space);
      EXPECT_EQ(size, k.spaceSize);
    }
  }
}

}  // namespace
