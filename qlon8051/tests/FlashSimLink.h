// A device object on one simulated adapter in a directory of its own, with
// the chip identified and described and the core halted, the way a finished
// connect leaves the library; it is the library's one device object while
// the link lives, so the exports reach it too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "Global.h"
#include "MainFrame.h"
#include "TransportStatus.h"
#include "boardprotocol.h"
#include "qlonsim/SimTestApi.h"

namespace flashtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

struct Chip {
    const char* interface;
    WORD hardwareId;
    BYTE derivativeId;
};

inline const Chip kId12{"C2", 12, 0x67};  // 32 KiB, chip CRC engine, one lock byte counting pages
inline const Chip kId50{"C2", 50, 0x01};  // 64 KiB with small top blocks, verified by the adapter's page CRC
inline const Chip kId57{"C2", 57, 0x01};  // 64 KiB in 2 KiB pages
inline const Chip kId41{"C2", 41, 0xF0};  // automatic CRC engine over 512 bytes
inline const Chip kId32{"C2", 32, 0xD0};  // 128 KiB banked
inline const Chip kId16{"C2", 16, 0x85};  // one-time programmable
inline const Chip kJtag1{"JTAG", 1, 0x10};
inline const Chip kJtag7{"JTAG", 7, 0x48};  // 128 KiB banked through an SFR

class FlashLink {
public:
    explicit FlashLink(const Chip& chip, unsigned reportLength = 64) : chip_(chip) {
        // The adapter rewrites its flash file after every flash command: memory-backed when there is such a place.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir_ = base / ("qlon-flash-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "SIMF1.json") << "{\"serial\": \"SIMF1\", \"kind\": \"debug-adapter\", \"interface\": \""
                                           << chip.interface << "\", \"hardwareId\": " << chip.hardwareId
                                           << ", \"derivativeId\": " << int{chip.derivativeId}
                                           << ", \"reportLength\": " << reportLength << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        options.clock = &clock;
        frame = std::make_unique<CMainFrame>(options);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame.get();
        if (frame->QLONHID_SetUSBDevice("SIMF1") != 0) throw std::runtime_error("no simulated adapter");
        if (!Open()) throw std::runtime_error("the simulated adapter did not open");
        auto control = qlonsim::FindOpenSimAdapter("SIMF1");
        if (!control) throw std::runtime_error("no test access to the simulated adapter");
        sim.emplace(*control);
        const QLON8051_STATUS described =
            frame->SetTargetDependencies(0x10, chip.derivativeId, chip.hardwareId, 0, 0, frame->m_pMCU);
        if (described != 0) throw std::runtime_error("device not described: " + std::to_string(described));
        frame->ClaimImagesFor({"SIMF1", chip.hardwareId, chip.derivativeId});
        sim->ClearWireLog();
    }
    ~FlashLink() {
        g_pCMainFrame = saved_;
        frame.reset();
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    FlashLink(const FlashLink&) = delete;
    FlashLink& operator=(const FlashLink&) = delete;

    // Opens the port and halts the core, as a connect does.
    bool Open() {
        if (!frame->pCBoardIF->SetPortOpen(1)) return false;
        frame->m_bConnectedState = 1;
        frame->m_nPXprotocol = std::string(chip_.interface) == "C2" ? 1 : 0;
        frame->m_usPartNumber = chip_.hardwareId;
        const QLON8051_STATUS halted = frame->m_nPXprotocol == 1 ? p().C2_Halt_Command() : p().SetState(1, 0);
        frame->m_DUTState = 1;
        return halted == 0;
    }
    // The cable back in: the port closed, then a connect that resets and halts the chip.
    QLON8051_STATUS Reconnect() {
        frame->pCBoardIF->SetPortOpen(0);
        frame->m_bConnectedState = 0;
        return frame->Connect(true);
    }

    CBoardProtocol& p() { return *frame->pCBoardProtocol; }
    const MCUstruct& mcu() const { return *frame->m_pMCU; }
    BYTE* image() { return frame->pCodeSpaceBuffer; }
    // Frames the host sent whose first byte is one of `commands`.
    Frames Sent(std::initializer_list<uint8_t> commands) const {
        Frames out;
        for (const Bytes& f : sim->HostFrames())
            for (uint8_t c : commands)
                if (!f.empty() && f[0] == c) out.push_back(f);
        return out;
    }

    // Stores bytes the way a file download does, then programs the marked
    // blocks; the result the download would return (101 when the engine gave
    // up, unless the cause says what happened: a gone cable, a time-out).
    QLON8051_STATUS Download(const std::map<DWORD, Bytes>& runs, bool erased = false,
                             QLON8051_PROGRESS_CALLBACK progress = nullptr, void* user = nullptr) {
        std::string message;
        for (const auto& [start, bytes] : runs)
            for (size_t i = 0; i < bytes.size(); ++i)
                if (QLON8051_STATUS s = frame->SetCodeSpaceVal(start + static_cast<DWORD>(i), bytes[i], 1, message,
                                                               frame->m_bFlashPersist))
                    return s;
        QLON8051_STATUS status = 0;
        return frame->DLModifiedFlashPages(progress, user, erased, &status) ? status : qlon::TransportOr(status, 101);
    }

    qlon::VirtualClock clock;
    std::unique_ptr<CMainFrame> frame;
    std::optional<qlonsim::SimAdapterControl> sim;

private:
    Chip chip_;
    fs::path dir_;
    CMainFrame* saved_ = nullptr;
    static inline int next_ = 0;
};

// n bytes that differ from their neighbours and from erased flash.
inline Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((seed + i * 7 + (i >> 8)) % 0xFE);
    return b;
}

}  // namespace flashtest
