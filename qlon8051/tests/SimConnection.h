// A process-wide device object on the simulated adapters of a temporary
// directory, reached through the exports, with a temporary firmware folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "AdapterFirmware.h"
#include "Global.h"
#include "MainFrame.h"
#include "QLON8051.h"
#include "qlon/Settings.h"
#include "qlonsim/SimTestApi.h"

namespace conntest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<Bytes>;

// Gives a test a complete device object that talks to one simulated adapter, described by a JSON
// file in a temporary directory. The constructor sets the environment before it builds the object
// and then swaps it in for the process-wide pointer, so exports act on it until the destructor
// puts the old pointer back. Tests connect, call exports and compare the frames the adapter
// recorded. The free functions search such frame lists and build firmware images whose pages are
// checksummed first and encrypted after.
constexpr int kJtag = 0;
constexpr int kC2 = 1;

struct SimChip {
    const char* interface;
    WORD hardwareId;
    BYTE derivativeId;
};

const SimChip kPagedC2{"C2", 12, 0x67};
const SimChip kBankedC2{"C2", 32, 0xD0};
const SimChip kPlainJtag{"JTAG", 1, 0x10};
const SimChip kBankedJtag{"JTAG", 7, 0x48};

class SimConnection {
public:
    // Serves as file name, as the serial inside the description and as the lookup key, so the
    // three have to agree.
    static constexpr const char* kSerial = "SIMC1";

    // `extra`: further JSON members of the adapter description.
    explicit SimConnection(const SimChip& chip, const std::string& extra = "") : chip_(chip) {
        // Process id and counter together keep parallel test processes and several objects in one
        // process apart.
        root_ = fs::temp_directory_path() / ("qlon-conn-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
        // A directory left by an earlier process with the same id would otherwise bring its old
        // files into this test.
        fs::remove_all(root_);
        fs::create_directories(root_ / "sim");
        fs::create_directories(root_ / "firmware");
        // `extra` comes without a leading comma, which is added only when there is something to
        // separate. The int{} makes the BYTE print as a number, 0x67 as 103, where a stream would
        // print a character.
        std::ofstream(root_ / "sim" / (std::string(kSerial) + ".json"))
            << "{\"serial\": \"" << kSerial << "\", \"interface\": \"" << chip.interface
            << "\", \"hardwareId\": " << chip.hardwareId << ", \"derivativeId\": " << int{chip.derivativeId}
            << ", \"hardwareRev\": 3, \"derivativeRev\": 5" << (extra.empty() ? "" : ", ") << extra << "}";
        ::setenv("QLON_SIM_DIR", (root_ / "sim").c_str(), 1);
        ::setenv("QLON_FIRMWARE_DIR", FirmwareDir().c_str(), 1);
        CMainFrame::Options options;
        options.clock = &clock;
        frame_ = std::make_unique<CMainFrame>(options);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame_.get();
        auto prepared = qlonsim::PrepareSimAdapter((root_ / "sim").string(), kSerial);
        // A constructor cannot use ASSERT, so the failure is recorded, the code goes on and `sim`
        // stays empty.
        if (!prepared) ADD_FAILURE() << "the simulated adapter is not described";
        else sim.emplace(*prepared);
    }
    ~SimConnection() {
        // The pointer goes back before the object dies, so the exports never see a destroyed
        // object.
        g_pCMainFrame = saved_;
        frame_.reset();
        ::unsetenv("QLON_SIM_DIR");
        ::unsetenv("QLON_FIRMWARE_DIR");
        // With an error code argument a failed removal does not throw, which would end the process
        // inside a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    int Protocol() const { return std::string(chip_.interface) == "C2" ? kC2 : kJtag; }
    QLON8051_STATUS Connect(bool resetAndHalt = true) {
        return ConnectUSB(kSerial, Protocol(), 1, resetAndHalt);
    }
    // Connects and forgets the frames of the connect.
    void ConnectQuietly() {
        // A failed ASSERT leaves only this helper: the wire log is then not cleared and the
        // calling test runs on.
        ASSERT_EQ(Connect(), 0);
        sim->ClearWireLog();
    }
    std::string FirmwareDir() const { return (root_ / "firmware").string(); }
    // Asks the simulator, not the device object, so it also shows a port the library wrongly
    // believes closed.
    bool PortOpen() const { return qlonsim::FindOpenSimAdapter(kSerial).has_value(); }
    Frames HostFrames() const { return sim->HostFrames(); }
    CMainFrame& frame() { return *frame_; }

    qlon::VirtualClock clock;
    std::optional<qlonsim::SimAdapterControl> sim;

private:
    SimChip chip_;
    fs::path root_;
    std::unique_ptr<CMainFrame> frame_;
    CMainFrame* saved_ = nullptr;
    static inline int next_ = 0;
};

inline bool Contains(const Frames& frames, const Bytes& frame) {
    for (const auto& f : frames)
        if (f == frame) return true;
    return false;
}

inline size_t Count(const Frames& frames, const Bytes& frame) {
    size_t n = 0;
    for (const auto& f : frames) n += f == frame;
    return n;
}

// ---- synthetic adapter firmware images ----

// A page whose plain content is a pattern of its page number; page 12 byte 0
// carries the firmware version the image reports once it runs.
inline FWStruct MakePage(BYTE page, BYTE version) {
    FWStruct r{};
    r.bPage = page;
    // The cast keeps the low eight bits: page 12, byte 1 gives 372 + 7 = 379, stored as 123. The
    // pattern repeats after 256 bytes.
    for (unsigned i = 0; i < 512; ++i) r.data[i] = static_cast<BYTE>(page * 31 + i * 7);
    if (page == 12) r.data[0] = version;
    // The checksum covers the plain bytes, version included, so it has to be taken after the
    // version is set and before the encryption. It is stored high byte first.
    const WORD cs = qlonfw::CalculateCS(r.data);
    r.bHIcrc = static_cast<BYTE>(cs >> 8);
    r.bLOcrc = static_cast<BYTE>(cs & 0xFF);
    qlonfw::EncryptPageData(r.data);
    return r;
}

// `pages` records for pages first, first + 1, ...
inline std::vector<FWStruct> MakeImage(unsigned pages, BYTE first, BYTE version) {
    std::vector<FWStruct> image;
    // First page 12 and three pages give 12, 13 and 14; the cast wraps numbers past 255 to 0.
    for (unsigned i = 0; i < pages; ++i) image.push_back(MakePage(static_cast<BYTE>(first + i), version));
    return image;
}

inline void WriteImage(const std::string& dir, FirmwareImage which, const std::vector<FWStruct>& image) {
    std::ofstream out(dir + "/" + qlonfw::ImageFileName(which), std::ios::binary);
    // The records are written as they lie in memory, so the file layout is that of FWStruct.
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size() * sizeof(FWStruct)));
}

// The plain content the image puts on adapter page `page`.
inline Bytes PlainPage(BYTE page, BYTE version) {
    FWStruct r = MakePage(page, version);
    // MakePage returns encrypted data. Running the same function again gives the plain bytes back,
    // which holds only while it is its own inverse.
    qlonfw::EncryptPageData(r.data);
    return Bytes(r.data, r.data + 512);
}

}  // namespace conntest
