// Which contexts hear of a flash write, and at which of their addresses.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ChipSession.h"
#include "MemoryType8051.h"

namespace {

using namespace memtest;
using Heard = std::map<std::string, std::pair<uint32_t, uint32_t>>;

Heard Listeners(const MemoryInAgent* written, uint32_t linear, uint32_t size) {
  Heard heard;
  for (const auto& change : MemoryType8051::MemorySpaceChangesOf(written, linear, size)) {
    EXPECT_TRUE(heard.emplace(change.context->GetID(), std::make_pair(change.address, change.size)).second)
        << change.context->GetID() << " heard twice";
  }
  return heard;
}

// The code contexts of a banked device, and one space that is no code.
MemoryInAgent* AddCodeContexts(ChipSession& chip) {
  chip.Device(4);
  MemoryInAgent* code = ChipSession::Space("code", "dev", "code", 0, 0x1FBFF);
  ChipSession::Space("exec", "dev", "exec", 0, 0xFFFF);
  ChipSession::Space("common", "dev", "common", 0, 0x7FFF);
  ChipSession::Space("bank1", "dev", "bank1", 0x8000, 0xFFFF);
  ChipSession::Space("bank2", "dev", "bank2", 0x8000, 0xFFFF);
  ChipSession::Space("bank3", "dev", "bank3", 0x8000, 0xFFFF);
  ChipSession::Space("xdata", "dev", "xdata", 0, 0xFFFF);
  return code;
}

TEST(ChangeNotification, EachCodeContextHearsTheWriteInItsOwnAddresses) {
  ChipSession chip(kBankedC2);
  MemoryInAgent* code = AddCodeContexts(chip);
  struct Case {
    uint8_t active;
    uint32_t linear, size;
    Heard heard;
  } cases[] = {
      {2, 0x10010, 4, {{"code", {0x10010, 4}}, {"bank2", {0x8010, 4}}, {"exec", {0x8010, 4}}}},
      {1, 0x10010, 4, {{"code", {0x10010, 4}}, {"bank2", {0x8010, 4}}}},
      {1, 0xFFF0, 0x10, {{"code", {0xFFF0, 0x10}}, {"bank1", {0xFFF0, 0x10}}, {"exec", {0xFFF0, 0x10}}}},
      {3, 0x0100, 8, {{"code", {0x0100, 8}}, {"common", {0x0100, 8}}, {"exec", {0x0100, 8}}}},
      {2, 0x7FF8, 0x10,
       {{"code", {0x7FF8, 0x10}}, {"common", {0x7FF8, 8}}, {"bank1", {0x8000, 8}}, {"exec", {0x7FF8, 0x10}}}},
      // Beyond the code space's bounds, inside bank 3's flash; not the active bank.
      {0, 0x1FC00, 4, {{"bank3", {0xFC00, 4}}}},
      {1, 0x20000, 4, {}},  // past all flash
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "bank " << int{k.active} << " linear 0x" << std::hex << k.linear);
    chip.SetActiveBank(k.active);
    EXPECT_EQ(Listeners(code, k.linear, k.size), k.heard);
  }
}

TEST(ChangeNotification, AMemoryParentWithSeveralChildrenHearsOnce) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  // A flash parent holding the code views: it hears in its own (linear) addresses.
  ChipSession::Space("flash", "dev", "flash", 0, 0x1FFFF);
  MemoryInAgent* common = ChipSession::Space("common", "flash", "common", 0, 0x7FFF);
  ChipSession::Space("bank1", "flash", "bank1", 0x8000, 0xFFFF);
  EXPECT_EQ(Listeners(common, 0x100, 4), (Heard{{"common", {0x100, 4}}, {"flash", {0x100, 4}}}));
  // A parent that is a code space itself has heard already and is told once.
  ChipSession::Space("code", "dev", "code", 0, 0x1FFFF);
  MemoryInAgent* b2 = ChipSession::Space("bank2", "code", "bank2", 0x8000, 0xFFFF);
  ChipSession::Space("bank3", "code", "bank3", 0x8000, 0xFFFF);
  EXPECT_EQ(Listeners(b2, 0x10010, 4), (Heard{{"code", {0x10010, 4}}, {"bank2", {0x8010, 4}}}));
}

TEST(ChangeNotification, AParentWithOneChildOrNoMemoryParentHearsNothing) {
  ChipSession chip(kBankedC2);
  chip.Device(4);
  ChipSession::Space("flash", "dev", "flash", 0, 0x1FFFF);
  MemoryInAgent* only = ChipSession::Space("common", "flash", "common", 0, 0x7FFF);
  EXPECT_EQ(Listeners(only, 0x100, 4), (Heard{{"common", {0x100, 4}}}));
  MemoryInAgent* top = ChipSession::Space("code", "dev", "code", 0, 0x1FFFF);
  EXPECT_EQ(Listeners(top, 0x100, 4), (Heard{{"common", {0x100, 4}}, {"code", {0x100, 4}}}));
  EXPECT_EQ(Listeners(nullptr, 0x100, 4), (Heard{{"common", {0x100, 4}}, {"code", {0x100, 4}}}));
}

}  // namespace
