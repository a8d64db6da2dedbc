// A device object on one simulated adapter, described as a finished connect
// describes the chip (device record, save addresses), with the core halted,
// installed as the process-wide object so the exports reach it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "Global.h"
#include "MainFrame.h"
#include "SFRIF.h"
#include "boardprotocol.h"
#include "qlonsim/SimTestApi.h"

namespace sfrtest {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

struct Chip {
    const char* interface;  // "C2" or "JTAG"
    WORD hardwareId;
    BYTE derivativeId;
};

class SfrSimLink {
public:
    explicit SfrSimLink(const Chip& chip) {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("qlon-sfr-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "SFR1.json") << "{\"serial\": \"SFR1\", \"kind\": \"debug-adapter\", \"interface\": \""
                                          << chip.interface << "\", \"hardwareId\": " << chip.hardwareId
                                          << ", \"derivativeId\": " << int{chip.derivativeId} << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        options.clock = &clock;
        frame = std::make_unique<CMainFrame>(options);
        if (frame->QLONHID_SetUSBDevice("SFR1") != 0 || !frame->pCBoardIF->SetPortOpen(1))
            throw std::runtime_error("the simulated adapter did not open");
        frame->m_bConnectedState = 1;
        frame->m_nPXprotocol = std::string(chip.interface) == "C2" ? 1 : 0;
        frame->m_usPartNumber = chip.hardwareId;
        EXPECT_EQ(frame->SetTargetDependencies(0x10, chip.derivativeId, chip.hardwareId, 0, 0, frame->m_pMCU), 0);
        frame->m_DUTState = 1;  // a reset leaves the simulated core halted
        auto control = qlonsim::FindOpenSimAdapter("SFR1");
        if (!control) throw std::runtime_error("no test access to the simulated adapter");
        sim.emplace(*control);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame.get();
        sim->ClearWireLog();
    }
    ~SfrSimLink() {
        g_pCMainFrame = saved_;
        frame.reset();
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    SfrSimLink(const SfrSimLink&) = delete;
    SfrSimLink& operator=(const SfrSimLink&) = delete;

    CBoardProtocol& p() { return *frame->pCBoardProtocol; }
    CSFRIF& sfr() { return *frame->pSFRIF; }
    Frames HostFrames() const { return sim->HostFrames(); }

    qlon::VirtualClock clock;
    std::unique_ptr<CMainFrame> frame;
    std::optional<qlonsim::SimAdapterControl> sim;

private:
    std::filesystem::path dir_;
    CMainFrame* saved_ = nullptr;
    static inline int next_ = 0;
};

// Every SFR of every page as the chip holds it, and its page register.
struct SfrSnapshot {
    explicit SfrSnapshot(const qlonsim::SimAdapterControl& sim) : page(sim.SfrPage()) {
        for (unsigned pg = 0; pg < 256; ++pg)
            for (unsigned a = 0x80; a <= 0xFF; ++a) bytes[pg][a - 0x80] = sim.Sfr(pg, static_cast<uint8_t>(a));
    }
    unsigned page;
    uint8_t bytes[256][128];
};

// Every SFR written since `before` was taken holds its value from then, but
// for the registers named in `expected`, which hold those values.
inline void ExpectGivenBack(SfrSimLink& link, const SfrSnapshot& before, int pageRegister,
                            const std::map<uint8_t, uint8_t>& expected = {}) {
    const auto writes = link.sim->SfrWrites();
    EXPECT_FALSE(writes.empty());
    EXPECT_EQ(link.sim->SfrPage(), before.page);
    for (const qlonsim::SfrWriteRecord& w : writes) {
        if (w.address == pageRegister) continue;  // the page itself is compared above
        const auto named = expected.find(w.address);
        const uint8_t want = named != expected.end() ? named->second : before.bytes[w.page][w.address - 0x80];
        EXPECT_EQ(link.sim->Sfr(w.page, w.address), want)
            << "SFR 0x" << std::hex << int{w.address} << " on page " << std::dec << w.page;
    }
}

}  // namespace sfrtest
