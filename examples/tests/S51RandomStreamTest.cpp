// Long random instruction streams run on the core and on s51 from the same
// random machine state: a second, independent opinion on every flag rule,
// beyond the hand-computed instruction table. Control transfers are left out
// (branches get a zero offset) and direct addresses stay within RAM and the
// core's own SFRs, so s51's peripherals never come into play.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core8051.h"
#include "FlatBus.h"
#include "S51Runner.h"

namespace {

using qlonsim::Core8051;

enum Operand { kNone, kDir, kBit, kImm, kRel, kDirImm, kDirDir, kDirRel, kBitRel, kImmRel, kImm16, kSkip };

// The operands that follow each opcode, or kSkip for the control transfers
// and the reserved opcode, which the streams leave out.
Operand Shape(uint8_t op)
{
    const unsigned hi = op >> 4, lo = op & 0x0F;
    if (lo >= 6) {
        if (hi == 0x7) return kImm;
        if (hi == 0x8 || hi == 0xA) return kDir;
        if (hi == 0xB) return kImmRel;
        if (hi == 0xD && lo >= 8) return kRel;
        return kNone;
    }
    switch (lo) {
    case 5:
        if (hi == 0x7) return kDirImm;
        if (hi == 0x8) return kDirDir;
        if (hi == 0xB || hi == 0xD) return kDirRel;
        return hi == 0xA ? kSkip : kDir;
    case 4:
        if (hi >= 0x2 && hi <= 0x9 && hi != 0x8) return kImm;
        return hi == 0xB ? kImmRel : kNone;
    case 3:
        if (hi >= 0x4 && hi <= 0x6) return kDirImm;
        return hi == 0x7 ? kSkip : kNone;
    case 2:
        if (hi <= 0x3) return kSkip;
        if (hi <= 0x6) return kDir;
        return hi <= 0xD ? kBit : kNone;
    case 1: return kSkip;
    default:  // 0
        if (hi == 0x0 || hi >= 0xE) return kNone;
        if (hi <= 0x3) return kBitRel;
        if (hi <= 0x8) return kRel;
        if (hi == 0x9) return kImm16;
        return hi <= 0xB ? kBit : kDir;
    }
}

class StreamBuilder {
public:
    explicit StreamBuilder(unsigned seed) : rng_(seed) {}

    // Random RAM, registers and flags, then `count` random instructions.
    std::vector<uint8_t> Build(unsigned count)
    {
        for (unsigned a = 0x08; a < 0x80; ++a) Emit({0x75, static_cast<uint8_t>(a), Byte()});
        for (unsigned a = 0x80; a < 0x100; ++a) Emit({0x78, static_cast<uint8_t>(a), 0x76, Byte()});  // MOV R0,#a; MOV @R0,#v
        for (unsigned a = 0x00; a < 0x08; ++a) Emit({0x75, static_cast<uint8_t>(a), Byte()});
        Emit({0x75, 0xF0, Byte(), 0x90, Byte(), Byte(), 0x74, Byte(), 0x75, 0xD0, Byte()});
        for (unsigned i = 0; i < count; ++i) EmitRandomInstruction();
        Emit({0x80, 0xFE});
        return code_;
    }
    unsigned Instructions() const { return instructions_; }

private:
    uint8_t Byte() { return static_cast<uint8_t>(rng_()); }
    uint8_t Direct()
    {
        static constexpr uint8_t kSfrs[] = {Core8051::kSp, Core8051::kDpl, Core8051::kDph,
                                            Core8051::kPsw, Core8051::kAcc, Core8051::kB};
        const uint8_t pick = Byte();
        return pick < 0xC0 ? (pick & 0x7F) : kSfrs[pick % 6];
    }
    uint8_t Bit()
    {
        static constexpr uint8_t kSfrs[] = {Core8051::kPsw, Core8051::kAcc, Core8051::kB};
        for (;;) {
            const uint8_t pick = Byte();
            const auto bit = pick < 0xA0 ? static_cast<uint8_t>(pick & 0x7F)
                                         : static_cast<uint8_t>(kSfrs[pick % 3] | (pick >> 2 & 7));
            // s51 does not switch register banks when a bit instruction
            // changes RS0 or RS1 (the core does, as silicon does).
            if (bit != 0xD3 && bit != 0xD4) return bit;
        }
    }
    void Emit(std::initializer_list<uint8_t> bytes)
    {
        code_.insert(code_.end(), bytes);
        ++instructions_;
    }
    void EmitRandomInstruction()
    {
        for (;;) {
            const uint8_t op = Byte();
            switch (Shape(op)) {
            case kSkip: continue;
            case kNone: return Emit({op});
            case kDir: return Emit({op, Direct()});
            case kBit: return Emit({op, Bit()});
            case kImm: return Emit({op, Byte()});
            case kRel: return Emit({op, 0});
            case kDirImm: return Emit({op, Direct(), Byte()});
            case kDirDir: return Emit({op, Direct(), Direct()});
            case kDirRel: return Emit({op, Direct(), 0});
            case kBitRel: return Emit({op, Bit(), 0});
            case kImmRel: return Emit({op, Byte(), 0});
            case kImm16: return Emit({op, Byte(), Byte()});
            }
        }
    }

    std::mt19937 rng_;
    std::vector<uint8_t> code_;
    unsigned instructions_ = 0;
};

void WriteIntelHex(const std::filesystem::path& path, const std::vector<uint8_t>& code)
{
    std::ofstream out(path);
    char line[80];
    for (size_t at = 0; at < code.size(); at += 16) {
        const size_t n = std::min<size_t>(16, code.size() - at);
        unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
        out << (std::snprintf(line, sizeof line, ":%02zX%04zX00", n, at), line);
        for (size_t i = 0; i < n; ++i) {
            sum += code[at + i];
            out << (std::snprintf(line, sizeof line, "%02X", code[at + i]), line);
        }
        out << (std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF), line);
    }
    out << ":00000001FF\n";
}

class S51RandomStream : public ::testing::TestWithParam<unsigned> {};

TEST_P(S51RandomStream, CoreAndS51AgreeAfterEveryStream)
{
    StreamBuilder builder(GetParam());
    const std::vector<uint8_t> code = builder.Build(3000);
    ASSERT_LE(code.size(), 0x10000u);

    auto bus = std::make_unique<qlontest::FlatBus>();
    for (size_t i = 0; i < code.size(); ++i) bus->code[i] = code[i];
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) bus->sfr[port - 0x80] = 0xFF;
    Core8051 core(*bus);
    ASSERT_EQ(core.Run(builder.Instructions(), qlonsim::BreakpointSet{}).executed, builder.Instructions());

    const auto hex = std::filesystem::temp_directory_path() /
                     ("qlon-stream-" + std::to_string(GetParam()) + "-" + std::to_string(getpid()) + ".hex");
    WriteIntelHex(hex, code);
    std::string error;
    qlontest::S51Stop stop;
    stop.instructions = builder.Instructions();
    const auto s51 = qlontest::RunS51(hex.string(), stop, &error);
    std::filesystem::remove(hex);
    ASSERT_TRUE(s51) << error;

    EXPECT_EQ(core.Pc(), s51->pc);
    EXPECT_EQ(core.Acc(), s51->sfr[Core8051::kAcc]);
    EXPECT_EQ(core.B(), s51->sfr[Core8051::kB]);
    EXPECT_EQ(core.Psw(), s51->sfr[Core8051::kPsw]);
    EXPECT_EQ(core.Sp(), s51->sfr[Core8051::kSp]);
    EXPECT_EQ(core.Dpl(), s51->sfr[Core8051::kDpl]);
    EXPECT_EQ(core.Dph(), s51->sfr[Core8051::kDph]);
    for (unsigned a = 0; a < 256; ++a) EXPECT_EQ(core.Ram(static_cast<uint8_t>(a)), s51->iram[a]) << "RAM " << a;
    for (unsigned a = 0; a < 256; ++a) EXPECT_EQ(bus->xram[a], s51->xram[a]) << "XRAM " << a;
}

INSTANTIATE_TEST_SUITE_P(Seeds, S51RandomStream, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
