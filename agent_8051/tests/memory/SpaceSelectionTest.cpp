// Which space a context's "Specifier" selects, the bounds it takes from the
// context, and the spaces the library reads and writes as they are.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <typeinfo>

#include "ChipSession.h"
#include "MemoryType8051.h"

namespace {

using namespace memtest;
using Space = std::unique_ptr<MemoryType8051>;

TEST(SpaceSelection, TheSpecifierChoosesTheClassAndTheContextItsBounds) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  // The flash spaces (code, exec, common and the banks) are the ones expected to send their own
  // change events. The match is exact: "Code" with a capital and the empty specifier both give the
  // plain base class. The type_info references stay valid because those objects live as long as
  // the program.
  struct Case {
    const char* specifier;
    const std::type_info& type;
    bool sendsOwnEvents;
  } cases[] = {
      {"code", typeid(LinearMemoryType), true},      {"exec", typeid(ExecCodeMemoryType), true},
      {"common", typeid(BankMemoryType), true},      {"bank1", typeid(BankMemoryType), true},
      {"bank2", typeid(BankMemoryType), true},       {"bank3", typeid(BankMemoryType), true},
      {"data", typeid(RAMMemoryType), false},        {"xdata", typeid(XRAMMemoryType), false},
      {"io", typeid(SFRMemoryType), false},          {"usb", typeid(USBFIFOMemoryType), false},
      {"scratchpad", typeid(ScratchpadMemoryType), false}, {"Code", typeid(MemoryType8051), false},
      {"", typeid(MemoryType8051), false},
  };
  unsigned n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.specifier);
    // Each row gets its own bounds, 0x100 and 0x10001 for the first, 0x200 and 0x10002 for the
    // second, so bounds left from another context or fixed in a class would not pass.
    const unsigned long start = 0x100 * ++n, end = 0x10000 + n;
    MemoryInAgent* ctx = ChipSession::Space("m" + std::to_string(n), "dev", k.specifier, start, end);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    ASSERT_NE(space, nullptr);
    // typeid looks up the dynamic class only through a reference to a polymorphic object; applied
    // to the pointer it would give the pointer's type.
    const MemoryType8051& object = *space;
    EXPECT_EQ(typeid(object), k.type);
    EXPECT_EQ(space->SendsMemoryChangedEvent(), k.sendsOwnEvents);
    EXPECT_EQ(space->startBound, start);
    EXPECT_EQ(space->endBound, end);
  }
  // A missing context yields no object, unlike an unknown specifier, which yields a base class
  // object.
  EXPECT_EQ(MemoryType8051::GetMemoryType8051(nullptr), nullptr);
}

TEST(SpaceSelection, BankSpacesCoverTheirBankOfLinearFlash) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  // A bank starts at its number times 0x8000 and its maximum is inclusive: bank 3 runs from
  // 0x18000 to 0x1FFFF.
  struct Case {
    const char* specifier;
    uint8_t bank;
    uint32_t min, max;
  } cases[] = {{"common", 0, 0, 0x7FFF}, {"bank1", 1, 0x8000, 0xFFFF},
               {"bank2", 2, 0x10000, 0x17FFF}, {"bank3", 3, 0x18000, 0x1FFFF}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.specifier);
    // All four contexts have the same bounds, 0 to 0xFFFF, so the linear limits have to come from
    // the bank; those of bank2 and bank3 even lie above the context's end.
    Space space(MemoryType8051::GetMemoryType8051(ChipSession::Space(k.specifier, "dev", k.specifier, 0, 0xFFFF)));
    auto* bank = dynamic_cast<BankMemoryType*>(space.get());
    ASSERT_NE(bank, nullptr);
    EXPECT_EQ(bank->bank, k.bank);
    EXPECT_EQ(bank->minLinearAddress, k.min);
    EXPECT_EQ(bank->maxLinearAddress, k.max);
  }
}

TEST(SpaceSelection, WithoutAContextTheBoundsAreZero) {
  MemoryType8051 none;
  EXPECT_EQ(none.startBound, 0u);
  EXPECT_EQ(none.endBound, 0u);
  // Both bounds are inclusive, so a space from 0 to 0 still contains address 0.
  EXPECT_FALSE(none.AddressOutOfBounds(0));
  EXPECT_TRUE(none.AddressOutOfBounds(1));
}

// ---- the spaces the library checks itself ----

struct SimpleCase {
  const char* specifier;
  uint32_t address;
  // Going round the library on one side keeps the two directions apart: a read is checked against
  // bytes the library did not write, and a write without trusting the library's read.
  std::function<void(ChipSession&, const Bytes&)> put;  // onto the chip, bypassing the library
  std::function<Bytes(ChipSession&, size_t)> take;      // from the chip
};

// The lambdas capture base by value because they outlive this call, inside the table's entries.
SimpleCase XramCase(const char* specifier, uint16_t base) {
  return {specifier, base,
          [base](ChipSession& c, const Bytes& b) {
            for (size_t i = 0; i < b.size(); ++i) c.sim->SetXram(static_cast<uint16_t>(base + i), b[i]);
          },
          [base](ChipSession& c, size_t n) {
            Bytes b;
            for (size_t i = 0; i < n; ++i) b.push_back(c.sim->Xram(static_cast<uint16_t>(base + i)));
            return b;
          }};
}

// The address in the "data" row is repeated inside its two lambdas, so all three have to change
// together. XramCase takes it once as base.
const SimpleCase kSimpleSpaces[] = {
    {"data", 0x40,
     [](ChipSession& c, const Bytes& b) {
       for (size_t i = 0; i < b.size(); ++i) c.sim->SetIram(static_cast<uint8_t>(0x40 + i), b[i]);
     },
     [](ChipSession& c, size_t n) {
       Bytes b;
       for (size_t i = 0; i < n; ++i) b.push_back(c.sim->Iram(static_cast<uint8_t>(0x40 + i)));
       return b;
     }},
    XramCase("xdata", 0x1230),
    XramCase("usb", 0x0400),  // the USB FIFOs lie in XRAM
};

TEST(SimpleSpaces, ReadsAndWritesReachTheChipUnchanged) {
  for (const auto& k : kSimpleSpaces) {
    SCOPED_TRACE(k.specifier);
    ChipSession chip(kBankedC2);
    MemoryInAgent* ctx = ChipSession::Space("m", "", k.specifier, 0, 0xFFFF);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    const Bytes onChip = Pattern(6, 0x31);
    k.put(chip, onChip);
    Bytes got(6, 0);
    ASSERT_EQ(space->GetMemory(ctx, got.data(), k.address, 6), 0);
    EXPECT_EQ(got, onChip);
    // A different pattern from the one put on the chip, so a write that did nothing would leave
    // the old bytes and fail the check.
    Bytes written = Pattern(6, 0x90);
    ASSERT_EQ(space->SetMemory(ctx, written.data(), k.address, 6), 0);
    EXPECT_EQ(k.take(chip, 6), written);
    // Each row registers its context under the id "m" again, so the previous one is cleared first.
    ContextManager::clear();
  }
}

TEST(SimpleSpaces, SfrWritesReachTheChip) {
  ChipSession chip(kBankedC2);
  MemoryInAgent* ctx = ChipSession::Space("io", "", "io", 0x80, 0xFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  BYTE value = 0x5A;
  ASSERT_EQ(space->SetMemory(ctx, &value, 0xA0, 1), 0);  // P2
  // The simulator looks up an SFR by page and address, so the check uses the page the chip is on
  // at that moment.
  EXPECT_EQ(chip.sim->Sfr(chip.sim->SfrPage(), 0xA0), 0x5A);
  BYTE back = 0;
  ASSERT_EQ(space->GetMemory(ctx, &back, 0xA0, 1), 0);
  EXPECT_EQ(back, 0x5A);
}

TEST(SimpleSpaces, ScratchPadReadsAndWritesItsFlash) {
  // This test brings its own chip because kBankedC2 has no scratch pad.
  ChipSession chip(Chip{"JTAG", 7, 0x48});
  MemoryInAgent* ctx = ChipSession::Space("sp", "", "scratchpad", 0, 0x7F);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  Bytes written = Pattern(8, 0x11);
  ASSERT_EQ(space->SetMemory(ctx, written.data(), 0x20, 8), 0);
  EXPECT_EQ(chip.sim->ReadScratch(0x20, 8), written);
  Bytes got(8, 0);
  ASSERT_EQ(space->GetMemory(ctx, got.data(), 0x20, 8), 0);
  EXPECT_EQ(got, written);
}

TEST(SimpleSpaces, TheLibrarysRefusalsPassThrough) {
  ChipSession chip(kBankedC2);
  Bytes buf(4, 0);
  // The rows cover a range that runs past internal RAM (0xFE + 4 = 0x102), sizes of zero, a start
  // below the SFRs at 0x80, an address beyond 16 bits and a memory the chip lacks.
  struct Case {
    const char* specifier;
    uint32_t address;
    uint32_t size;
  } cases[] = {{"data", 0xFE, 4}, {"xdata", 0, 0}, {"io", 0x7F, 2}, {"usb", 0x10000, 1},
               {"scratchpad", 0, 4} /* this chip has no scratch pad */, {"data", 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.specifier << " at 0x" << std::hex << k.address);
    // The usb row at 0x10000 is outside these bounds as well, yet the status expected is the
    // library's, because that space does not check its bounds first.
    MemoryInAgent* ctx = ChipSession::Space("m", "", k.specifier, 0, 0xFFFF);
    Space space(MemoryType8051::GetMemoryType8051(ctx));
    EXPECT_EQ(space->GetMemory(ctx, buf.data(), k.address, k.size), 48);
    EXPECT_EQ(space->SetMemory(ctx, buf.data(), k.address, k.size), 48);
    ContextManager::clear();
  }
}

// The library takes any XRAM address; the space keeps to its bounds, and a
// range that leaves them is refused whole. Narrower bounds than the library's
// leave data and usb ranges to the library.
TEST(SimpleSpaces, XramRangesOutsideTheSpaceAreRefusedWhole) {
  ChipSession chip(kBankedC2);
  auto xram = [&](uint16_t first, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(chip.sim->Xram(static_cast<uint16_t>(first + i)));
    return b;
  };
  MemoryInAgent* ctx = ChipSession::Space("x", "", "xdata", 0, 0x7FF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  // Covers 0x10 bytes on each side of the end at 0x7FF, so a write cut at the bound would show as
  // well as one that ran over it.
  const Bytes before = xram(0x7F0, 0x20);
  Bytes buf(0x10, 0x77);
  // The first range crosses the end and the second starts just behind it. The third wraps in 32
  // bits: 0xFFFFFFF8 + 0x10 = 8, which a check of the computed end alone would accept.
  for (uint32_t address : {0x7F8u, 0x800u, 0xFFFFFFF8u}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(space->SetMemory(ctx, buf.data(), address, 0x10), MemoryType8051::ERROR_INVALID_ADDRESS);
    EXPECT_EQ(space->GetMemory(ctx, buf.data(), address, 0x10), MemoryType8051::ERROR_INVALID_ADDRESS);
  }
  EXPECT_EQ(xram(0x7F0, 0x20), before);
  // 0x7F0 + 0x10 - 1 = 0x7FF, so the range ends exactly on the last address allowed.
  ASSERT_EQ(space->SetMemory(ctx, buf.data(), 0x7F0, 0x10), 0);
  EXPECT_EQ(xram(0x7F0, 0x10), Bytes(0x10, 0x77));
  for (const char* other : {"data", "usb"}) {
    MemoryInAgent* narrow = ChipSession::Space(std::string("n") + other, "", other, 0, 0x10);
    Space s(MemoryType8051::GetMemoryType8051(narrow));
    EXPECT_EQ(s->GetMemory(narrow, buf.data(), 0x40, 4), 0) << other;
  }
}

TEST(SimpleSpaces, AnUnknownSpaceSucceedsWithoutTouchingTheTarget) {
  ChipSession chip(kBankedC2);
  MemoryInAgent* ctx = ChipSession::Space("m", "", "sram", 0, 0xFF);
  Space space(MemoryType8051::GetMemoryType8051(ctx));
  // Cleared after the space is built, so the frames counted at the end can only come from the two
  // accesses.
  chip.sim->ClearWireLog();
  Bytes buf(4, 0xEE);
  EXPECT_EQ(space->GetMemory(ctx, buf.data(), 0x10, 4), 0);
  EXPECT_EQ(space->SetMemory(ctx, buf.data(), 0x10, 4), 0);
  EXPECT_EQ(buf, Bytes(4, 0xEE));
  EXPECT_TRUE(chip.sim->HostFrames().empty());
}

TEST(SimpleSpaces, AddressesAreTheirOwnAndOnlyTheBoundsRefuse) {
  // No chip session here: the conversions below are expected to work from the contexts' bounds
  // alone.
  ContextsGuard contexts;
  MemoryInAgent* data = ChipSession::Space("d", "", "data", 0x10, 0x7F);
  MemoryInAgent* other = ChipSession::Space("o", "", "other", 0x10, 0x7F);
  Space simple(MemoryType8051::GetMemoryType8051(data));
  Space base(MemoryType8051::GetMemoryType8051(other));
  // Both ends of 0x10 to 0x7F are tried from inside and outside. The simple space and the base
  // class refuse the same addresses with different statuses.
  struct Case {
    uint32_t linear;
    QLON8051_STATUS simpleStatus, baseStatus;
  } cases[] = {{0x10, 0, 0}, {0x7F, 0, 0}, {0x0F, 1228, 487}, {0x80, 1228, 487}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.linear);
    uint32_t space = 0xDEAD;
    EXPECT_EQ(simple->GetMemorySpaceAddress(k.linear, space), k.simpleStatus);
    if (k.simpleStatus == 0) {
      EXPECT_EQ(space, k.linear);
    }
    EXPECT_EQ(base->GetMemorySpaceAddress(k.linear, space), k.baseStatus);
    uint32_t linear = 0;
    // Runs for the refused rows too: this direction does not check the bounds, so 0x0F and 0x80
    // come back as they are.
    EXPECT_EQ(simple->GetLinearAddress(k.linear, linear), 0);
    EXPECT_EQ(linear, k.linear);
  }
  // The start must be inside the bounds and only the end is cut: 8 bytes from 0x7C become 4, but 4
  // bytes from 0x0F are refused although three of them are inside. The size 0xFFFFFFFF from 0x20
  // gives 0x7F - 0x20 + 1 = 0x60; adding start and size in 32 bits would wrap to 0x1F.
  struct Clip {
    uint32_t linear, size;
    QLON8051_STATUS status;
    uint32_t spaceSize;
  } clips[] = {{0x10, 4, 0, 4}, {0x7C, 8, 0, 4}, {0x20, 0xFFFFFFFF, 0, 0x60}, {0x80, 1, 1228, 0}, {0x0F, 4, 1228, 0}};
  for (const auto& k : clips) {
    SCOPED_TRACE(k.linear);
    uint32_t address = 0, size = 0;
    EXPECT_EQ(simple->GetAddressAndSizeInMemorySpace(k.linear, k.size, address, size), k.status);
    if (k.status == 0) {
      EXPECT_EQ(address, k.linear);
      EXPECT_EQ(size, k.spaceSize);
    }
  }
}

}  // namespace
