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

// The failure at the k-th answer (or report, for the cable) from now on.
void InjectOnce(qlonsim::SimAdapterControl& sim, Failure failure, unsigned k) {
    if (failure == Failure::PulledCable) {
        sim.InjectFault({.kind = qlonsim::FaultKind::PullCable, .amount = sim.Reports() + k});
    } else if (failure == Failure::NoAnswer) {
        sim.InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .count = 1, .skip = k});
    } else {
        sim.InjectFault({.kind = qlonsim::FaultKind::Ack, .count = 1, .value = 0x03, .skip = k});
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
    bool readBack = false;  // the caller reads the code back to see what the failure left, then retries
};

class RetrySweep {
public:
    RetrySweep(const Chip& chip, const Operation& op) : link_(chip), op_(op) {
        fresh_ = link_.frame->SaveFlashImageState();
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

    // The library as a fresh process finds it, and the chip with the program
    // on it, also in its non-volatile state so that a reconnect finds it too:
    // the adapter saves what changed since its last save after a command that
    // programs flash, here one erased byte programmed as it is.
    void Start() {
        link_.frame->RestoreFlashImageState(fresh_);
        Bytes code = kProgram;
        code.resize(kProgramSize + 0x200, 0xFF);
        link_.sim->WriteCode(0, code);
        const BYTE erased = 0xFF;
        ASSERT_TRUE(link_.frame->DownloadFlashBuffer(kProgramSize, 1, &erased));
    }

    // What a run that nothing disturbs holds: its answers, the acknowledges
    // (one-byte answers) among them and its HID reports bound the sweeps.
    void CountAnswers(size_t* answers, size_t* acks, unsigned* reports) {
        Start();
        link_.sim->ClearWireLog();
        const unsigned before = link_.sim->Reports();
        EXPECT_EQ(Run(link_), 0);
        *reports = link_.sim->Reports() - before;
        *answers = *acks = 0;
        for (const auto& frame : link_.sim->WireLog()) {
            if (frame.direction != qlonsim::WireDirection::ToHost) continue;
            ++*answers;
            *acks += frame.bytes.size() == 1;
        }
        EXPECT_EQ(link_.sim->ReadCode(0, kProgramSize), intended_);
    }

    // Fails the operation once at `k`, retries it, and compares the chip.
    // False when the fault never met the operation (it succeeded at once).
    bool Trial(Failure failure, unsigned k) {
        FlashLink& link = link_;
        Start();
        if (failure == Failure::PulledCable && link.Reconnect() != 0) ADD_FAILURE() << "no connect";
        InjectOnce(*link.sim, failure, k);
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
        if (op_.readBack) {
            // The read shows the chip as it is, and leaves the retry's bytes alone.
            Bytes back(kProgramSize, 0);
            EXPECT_EQ(GetCodeMemory(back.data(), 0, kProgramSize), 0);
            EXPECT_EQ(back, link.sim->ReadCode(0, kProgramSize));
        }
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

    FlashLink link_;
    CMainFrame::FlashImageState fresh_;
    Operation op_;
    std::string hexPath_;
    Bytes intended_;
    static inline int next_ = 0;
};

// A memory write inside one block, and a small download whose bytes cross
// the boundary of two.
const Operation kWrite{"SetCodeMemory", {{0x100, Pattern(16, 0x41)}}, false};
const Operation kDownload{"Download", {{0x1F8, Pattern(16, 0x61)}}, true};
const Operation kWriteReadBack{"SetCodeMemory", {{0x100, Pattern(16, 0x41)}}, false, true};
const Operation kDownloadReadBack{"Download", {{0x1F8, Pattern(16, 0x61)}}, true, true};

// Every failure at every answer (acknowledge, report) an undisturbed run had.
template <class Sweeper>
void SweepEveryFailure(Sweeper& sweep) {
    size_t answers = 0, acks = 0;
    unsigned reports = 0;
    sweep.CountAnswers(&answers, &acks, &reports);
    ASSERT_GT(acks, 0u);
    if (testing::Test::HasFailure()) return;
    struct Bound {
        Failure failure;
        size_t last;
    };
    for (const Bound& b : {Bound{Failure::NoAnswer, answers}, Bound{Failure::Ack03, acks},
                           Bound{Failure::PulledCable, reports}}) {
        SCOPED_TRACE(Name(b.failure));
        bool reached = false;
        for (unsigned k = 0; k <= b.last; ++k) {
            SCOPED_TRACE(testing::Message() << "at " << k);
            reached = sweep.Trial(b.failure, k) || reached;
            if (testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(reached) << "the failure never reached the operation";
    }
}

void Sweep(const Chip& chip, const Operation& op) {
    RetrySweep sweep(chip, op);
    SweepEveryFailure(sweep);
}

// One test each, so that they may run side by side.
TEST(FlashRetrySweep, AWriteToAC2ChipFailedAnywhereAndRetriedLeavesTheIntendedImage) { Sweep(kId12, kWrite); }
TEST(FlashRetrySweep, ADownloadToAC2ChipFailedAnywhereAndRetriedLeavesTheIntendedImage) { Sweep(kId12, kDownload); }
TEST(FlashRetrySweep, AWriteToAJtagChipFailedAnywhereAndRetriedLeavesTheIntendedImage) { Sweep(kJtag1, kWrite); }
TEST(FlashRetrySweep, ADownloadToAJtagChipFailedAnywhereAndRetriedLeavesTheIntendedImage) {
    Sweep(kJtag1, kDownload);
}
TEST(FlashRetrySweep, AWriteFailedAnywhereReadBackAndRetriedLeavesTheIntendedImage) {
    Sweep(kId12, kWriteReadBack);
    Sweep(kJtag1, kWriteReadBack);
}
TEST(FlashRetrySweep, ADownloadFailedAnywhereReadBackAndRetriedLeavesTheIntendedImage) {
    Sweep(kId12, kDownloadReadBack);
    Sweep(kJtag1, kDownloadReadBack);
}

// The scratch pad is erased whole for every write: a write or a download into
// it that fails once anywhere, retried, leaves every byte of it as intended,
// the bytes it did not write among them.
class ScratchRetrySweep {
public:
    explicit ScratchRetrySweep(bool download) : link_(kJtag7), download_(download) {
        size_ = link_.mcu().dwScratchSz;
        hexPath_ = (fs::temp_directory_path() / ("qlon-scratch-retry-" + std::to_string(::getpid()) + ".hex")).string();
        std::ofstream(hexPath_) << HexText({{0x20, Pattern(16, 0x61)}});
        intended_ = Pattern(size_, 9);
        if (download_) {
            const Bytes written = Pattern(16, 0x61);
            std::copy(written.begin(), written.end(), intended_.begin() + 0x20);
        } else {
            intended_[0x20] = kWritten;
        }
    }
    ~ScratchRetrySweep() {
        std::error_code ignored;
        fs::remove(hexPath_, ignored);
    }

    QLON8051_STATUS Run() {
        if (download_) return Download(hexPath_.data(), nullptr, nullptr, 0, 1, -1, 0, 1, 1);
        BYTE value = kWritten;
        return SetScratchPadMemory(&value, 0x20, 1);
    }

    // The scratch pad full of a pattern the operation keeps but for its own bytes.
    void Start() {
        Bytes before = Pattern(size_, 9);
        ASSERT_EQ(SetScratchPadMemory(before.data(), 0, size_), 0);
        ASSERT_EQ(link_.sim->ReadScratch(0, size_), before);
    }

    void CountAnswers(size_t* answers, size_t* acks, unsigned* reports) {
        ASSERT_GT(size_, 0u);
        Start();
        link_.sim->ClearWireLog();
        const unsigned before = link_.sim->Reports();
        EXPECT_EQ(Run(), 0);
        *reports = link_.sim->Reports() - before;
        *answers = *acks = 0;
        for (const auto& frame : link_.sim->WireLog()) {
            if (frame.direction != qlonsim::WireDirection::ToHost) continue;
            ++*answers;
            *acks += frame.bytes.size() == 1;
        }
        EXPECT_EQ(link_.sim->ReadScratch(0, size_), intended_);
    }

    bool Trial(Failure failure, unsigned k) {
        Start();
        InjectOnce(*link_.sim, failure, k);
        testing::internal::CaptureStderr();
        const QLON8051_STATUS first = Run();
        link_.sim->ClearFaults();
        if (failure == Failure::PulledCable) {
            // The cable's own status, whatever was running when it went.
            if (first != 0) {
                EXPECT_EQ(first, 5);
            }
            EXPECT_EQ(link_.Reconnect(), 0);
        } else if (failure == Failure::NoAnswer && first != 0) {
            EXPECT_TRUE(first == 4 || first == 104) << first;  // a time-out, said as such
        }
        const QLON8051_STATUS retried = Run();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(retried, 0) << "first attempt " << first << "\n" << err;
        EXPECT_EQ(link_.sim->ReadScratch(0, size_), intended_) << "first attempt " << first << "\n" << err;
        return first != 0;
    }

private:
    static constexpr BYTE kWritten = 0x5A;
    FlashLink link_;
    bool download_;
    DWORD size_ = 0;
    std::string hexPath_;
    Bytes intended_;
};

void ScratchSweep(bool download) {
    ScratchRetrySweep sweep(download);
    SweepEveryFailure(sweep);
}

TEST(FlashRetrySweep, AScratchPadWriteFailedAnywhereAndRetriedLeavesTheWholeScratchPadAsIntended) {
    ScratchSweep(false);
}
TEST(FlashRetrySweep, AScratchPadDownloadFailedAnywhereAndRetriedLeavesTheWholeScratchPadAsIntended) {
    ScratchSweep(true);
}

}  // namespace
