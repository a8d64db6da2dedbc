// A simulated adapter and chip in a temporary directory, connected through
// the library's exports, and a context tree of memory spaces for it. Each
// test owns one; its directory, device object and contexts go with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Clock.h"
#include "Global.h"
#include "MainFrame.h"
#include "QLON8051.h"
#include "agent_framework/Context.h"
#include "agent_framework/ContextManager.h"
#include "agent_framework/MemoryInAgent.h"
#include "qlonsim/SimTestApi.h"

namespace memtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Chip {
  const char* interface;
  WORD hardwareId;
  BYTE derivativeId;
};

// 128 KB of flash in four banks; the active bank in SFR 0xF5 (bits 0-1).
constexpr Chip kBankedC2{"C2", 32, 0xD0};
constexpr uint8_t kBankRegister = 0xF5;
// 64 KB of flash without banking.
constexpr Chip kPlainC2{"C2", 12, 0x67};

inline Bytes Pattern(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

// Drops the test's contexts however it ends.
struct ContextsGuard {
  ContextsGuard() = default;
  ~ContextsGuard() { ContextManager::clear(); }
  ContextsGuard(const ContextsGuard&) = delete;
  ContextsGuard& operator=(const ContextsGuard&) = delete;
};

class ChipSession {
 public:
  static constexpr const char* kSerial = "MEMS1";

  explicit ChipSession(const Chip& chip) {
    root_ = fs::temp_directory_path() / ("agent8051-mem-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "sim");
    fs::create_directories(root_ / "firmware");
    std::ofstream(root_ / "sim" / (std::string(kSerial) + ".json"))
        << "{\"serial\": \"" << kSerial << "\", \"interface\": \"" << chip.interface
        << "\", \"hardwareId\": " << chip.hardwareId << ", \"derivativeId\": " << int{chip.derivativeId}
        << ", \"hardwareRev\": 3, \"derivativeRev\": 5}";
    ::setenv("QLON_SIM_DIR", (root_ / "sim").c_str(), 1);
    ::setenv("QLON_FIRMWARE_DIR", (root_ / "firmware").c_str(), 1);
    CMainFrame::Options options;
    options.clock = &clock_;
    frame_ = std::make_unique<CMainFrame>(options);
    saved_ = g_pCMainFrame;
    g_pCMainFrame = frame_.get();
    auto prepared = qlonsim::PrepareSimAdapter((root_ / "sim").string(), kSerial);
    if (!prepared) {
      ADD_FAILURE() << "the simulated adapter is not described";
      return;
    }
    sim.emplace(*prepared);
    const int protocol = std::string(chip.interface) == "C2" ? 1 : 0;
    connectStatus = ConnectUSB(kSerial, protocol, 1, true);
    EXPECT_EQ(connectStatus, 0) << "connecting to the simulated chip";
  }

  ~ChipSession() {
    ContextManager::clear();
    if (connectStatus == 0) DisconnectUSB(false);
    g_pCMainFrame = saved_;
    frame_.reset();
    ::unsetenv("QLON_SIM_DIR");
    ::unsetenv("QLON_FIRMWARE_DIR");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  ChipSession(const ChipSession&) = delete;
  ChipSession& operator=(const ChipSession&) = delete;

  // The device context every memory context of the test hangs below;
  // numBanks < 0 leaves "NumBanks" out.
  DeviceContext* Device(int numBanks) {
    auto* dev = static_cast<DeviceContext*>(ContextManager::addContext(new DeviceContext("dev")));
    if (numBanks >= 0) dev->SetProperty("NumBanks", numBanks);
    return dev;
  }

  static MemoryInAgent* Space(const std::string& id, const std::string& parent, const std::string& specifier,
                              unsigned long start, unsigned long end) {
    auto* m = static_cast<MemoryInAgent*>(ContextManager::addContext(new MemoryInAgent(id, parent)));
    m->SetProperty("Specifier", specifier);
    m->SetProperty("StartBound", start);
    m->SetProperty("EndBound", end);
    return m;
  }

  void SetActiveBank(uint8_t bank) { sim->SetSfr(0, kBankRegister, bank); }

  // Distinct content in each of the four banks, so that bytes taken from the
  // wrong bank show; bank 3 stops short of the lock byte at 0x1FBFF, which
  // must stay erased.
  void FillBanks() {
    for (uint32_t bank = 0; bank < 4; ++bank)
      sim->WriteCode(bank * 0x8000, Pattern(bank == 3 ? 0x7800 : 0x8000, uint8_t(0x10 * bank + 1)));
  }

  std::optional<qlonsim::SimAdapterControl> sim;
  QLON8051_STATUS connectStatus = -1;

 private:
  qlon::VirtualClock clock_;
  fs::path root_;
  std::unique_ptr<CMainFrame> frame_;
  CMainFrame* saved_ = nullptr;
  static inline int next_ = 0;
};

}  // namespace memtest
