// The core running inside the simulated chip: the banked example on a part
// whose bank register (SFR 0xF5) switches the 0x8000-0xFFFF window, with a
// breakpoint register set on a banked address.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "Chip.h"
#include "DeviceProfile.h"
#include "ExampleImage.h"
#include "QlonExamples.h"

namespace {

using qlonsim::Chip;

constexpr uint8_t kBankSfr = 0xF5, kDebugPage = 1, kBp0Low = 0xCA, kBpEnable = 0xD6;

std::unique_ptr<Chip> BankedChipWithExample()
{
    const auto profile = qlonsim::FindDeviceProfile(32, 0xD0);
    if (!profile) return nullptr;
    auto chip = std::make_unique<Chip>(*profile, 0, 0xD0, 0);
    std::ifstream in(qlonexamples::kBankedBin, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() != Chip::kCodeFlashBytes) return nullptr;
    for (uint32_t a = 0; a < image.size(); ++a) chip->PokeCode(a, static_cast<uint8_t>(image[a]));
    chip->Reset();
    return chip;
}

uint32_t Symbol(const char* name)
{
    const auto address = qlontest::MapSymbol(qlonexamples::kBankedMap, name);
    EXPECT_TRUE(address) << name;
    return address.value_or(0);
}

TEST(ChipExecution, BankedCallsRunAndReturnThroughTheBankRegister)
{
    auto chip = BankedChipWithExample();
    ASSERT_TRUE(chip);
    const uint32_t offset = Symbol("_offset"), finished = Symbol("_finished");
    ASSERT_GE(offset, 0xC000u);  // linked into the bank 3 half of the window

    // Breakpoint slot 0 on offset() in bank 3: linear 0x18000 + (window - 0x8000).
    const uint32_t linear = 0x18000 + (offset - 0x8000);
    chip->SetSfrOnPage(kDebugPage, kBp0Low, static_cast<uint8_t>(linear));
    chip->SetSfrOnPage(kDebugPage, kBp0Low + 1, static_cast<uint8_t>(linear >> 8));
    chip->SetSfrOnPage(kDebugPage, kBpEnable, 0x11);  // slot 0, in bank 2 or 3
    chip->Go();
    chip->Advance(100000);
    ASSERT_TRUE(chip->Halted());
    EXPECT_EQ(chip->Pc(), offset);
    EXPECT_EQ(chip->SfrOnPage(0, kBankSfr), 0x33);

    // Without the breakpoint the program finishes and main sees its own bank again.
    chip->SetSfrOnPage(kDebugPage, kBpEnable, 0x00);
    chip->Go();
    chip->Advance(100000);
    ASSERT_FALSE(chip->Halted());
    const uint32_t result = Symbol("_result");
    EXPECT_EQ(chip->Iram(static_cast<uint8_t>(result)) | chip->Iram(static_cast<uint8_t>(result + 1)) << 8,
              (5 * 7 + 1000) - 3);
    EXPECT_EQ(chip->Iram(static_cast<uint8_t>(Symbol("_bankSeenInMain"))), 0x11);
    EXPECT_GE(chip->LivePc(), finished);
    EXPECT_LT(chip->LivePc(), finished + 3);
}

TEST(ChipExecution, MovcReadsTheConstantBankWhileCodeRunsFromTheOther)
{
    auto chip = BankedChipWithExample();
    ASSERT_TRUE(chip);
    // MOV 0F5h,#21h (fetch bank 1, MOVC bank 2); MOV DPTR,#8100h; CLR A; MOVC A,@A+DPTR; SJMP $
    const uint8_t program[] = {0x75, kBankSfr, 0x21, 0x90, 0x81, 0x00, 0xE4, 0x93, 0x80, 0xFE};
    for (uint32_t i = 0; i < sizeof program; ++i) chip->PokeCode(i, program[i]);
    chip->PokeCode(0x08100, 0x11);  // bank 1 at 0x8100
    chip->PokeCode(0x10100, 0x5A);  // bank 2 at 0x8100
    chip->Go();
    chip->Advance(4);
    EXPECT_EQ(chip->LivePc(), 0x0008);
    EXPECT_EQ(chip->SfrOnPage(0, 0xE0), 0x5A);
}

TEST(ChipExecution, StepExecutesOneRealInstruction)
{
    auto chip = BankedChipWithExample();
    ASSERT_TRUE(chip);
    // The reset vector is an LJMP to the start-up code, which a step really takes.
    const uint16_t target = static_cast<uint16_t>(chip->CodeByte(1) << 8 | chip->CodeByte(2));
    ASSERT_EQ(chip->CodeByte(0), 0x02);
    chip->Step();
    EXPECT_TRUE(chip->Halted());
    EXPECT_EQ(chip->Pc(), target);
}

}  // namespace
