// Long random instruction streams run on the core and on s51 from the same
// random machine state: a second, independent opinion on every flag rule and
// branch condition, beyond the hand-computed instruction table. Each jump
// skips the one instruction after it, so taken or not, both land on an
// instruction; calls, returns and computed jumps are left out. Direct
// addresses stay within RAM and the core's own SFRs, so s51's peripherals
// never come into play.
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

enum Operand { kNone, kDir, kBit, kImm, kRel, kDirImm, kDirDir, kDirRel, kBitRel, kImmRel, kImm16, kAjmp, kLjmp, kSkip };

bool EndsInRel(Operand o) { return o == kRel || o == kDirRel || o == kBitRel || o == kImmRel; }

// The operands that follow each opcode, or kSkip for what the streams leave
// out: calls, returns, JMP @A+DPTR and the reserved opcode.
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
        if (hi == 0x0) return kLjmp;
        if (hi <= 0x3) return kSkip;
        if (hi <= 0x6) return kDir;
        return hi <= 0xD ? kBit : kNone;
    case 1: return (hi & 1) ? kSkip : kAjmp;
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

    // Random RAM, registers and flags, then `count` random instructions; the
    // stream ends on an SJMP to itself at End().
    std::vector<uint8_t> Build(unsigned count)
    {
        for (unsigned a = 0x08; a < 0x80; ++a) Emit({0x75, static_cast<uint8_t>(a), Byte()});
        for (unsigned a = 0x80; a < 0x100; ++a) Emit({0x78, static_cast<uint8_t>(a), 0x76, Byte()});  // MOV R0,#a; MOV @R0,#v
        for (unsigned a = 0x00; a < 0x08; ++a) Emit({0x75, static_cast<uint8_t>(a), Byte()});
        Emit({0x75, 0xF0, Byte(), 0x90, Byte(), Byte(), 0x74, Byte(), 0x75, 0xD0, Byte()});
        for (unsigned i = 0; i < count; ++i) EmitRandomInstruction();
        end_ = static_cast<uint16_t>(code_.size());
        Emit({0x80, 0xFE});
        return code_;
    }
    uint16_t End() const { return end_; }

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
    void Emit(const std::vector<uint8_t>& bytes) { code_.insert(code_.end(), bytes.begin(), bytes.end()); }

    // An instruction that does not jump, with its operands.
    std::vector<uint8_t> RandomPlainInstruction()
    {
        for (;;) {
            const uint8_t op = Byte();
            switch (Shape(op)) {
            case kNone: return {op};
            case kDir: return {op, Direct()};
            case kBit: return {op, Bit()};
            case kImm: return {op, Byte()};
            case kDirImm: return {op, Direct(), Byte()};
            case kDirDir: return {op, Direct(), Direct()};
            case kImm16: return {op, Byte(), Byte()};
            default: continue;
            }
        }
    }

    void EmitRandomInstruction()
    {
        for (;;) {
            const uint8_t op = Byte();
            const Operand shape = Shape(op);
            if (shape == kSkip) continue;
            if (shape != kAjmp && shape != kLjmp && !EndsInRel(shape)) return Emit(RandomPlainInstruction());
            const std::vector<uint8_t> skipped = RandomPlainInstruction();
            const auto here = static_cast<uint16_t>(code_.size());
            std::vector<uint8_t> jump;
            if (shape == kLjmp) {
                const auto target = static_cast<uint16_t>(here + 3 + skipped.size());
                jump = {op, static_cast<uint8_t>(target >> 8), static_cast<uint8_t>(target)};
            } else if (shape == kAjmp) {
                const auto next = static_cast<uint16_t>(here + 2), target = static_cast<uint16_t>(next + skipped.size());
                if ((target & 0xF800) != (next & 0xF800)) continue;  // AJMP stays in its 2 KiB block
                jump = {static_cast<uint8_t>(0x01 | (target >> 3 & 0xE0)), static_cast<uint8_t>(target)};
            } else {
                jump = {op};
                if (shape == kDirRel) jump.push_back(Direct());
                if (shape == kBitRel) jump.push_back(Bit());
                if (shape == kImmRel) jump.push_back(Byte());
                jump.push_back(static_cast<uint8_t>(skipped.size()));
            }
            Emit(jump);
            return Emit(skipped);
        }
    }

    std::mt19937 rng_;
    std::vector<uint8_t> code_;
    uint16_t end_ = 0;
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
    qlonsim::BreakpointSet end;
    end.Add(builder.End());
    ASSERT_EQ(core.Run(1'000'000, end).reason, qlonsim::StopReason::Breakpoint);

    const auto hex = std::filesystem::temp_directory_path() /
                     ("qlon-stream-" + std::to_string(GetParam()) + "-" + std::to_string(getpid()) + ".hex");
    WriteIntelHex(hex, code);
    std::string error;
    qlontest::S51Stop stop;
    stop.breakpoint = builder.End();
    const auto s51 = qlontest::RunS51(hex.string(), stop, &error, 60);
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
