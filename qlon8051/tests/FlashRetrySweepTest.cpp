// A flash write or download that fails once at any of its answers, retried:
// the chip then holds exactly what the caller asked for, byte for byte. A
// failed block must be programmed again from the host's bytes, never
// reloaded from what the failed attempt left on the chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "FlashSimLink.h"
#include "QLON8051.h"

namespace {

using namespace flashtest;
namespace fs = std::filesystem;

constexpr DWORD kProgramSize = 0x1000;  // the program already on the chip
const Bytes kProgram = Pattern(kProgramSize, 5);

enum class Failure { NoAnswer, Ack03, PulledCable };

const char* Name(Failure f) {
    switch (f) {
        case Failure::NoAnswer: return "no answer";
        case Failure::Ack03: return "acknowledge 03";
        default: return "pulled cable";
    }
}

// Intel hex of data records (16 bytes a line) and the end record.
std::string HexText(const std::map<DWORD, Bytes>& runs) {
    std::string text;
    char line[80];
    for (const auto& [start, bytes] : runs) {
        for (size_t at = 0; at < bytes.size(); at += 16) {
            const size_t n = std::min<size_t>(16, bytes.size() - at);
            const DWORD address = start + static_cast<DWORD>(at);
            unsigned sum = static_cast<unsigned>(n + (address >> 8) + (address & 0xFF));
            std::snprintf(line, sizeof line, ":%02zX%04X00", n, static_cast<unsigned>(address & 0xFFFF));
            text += line;
            for (size_t i = 0; i < n; ++i) {
                std::snprintf(line, sizeof line, "%02X", bytes[at + i]);
                text += line;
                sum += bytes[at + i];
            }
            std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
            text += line;
        }
    }
    return text + ":00000001FF\n";
}

// One operation a caller retries, with what the chip must hold afterwards.
struct Operation {
    const char* name;
    std::map<DWORD, Bytes> runs;
    bool download;  // through Download with a hex file, else SetCodeMemory
};

class RetrySweep {
public:
    RetrySweep(const Chip& chip, const Operation& op) : chip_(chip), op_(op) {
        hexPath_ = (fs::temp_directory_path() /
                    ("qlon-retry-" + std::to_string(::getpid()) + "-" + std::to_string(next_++) + ".hex"))
                       .string();
        std::ofstream(hexPath_) << HexText(op.runs);
        intended_ = kProgram;
        for (const auto& [start, bytes] : op.runs)
            std::copy(bytes.begin(), bytes.end(), intended_.begin() + start);
    }
    ~RetrySweep() {
        std::error_code ignored;
        fs::remove(hexPath_, ignored);
    }

    QLON8051_STATUS Run(FlashLink&) {
        if (op_.download) return Download(hexPath_.data(), nullptr, nullptr, 0, 0, -1, 0, 1, 1);
        QLON8051_STATUS status = 0;
        for (const auto& [start, bytes] : op_.runs) {
            Bytes copy = bytes;
            if ((status = SetCodeMemory(copy.data(), start, static_cast<unsigned>(copy.size()))) != 0) break;
        }
        return status;
    }

    // The chip with the program on it, also in its non-volatile state, so a
    // reconnect finds it too: the adapter saves the chip's flash whole after
    // a command that programs it, here one erased byte programmed as it is.
    static void PutProgram(FlashLink& link) {
        link.sim->WriteCode(0, kProgram);
        const BYTE erased = 0xFF;
        ASSERT_TRUE(link.frame->DownloadFlashBuffer(kProgramSize, 1, &erased));
    }

    // The answers of a run that nothing disturbs: the sweep's bound.
    size_t CleanAnswers() {
        FlashLink link(chip_);
        PutProgram(link);
        link.sim->ClearWireLog();
        EXPECT_EQ(Run(link), 0);
        size_t answers = 0;
        for (const auto& frame : link.sim->WireLog())
            answers += frame.direction == qlonsim::WireDirection::ToHost;
        EXPECT_EQ(link.sim->ReadCode(0, kProgramSize), intended_);
        return answers;
    }

    // Fails the operation once at `k`, retries it, and compares the chip.
    // False when the fault never met the operation (it succeeded at once).
    bool Trial(Failure failure, unsigned k) {
        FlashLink link(chip_);
        PutProgram(link);
        if (failure == Failure::PulledCable) {
            if (link.Reconnect() != 0) ADD_FAILURE() << "no connect";
            link.sim->InjectFault({.kind = qlonsim::FaultKind::PullCable, .amount = link.sim->Reports() + k});
        } else if (failure == Failure::NoAnswer) {
            link.sim->InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .count = 1, .skip = k});
        } else {
            link.sim->InjectFault({.kind = qlonsim::FaultKind::Ack, .count = 1, .value = 0x03, .skip = k});
        }
        testing::internal::CaptureStderr();
        const QLON8051_STATUS first = Run(link);
        const std::string firstErr = testing::internal::GetCapturedStderr();
        link.sim->ClearFaults();
        if (failure == Failure::PulledCable) {
            // The cable's own status, whatever was running when it went.
            if (first != 0) {
                EXPECT_EQ(first, 5) << firstErr;
            }
            EXPECT_EQ(link.Reconnect(), 0);
        } else if (failure == Failure::NoAnswer && first != 0) {
            EXPECT_TRUE(first == 4 || first == 104) << first << "\n" << firstErr;  // a time-out, said as such
        }
        testing::internal::CaptureStderr();
        const QLON8051_STATUS retried = Run(link);
        const std::string err = firstErr + testing::internal::GetCapturedStderr();
        EXPECT_EQ(retried, 0) << "first attempt " << first << "\n" << err;
        const Bytes chip = link.sim->ReadCode(0, kProgramSize);
        EXPECT_EQ(chip, intended_) << "first attempt " << first << "; first wrong byte at "
                                   << std::hex << FirstDifference(chip) << "\n" << err;
        return first != 0;
    }

private:
    size_t FirstDifference(const Bytes& chip) const {
        for (size_t i = 0; i < chip.size(); ++i)
            if (chip[i] != intended_[i]) return i;
        return chip.size();
    }

    Chip chip_;
    Operation op_;
    std::string hexPath_;
    Bytes intended_;
    static inline int next_ = 0;
};

// Two blocks written by a memory write that crosses their boundary, and three
// blocks touched by a small download.
const Operation kOperations[] = {
    {"SetCodeMemory", {{0x1F8, Pattern(16, 0x41)}}, false},
    {"Download", {{0x100, Pattern(16, 0x61)}, {0x3F0, Pattern(32, 0x81)}}, true},
};

void Sweep(const Chip& chip) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        RetrySweep sweep(chip, op);
        const size_t answers = sweep.CleanAnswers();
        ASSERT_GT(answers, 0u);
        for (Failure failure : {Failure::NoAnswer, Failure::Ack03}) {
            SCOPED_TRACE(Name(failure));
            for (unsigned k = 0; k <= answers; ++k) {
                SCOPED_TRACE(testing::Message() << "at answer " << k);
                sweep.Trial(failure, k);
                if (testing::Test::HasFailure()) return;
            }
        }
        SCOPED_TRACE(Name(Failure::PulledCable));
        bool reached = true;
        for (unsigned k = 0; reached && k < 20000; ++k) {
            SCOPED_TRACE(testing::Message() << "after report " << k);
            reached = sweep.Trial(Failure::PulledCable, k);
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_FALSE(reached) << "the cable never stopped reaching the operation";
    }
}

TEST(FlashRetrySweep, AC2ChipHoldsTheIntendedImageAfterAFailureAnywhereAndARetry) { Sweep(kId12); }

TEST(FlashRetrySweep, AJtagChipHoldsTheIntendedImageAfterAFailureAnywhereAndARetry) { Sweep(kJtag1); }

}  // namespace
