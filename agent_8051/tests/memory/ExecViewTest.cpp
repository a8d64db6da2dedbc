// The execution view: the CPU's 64 KB, the common bank below 0x8000 and the
// bank the chip has active above it, end to end on the simulated chips.
#include <gtest/gtest.h>

#include <memory>

#include "ChipSession.h"
#include "MemoryType8051.h"

namespace {

using namespace memtest;
using Space = std::unique_ptr<MemoryType8051>;

// The injected fault in AFailingBankReadIsReturned carries this command, so that the read of the
// active bank is what goes unanswered.
constexpr int kC2ReadSfrCommand = 0x36;

// The banked chip with its banks filled and an "exec" context over it; Build
// makes the view's object once the chip has its active bank.
class ExecOnBankedChip : public testing::Test {
 protected:
  // The two arguments are set apart: numBanks is what the framework is told, active is what the
  // chip holds, and a test may make them disagree, as Build(2, 3) does. Until this has run, ctx
  // and space are null, so each test calls it first.
  void Build(int numBanks, uint8_t active) {
    chip.Device(numBanks);
    chip.FillBanks();
    chip.SetActiveBank(active);
    ctx = ChipSession::Space("exec", "dev", "exec", 0, 0xFFFF);
    space.reset(MemoryType8051::GetMemoryType8051(ctx));
  }

  // The chip is declared before the space because members are destroyed in reverse order: the
  // view's object goes first, while the simulated chip still exists. ctx is a plain pointer that
  // the fixture does not delete.
  ChipSession chip{kBankedC2};
  MemoryInAgent* ctx = nullptr;
  Space space;
};

// The first argument is taken by value, so the caller's bytes stay as they were and the extended
// copy is returned.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ExecView, TheUpperHalfShowsTheActiveBank) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  chip.FillBanks();
  MemoryInAgent* ctx = ChipSession::Space("exec", "dev", "exec", 0, 0xFFFF);
  // Starts at 1 because bank 0 is the common bank, and with that one active the upper half is
  // refused rather than read.
  for (uint8_t bank = 1; bank < 4; ++bank) {
    SCOPED_TRACE(int{bank});
    chip.SetActiveBank(bank);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    // The static_cast relies on "exec" selecting ExecCodeMemoryType, which the SpaceSelection
    // tests check with typeid. The object is new in each round, so currentBank must already hold
    // the bank set just before it was built.
    EXPECT_EQ(static_cast<ExecCodeMemoryType*>(space.get())->currentBank, bank);
    Bytes got(0x20, 0);
    // The range straddles 0x8000: 0x10 bytes come from the common bank and 0x10 from the start of
    // the active one. With bank 2 active the second half lies at linear 0x10000.
    ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x7FF0, 0x20), 0);
    EXPECT_EQ(got, Concat(chip.sim->ReadCode(0x7FF0, 0x10), chip.sim->ReadCode(bank * 0x8000u, 0x10)));
    ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x9000, 0x20), 0);
    // The offset into the window is kept within the bank: 0x9000 - 0x8000 = 0x1000, so bank 3 is
    // read at linear 0x19000.
    EXPECT_EQ(got, chip.sim->ReadCode(bank * 0x8000u + 0x1000, 0x20));
  }
}

TEST_F(ExecOnBankedChip, AWriteAcross0x8000SplitsIntoCommonAndActiveBank) {
  Build(4, 2);
  // Linear 0x8000 is bank 1, where the upper half of the write would land if the view's address
  // were used as the flash address. The copy proves at the end that bank 1 was left alone.
  const Bytes bank1 = chip.sim->ReadCode(0x8000, 0x10);
  Bytes written = Pattern(0x20, 0xC1);
  ASSERT_EQ(space->SetMemory(ctx, written.data(), 0x7FF0, 0x20), 0);
  EXPECT_EQ(chip.sim->ReadCode(0x7FF0, 0x10), Bytes(written.begin(), written.begin() + 0x10));
  EXPECT_EQ(chip.sim->ReadCode(0x10000, 0x10), Bytes(written.begin() + 0x10, written.end()));
  EXPECT_EQ(chip.sim->ReadCode(0x8000, 0x10), bank1);
}

TEST_F(ExecOnBankedChip, TheBankIsReadAgainForEveryAccess) {
  Build(4, 1);
  chip.SetActiveBank(3);  // the target switched after the object was built
  Bytes got(4, 0);
  ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x8100, 4), 0);
  // Bank 3 puts 0x8100 at 3 * 0x8000 + 0x100 = 0x18100. An object that kept the bank it was built
  // with would return the bytes at 0x8100 instead.
  EXPECT_EQ(got, chip.sim->ReadCode(0x18100, 4));
}

TEST_F(ExecOnBankedChip, WithTheCommonBankActiveTheUpperHalfIsRefusedWhole) {
  Build(4, 0);
  const Bytes before = chip.sim->ReadCode(0, 0x10000);
  Bytes buf(0x20, 0);
  // Three ways to touch the upper half: from its first byte, from 0x10 bytes below it, and up to
  // the view's last byte, since 0xFFE0 + 0x20 = 0x10000.
  for (uint32_t address : {0x8000u, 0x7FF0u, 0xFFE0u}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(space->SetMemory(ctx, buf.data(), address, 0x20), MemoryType8051::ERROR_INCORRECT_ADDRESS);
    EXPECT_EQ(space->GetMemory(ctx, buf.data(), address, 0x20), MemoryType8051::ERROR_INCORRECT_ADDRESS);
  }
  // Matters most for the range at 0x7FF0: its first 0x10 bytes lie in the common bank and could be
  // written before the refusal, so the bank has to be checked before any byte is moved.
  EXPECT_EQ(chip.sim->ReadCode(0, 0x10000), before);
  // The common half alone is fine.
  ASSERT_EQ(space->GetMemory(ctx, buf.data(), 0x7FE0, 0x20), 0);
  EXPECT_EQ(buf, chip.sim->ReadCode(0x7FE0, 0x20));
}

// A cut range would report success for bytes that were never moved.
TEST_F(ExecOnBankedChip, ARangePast0xFFFFIsRefusedWhole) {
  Build(4, 1);
  const Bytes before = chip.sim->ReadCode(0, 0x20000);
  // The filler makes a partial read visible: the buffer must come back with each byte still 0xEE.
  Bytes got(0x20, 0xEE);
  // 0xFFF0 + 0x20 = 0x10010, so half of the range is inside the view. Leaving the view gives
  // ERROR_INVALID_ADDRESS, while an address inside it with no usable bank behind it gives
  // ERROR_INCORRECT_ADDRESS.
  EXPECT_EQ(space->GetMemory(ctx, got.data(), 0xFFF0, 0x20), MemoryType8051::ERROR_INVALID_ADDRESS);
  EXPECT_EQ(got, Bytes(0x20, 0xEE));
  EXPECT_EQ(space->SetMemory(ctx, got.data(), 0xFFF0, 0x20), MemoryType8051::ERROR_INVALID_ADDRESS);
  EXPECT_EQ(chip.sim->ReadCode(0, 0x20000), before);
  EXPECT_EQ(space->GetMemory(ctx, got.data(), 0x10000, 1), MemoryType8051::ERROR_INVALID_ADDRESS);
  // Up to the last byte of the view is fine.
  ASSERT_EQ(space->GetMemory(ctx, got.data(), 0xFFE0, 0x20), 0);
  EXPECT_EQ(got, chip.sim->ReadCode(0xFFE0, 0x20));
}

TEST_F(ExecOnBankedChip, AnActiveBankTheFrameworkDoesNotCountIsRefused) {
  // The framework counts two banks, 0 and 1, while the chip has bank 3 active. The simulated chip
  // does hold code there, so the refusal has to come from comparing the active bank with the
  // count.
  Build(2, 3);
  const Bytes before = chip.sim->ReadCode(0, 0x20000);
  Bytes buf(0x20, 0);
  EXPECT_EQ(space->SetMemory(ctx, buf.data(), 0x7FF0, 0x20), MemoryType8051::ERROR_INCORRECT_ADDRESS);
  EXPECT_EQ(space->GetMemory(ctx, buf.data(), 0x9000, 4), MemoryType8051::ERROR_INCORRECT_ADDRESS);
  uint32_t linear = 0;
  // Converting an address needs the active bank just as an access does, so it is refused in the
  // same way.
  EXPECT_EQ(space->GetLinearAddress(0x9000, linear), MemoryType8051::ERROR_INCORRECT_ADDRESS);
  EXPECT_EQ(chip.sim->ReadCode(0, 0x20000), before);
}

TEST_F(ExecOnBankedChip, AFailingBankReadIsReturned) {
  Build(4, 2);
  // The adapter stops answering the SFR read that fetches the active bank.
  chip.sim->InjectFault({qlonsim::FaultKind::NoAnswer, kC2ReadSfrCommand, -1, 0, 0});
  BYTE bank = 0;
  // Asks for the bank directly under the same fault to learn the status the view has to hand on,
  // so that no error number is fixed here. Build ran before the fault, so the setup is not hit by
  // it.
  const QLON8051_STATUS failure = GetCurrentActiveBank(bank);
  // Without this check a fault that did not take hold would give 0, and the comparisons below
  // would expect success.
  ASSERT_NE(failure, 0);
  const Bytes before = chip.sim->ReadCode(0, 0x20000);
  Bytes buf(0x20, 0);
  EXPECT_EQ(space->GetMemory(ctx, buf.data(), 0x9000, 4), failure);
  EXPECT_EQ(space->SetMemory(ctx, buf.data(), 0x7FF0, 0x20), failure);
  uint32_t address = 0, size = 0;
  EXPECT_EQ(space->GetAddressAndSizeInMemorySpace(0x10010, 4, address, size), failure);
  chip.sim->ClearFaults();
  EXPECT_EQ(chip.sim->ReadCode(0, 0x20000), before);
}

// Device(-1) sets up the chip without banks, so view and linear addresses are the same number:
// 0x9000 stays 0x9000 with no bank looked up. A linear address past 0xFFFF has no place in the
// view.
TEST(ExecView, WithoutBankingTheViewIsTheFlash) {
  ChipSession chip(kPlainC2);
  chip.Device(-1);
  MemoryInAgent* ctx = ChipSession::Space("exec", "dev", "exec", 0, 0xFFFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  Bytes written = Pattern(0x20, 0x77);
  ASSERT_EQ(space->SetMemory(ctx, written.data(), 0x1FF0, 0x20), 0);
  EXPECT_EQ(chip.sim->ReadCode(0x1FF0, 0x20), written);
  uint32_t address = 0, size = 0;
  ASSERT_EQ(space->GetLinearAddress(0x9000, address), 0);
  EXPECT_EQ(address, 0x9000u);
  ASSERT_EQ(space->GetAddressAndSizeInMemorySpace(0x9000, 0x10, address, size), 0);
  EXPECT_EQ(address, 0x9000u);
  EXPECT_EQ(size, 0x10u);
  EXPECT_EQ(space->GetAddressAndSizeInMemorySpace(0x10000, 0x10, address, size),
            MemoryType8051::ERROR_INCORRECT_ADDRESS);
}

TEST(ExecView, AddressesConvertThroughTheActiveBank) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  MemoryInAgent* ctx = ChipSession::Space("exec", "dev", "exec", 0, 0xFFFF);
  // The active bank maps to 0x8000 and up: with bank 2, linear 0x10010 becomes 0x8010, while
  // linear 0x8010 belongs to bank 1 and is refused. A size is cut at the bank's end, so 0x20 bytes
  // from 0xFFF0 become 0x10. Common addresses convert whichever bank is active. The last two
  // fields count only when status is 0.
  struct Case {
    uint8_t active;
    uint32_t linear, size;
    QLON8051_STATUS status;
    uint32_t space, spaceSize;
  } cases[] = {
      {2, 0x10010, 4, 0, 0x8010, 4},   {2, 0x8010, 4, 1228, 0, 0},   {1, 0xFFF0, 0x10, 0, 0xFFF0, 0x10},
      {1, 0xFFF0, 0x20, 0, 0xFFF0, 0x10}, {3, 0x0100, 8, 0, 0x0100, 8}, {0, 0x8000, 1, 1228, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << int{k.active} << " linear 0x" << std::hex << k.linear);
    chip.SetActiveBank(k.active);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    uint32_t address = 0, size = 0;
    EXPECT_EQ(space->GetAddressAndSizeInMemorySpace(k.linear, k.size, address, size), k.status);
    if (k.status == 0) {
      EXPECT_EQ(address, k.space);
      EXPECT_EQ(size, k.spaceSize);
    }
  }
  chip.SetActiveBank(2);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  uint32_t value = 0;
  ASSERT_EQ(space->GetLinearAddress(0x8123, value), 0);
  // 2 * 0x8000 + 0x123 = 0x10123. The address below 0x8000 that follows is the same in both forms.
  EXPECT_EQ(value, 0x10123u);
  ASSERT_EQ(space->GetLinearAddress(0x0123, value), 0);
  EXPECT_EQ(value, 0x0123u);
  ASSERT_EQ(space->GetMemorySpaceAddress(0x18123, value), 0);  // any bank's flash has its window address
  EXPECT_EQ(value, 0x8123u);
  // Four banks of 0x8000 bytes end at 0x1FFFF, so this is the first linear address that belongs to
  // none of them.
  EXPECT_EQ(space->GetMemorySpaceAddress(0x20000, value), MemoryType8051::ERROR_INCORRECT_ADDRESS);
}

}  // namespace
