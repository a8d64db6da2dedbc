// One process, two boards: a flash write that failed on one chip leaves its
// block (or its scratch content) waiting with the host's bytes. Those bytes
// belong to that chip: a connect to another adapter must not program them
// there, and the retry on the first chip, once it is connected again, must
// still program them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "Global.h"
#include "MainFrame.h"
#include "QLON8051.h"
#include "qlonsim/SimTestApi.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int kJtag = 0;
constexpr int kC2 = 1;

Bytes Program(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 3 + 1);
    return b;
}

// The library's one device object over two simulated adapters of the same part.
class TwoBoards {
public:
    explicit TwoBoards(const std::string& part = "\"interface\": \"C2\", \"hardwareId\": 12, \"derivativeId\": 103") {
        dir_ = fs::temp_directory_path() / ("qlon-owner-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* serial : {"SIMA", "SIMB"})
            std::ofstream(dir_ / (std::string(serial) + ".json"))
                << "{\"serial\": \"" << serial << "\", " << part << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        options.clock = &clock_;
        frame_ = std::make_unique<CMainFrame>(options);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame_.get();
        a = qlonsim::PrepareSimAdapter(dir_.string(), "SIMA");
        b = qlonsim::PrepareSimAdapter(dir_.string(), "SIMB");
    }
    ~TwoBoards() {
        DisconnectUSB(false);
        g_pCMainFrame = saved_;
        frame_.reset();
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    TwoBoards(const TwoBoards&) = delete;
    TwoBoards& operator=(const TwoBoards&) = delete;

    std::optional<qlonsim::SimAdapterControl> a, b;

private:
    qlon::VirtualClock clock_;
    fs::path dir_;
    std::unique_ptr<CMainFrame> frame_;
    CMainFrame* saved_ = nullptr;
};

// Writes 16 bytes at 0x100, then the same write with other bytes once for
// each answer the first had, failing at that answer, until one fails after
// the block's erase: the chip then holds neither its page as it was nor as
// intended. `intended` (the chip's code) and `write` get that write's bytes.
bool FailAWriteAfterItsErase(qlonsim::SimAdapterControl& sim, Bytes& write, Bytes& intended) {
    write.assign(16, 0x41);
    sim.ClearWireLog();
    if (SetCodeMemory(write.data(), 0x100, 16) != 0) return false;
    unsigned answers = 0;
    for (const auto& frame : sim.WireLog()) answers += frame.direction == qlonsim::WireDirection::ToHost;
    std::copy(write.begin(), write.end(), intended.begin() + 0x100);
    if (sim.ReadCode(0, intended.size()) != intended) return false;
    testing::internal::CaptureStderr();
    bool erasedThenFailed = false;
    for (unsigned k = 0; k < answers && !erasedThenFailed; ++k) {
        const Bytes before = sim.ReadCode(0, 0x200);
        write.assign(16, static_cast<uint8_t>(0x50 + k));
        std::copy(write.begin(), write.end(), intended.begin() + 0x100);
        sim.InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .count = 1, .skip = k});
        const QLON8051_STATUS status = SetCodeMemory(write.data(), 0x100, 16);
        sim.ClearFaults();
        const Bytes page = sim.ReadCode(0, 0x200);
        erasedThenFailed = status != 0 && page != before && page != Bytes(intended.begin(), intended.begin() + 0x200);
    }
    testing::internal::GetCapturedStderr();
    return erasedThenFailed;
}

TEST(FlashImageOwner, ABlockLeftWaitingOnOneChipIsProgrammedIntoThatChipOnly) {
    TwoBoards boards;
    ASSERT_TRUE(boards.a && boards.b);
    const Bytes program = Program(0x400);
    ASSERT_EQ(ConnectUSB("SIMA", kC2, 1, true), 0);
    boards.a->WriteCode(0, program);

    Bytes write, intended = program;
    ASSERT_TRUE(FailAWriteAfterItsErase(*boards.a, write, intended));

    // The other board: only what is written to it lands on it.
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(ConnectUSB("SIMB", kC2, 1, true), 0);
    const Bytes other(16, 0x77);
    Bytes copy = other;
    EXPECT_EQ(SetCodeMemory(copy.data(), 0x2000, 16), 0);
    EXPECT_EQ(boards.b->ReadCode(0x2000, 16), other);
    EXPECT_EQ(boards.b->ReadCode(0, 0x400), Bytes(0x400, 0xFF)) << "the first board's block landed here";

    // The first board again: the retried write leaves its code whole.
    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(ConnectUSB("SIMA", kC2, 1, true), 0);
    EXPECT_EQ(SetCodeMemory(write.data(), 0x100, 16), 0);
    EXPECT_EQ(boards.a->ReadCode(0, 0x400), intended);
    EXPECT_EQ(boards.b->ReadCode(0, 0x400), Bytes(0x400, 0xFF));
}

TEST(FlashImageOwner, ScratchContentLeftWaitingOnOneChipIsWrittenToThatChipOnly) {
    TwoBoards boards("\"interface\": \"JTAG\", \"hardwareId\": 7, \"derivativeId\": 72");
    ASSERT_TRUE(boards.a && boards.b);
    ASSERT_EQ(ConnectUSB("SIMA", kJtag, 1, true), 0);
    constexpr DWORD kSize = 0x100;
    Bytes intended = Program(kSize);
    Bytes copy = intended;
    ASSERT_EQ(SetScratchPadMemory(copy.data(), 0, kSize), 0);
    ASSERT_EQ(boards.a->ReadScratch(0, kSize), intended);

    BYTE value = 0x41;
    boards.a->ClearWireLog();
    ASSERT_EQ(SetScratchPadMemory(&value, 0x20, 1), 0);
    intended[0x20] = value;
    unsigned answers = 0;
    for (const auto& frame : boards.a->WireLog()) answers += frame.direction == qlonsim::WireDirection::ToHost;

    // The scratch pad neither as it was nor as intended: the failure came after the erase.
    bool erasedThenFailed = false;
    testing::internal::CaptureStderr();
    for (unsigned k = 0; k < answers && !erasedThenFailed; ++k) {
        const Bytes before = boards.a->ReadScratch(0, kSize);
        value = static_cast<BYTE>(0x50 + k);
        intended[0x20] = value;
        boards.a->InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .count = 1, .skip = k});
        const QLON8051_STATUS status = SetScratchPadMemory(&value, 0x20, 1);
        boards.a->ClearFaults();
        const Bytes now = boards.a->ReadScratch(0, kSize);
        erasedThenFailed = status != 0 && now != before && now != intended;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(erasedThenFailed) << "no failure met the write after its erase\n" << err;

    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(ConnectUSB("SIMB", kJtag, 1, true), 0);
    BYTE other = 0x77;
    EXPECT_EQ(SetScratchPadMemory(&other, 0x40, 1), 0);
    Bytes onlyThat(kSize, 0xFF);
    onlyThat[0x40] = other;
    EXPECT_EQ(boards.b->ReadScratch(0, kSize), onlyThat) << "the first board's scratch content landed here";

    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(ConnectUSB("SIMA", kJtag, 1, true), 0);
    EXPECT_EQ(SetScratchPadMemory(&value, 0x20, 1), 0);
    EXPECT_EQ(boards.a->ReadScratch(0, kSize), intended);
}


// Two devices of one part in a JTAG chain behind one adapter are two chips.
// The simulated adapter has one chip under every chain position: what the
// second position's write puts on it shows what the second device would get.
TEST(FlashImageOwner, ABlockLeftWaitingOnOneDeviceOfAJtagChainIsNotProgrammedIntoTheOther) {
    TwoBoards boards("\"interface\": \"JTAG\", \"hardwareId\": 1, \"derivativeId\": 16");
    ASSERT_TRUE(boards.a);
    const Bytes program = Program(0x400);
    ASSERT_EQ(SetJTAGDeviceAndConnectUSB("SIMA", 1, 0, 1, 0, 8), 0);
    boards.a->WriteCode(0, program);
    Bytes write, intended = program;
    ASSERT_TRUE(FailAWriteAfterItsErase(*boards.a, write, intended));
    const Bytes leftByTheFailure = boards.a->ReadCode(0, 0x400);

    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(SetJTAGDeviceAndConnectUSB("SIMA", 1, 1, 0, 8, 0), 0);
    Bytes other(16, 0x77);
    EXPECT_EQ(SetCodeMemory(other.data(), 0x1000, 16), 0);
    EXPECT_EQ(boards.a->ReadCode(0, 0x400), leftByTheFailure) << "the first device's block reached the second";

    ASSERT_EQ(DisconnectUSB(false), 0);
    ASSERT_EQ(SetJTAGDeviceAndConnectUSB("SIMA", 1, 0, 1, 0, 8), 0);
    EXPECT_EQ(SetCodeMemory(write.data(), 0x100, 16), 0);
    EXPECT_EQ(boards.a->ReadCode(0, 0x400), intended);
}

}  // namespace
