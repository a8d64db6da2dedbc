// The code space: the whole linear flash, split over the banks on a banked
// device, with its bounds, end to end on the simulated chips.
#include <gtest/gtest.h>

#include <memory>

#include "ChipSession.h"
#include "MemoryType8051.h"

namespace {

using namespace memtest;
using Space = std::unique_ptr<MemoryType8051>;


// The ranges cross each bank border in turn, then run through all four banks in one call (0 +
// 0x18010 ends 16 bytes into bank 3), and finally stay inside bank 2. FillBanks must run first:
// its per-bank patterns make bytes from a wrong bank differ from the linear flash.
TEST(CodeSpace, BankedReadsAcrossBankBordersMatchTheLinearFlash) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  chip.FillBanks();
  MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0, 0x1FBFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  struct Case {
    uint32_t address, size;
  } cases[] = {{0x7FF0, 0x20}, {0xFFF0, 0x20}, {0x17FFF, 2}, {0x0, 0x18010}, {0x12345, 0x10}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.address << " + " << k.size);
    Bytes got(k.size, 0);
    ASSERT_EQ(space->GetMemory(ctx, got.data(), k.address, k.size), 0);
    EXPECT_EQ(got, chip.sim->ReadCode(k.address, k.size));
  }
}

TEST(CodeSpace, BankedWritesAcrossBankBordersReachTheLinearFlash) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  chip.FillBanks();
  MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0, 0x1FBFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  for (uint32_t address : {0x7FF0u, 0xFFF0u, 0x17FF0u}) {
    SCOPED_TRACE(address);
    // Snapshot from 16 bytes before the range to 16 bytes after it: offsets 0x00 to 0x0F lie
    // before, 0x10 to 0x2F are overwritten, and 0x30 to 0x3F lie after.
    const Bytes neighbours = chip.sim->ReadCode(address - 0x10, 0x40);
    // The cast keeps the low byte, so the patterns start at 0x7F, 0xFF and 0x7F again. The repeat
    // does no harm, as each write is checked before the next one.
    Bytes written = Pattern(0x20, uint8_t(address >> 8));
    ASSERT_EQ(space->SetMemory(ctx, written.data(), address, 0x20), 0);
    EXPECT_EQ(chip.sim->ReadCode(address, 0x20), written);
    // The bytes around the range stay as they were.
    EXPECT_EQ(chip.sim->ReadCode(address - 0x10, 0x10), Bytes(neighbours.begin(), neighbours.begin() + 0x10));
    EXPECT_EQ(chip.sim->ReadCode(address + 0x20, 0x10), Bytes(neighbours.begin() + 0x30, neighbours.end()));
  }
}

// Two banks cover flash up to 0xFFFF while the bounds allow 0x1FBFF, so the range passes the
// bounds check but only its first 16 bytes belong to a known bank. The call still returns 0; the
// status alone does not tell a caller that the transfer was short.
TEST(CodeSpace, ARangeBeyondTheLastBankTransfersWhatTheBanksCover) {
  ChipSession chip(kBankedC2);
  chip.Device(2);  // the framework knows of banks 0 and 1 only
  chip.FillBanks();
  MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0, 0x1FBFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  // The filler shows which bytes the read left alone: the last 16 must still be 0xEE.
  Bytes got(0x20, 0xEE);
  ASSERT_EQ(space->GetMemory(ctx, got.data(), 0xFFF0, 0x20), 0);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 0x10), chip.sim->ReadCode(0xFFF0, 0x10));
  EXPECT_EQ(Bytes(got.begin() + 0x10, got.end()), Bytes(0x10, 0xEE));
}

// A missing "NumBanks" (-1), zero and one all mean no banking: the bank list stays empty and
// addresses go to the flash unchanged.
TEST(CodeSpace, WithoutBankingTheAddressIsTheFlashAddress) {
  for (int numBanks : {-1, 0, 1}) {
    SCOPED_TRACE(numBanks);
    // Built inside the loop so that each bank count gets a fresh chip and context tree; the
    // destructor clears the contexts before the next round adds the same IDs.
    ChipSession chip(kPlainC2);
    chip.Device(numBanks);
    MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0, 0x7DFF);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    auto* code = dynamic_cast<LinearMemoryType*>(space.get());
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(code->isBanked);
    EXPECT_TRUE(code->banks.empty());
    Bytes written = Pattern(0x20, 0x42);
    ASSERT_EQ(space->SetMemory(ctx, written.data(), 0x5000, 0x20), 0);
    EXPECT_EQ(chip.sim->ReadCode(0x5000, 0x20), written);
    Bytes got(0x20, 0);
    ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x5000, 0x20), 0);
    EXPECT_EQ(got, written);
  }
}

// Runs with 0 and 4 banks because the bounds must hold on both the direct and the split path. 0xF0
// + 0x20 starts below the lower bound but ends inside, 0x17FF0 + 0x11 has its last byte at
// 0x18000, one past the end, and 0xFFFFFFF0 + 0x20 wraps to 0x10.
TEST(CodeSpace, RangesLeavingTheBoundsAreRefusedAndNothingIsWritten) {
  for (int numBanks : {0, 4}) {
    SCOPED_TRACE(numBanks);
    ChipSession chip(kBankedC2);
    chip.Device(numBanks);
    chip.FillBanks();
    MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0x100, 0x17FFF);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    // Reaches 0x100 bytes past each bound, so a partly performed write on either side of a bound
    // would show.
    const Bytes before = chip.sim->ReadCode(0, 0x18100);
    Bytes buf(0x40, 0);
    struct Case {
      uint32_t address, size;
    } cases[] = {{0xFF, 1}, {0xF0, 0x20}, {0x17FF0, 0x11}, {0x18000, 1}, {0xFFFFFFF0, 0x20}};
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << k.address << " + " << k.size);
      EXPECT_EQ(space->SetMemory(ctx, buf.data(), k.address, k.size), MemoryType8051::ERROR_INVALID_ADDRESS);
      EXPECT_EQ(space->GetMemory(ctx, buf.data(), k.address, k.size), MemoryType8051::ERROR_INVALID_ADDRESS);
    }
    EXPECT_EQ(chip.sim->ReadCode(0, 0x18100), before);
  }
}

TEST(CodeSpace, TheLibrarysRefusalOfAWritePassesThrough) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  // The reserved area at the top of this chip's flash is the library's to refuse.
  MemoryInAgent* ctx = ChipSession::Space("code", "dev", "code", 0, 0x1FFFF);
  // The bounds above include 0x1FC00, so the space's own check lets the write through and the
  // status can only come from further down. It must arrive unchanged, both through the object and
  // through the static SetFlashBlocks.
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  Bytes buf(4, 0);
  EXPECT_EQ(space->SetMemory(ctx, buf.data(), 0x1FC00, 4), 48);
  EXPECT_EQ(MemoryType8051::SetFlashBlocks(ctx, buf.data(), 0x1FC00, 4), 48);
}

TEST(CodeSpace, PerformOperationRefusesAnUnknownOperation) {
  ChipSession chip(kPlainC2);
  MemoryInAgent* ctx = ChipSession::Space("code", "", "code", 0, 0xFFFF);
  // Connecting has already put frames on the wire. Clearing them lets the last check prove that
  // the refusal came before anything was sent to the adapter.
  chip.sim->ClearWireLog();
  Bytes buf(4, 0);
  EXPECT_EQ(MemoryType8051::PerformOperation(static_cast<MemoryType8051::MemoryOperation_t>(2), ctx, buf.data(), 0, 4),
            MemoryType8051::ERROR_INVALID_OPERATION);
  EXPECT_TRUE(chip.sim->HostFrames().empty());
}

}  // namespace
