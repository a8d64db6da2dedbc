// Downloads of 4, 16 and 64 KiB images through the code image and the
// modified-block download into simulated devices with 512-byte, 1 KiB and
// 2 KiB pages. Counters per KiB programmed: command frames and HID output
// reports sent, the frame floor (a block of B bytes needs ceil(B / 60)
// program frames), and the frames of a re-download after one byte changed
// (one page is the goal; its erase and program frames are counted apart).
// Host CPU time per KiB is a counter of its own.
// --small runs only the 4 KiB case of each device.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "qlonhid/HidDevice.h"
#include "qlonsim/SimTestApi.h"

namespace {

namespace fs = std::filesystem;

// Measures how many frames, HID reports and CPU seconds a flash download costs on simulated
// devices. For each device and size, main registers BM_Download, which builds a fresh BenchLink
// per iteration, times storing and downloading an image, then changes one byte and counts the
// traffic of a second download with the timer paused. Frames are read from the simulator's wire
// log, while reports are counted by a HID library wrapper placed between the frame and the default
// library. The log is cleared and the report count noted after set-up, so that set-up traffic
// stays out of the figures.
bool g_failed = false;  // a case that could not run fails the whole program

// Counts the output reports every device opened through it sends.
class CountingDevice final : public qlonhid::HidDeviceObject {
public:
    // Takes over inner, which the destructor deletes. The counter is only borrowed and must
    // outlive the device.
    CountingDevice(qlonhid::HID_DEVICE inner, unsigned long* reports) : inner_(inner), reports_(reports) {}
    ~CountingDevice() override { delete inner_; }
    BOOL CancelIo() override { return inner_->CancelIo(); }
    BYTE Close() override { return inner_->Close(); }
    void GetTimeouts(DWORD* g, DWORD* s) override { inner_->GetTimeouts(g, s); }
    void SetTimeouts(DWORD g, DWORD s) override { inner_->SetTimeouts(g, s); }
    WORD GetOutputReportBufferLength() override { return inner_->GetOutputReportBufferLength(); }
    BYTE SetOutputReport_Interrupt(const BYTE* b, DWORD n) override {
        // Counted before the call, so a report whose sending fails is included.
        ++*reports_;
        return inner_->SetOutputReport_Interrupt(b, n);
    }
    BYTE GetInputReport_Interrupt(BYTE* b, DWORD n, DWORD count, DWORD* got) override {
        return inner_->GetInputReport_Interrupt(b, n, count, got);
    }
    // Feature reports are passed on uncounted; the figure covers interrupt output reports only.
    BYTE SetFeatureReport_Control(const BYTE* b, DWORD n) override { return inner_->SetFeatureReport_Control(b, n); }
    BYTE GetFeatureReport_Control(BYTE* b, DWORD n) override { return inner_->GetFeatureReport_Control(b, n); }
    bool IsSimulated() const override { return inner_->IsSimulated(); }

private:
    qlonhid::HID_DEVICE inner_;
    unsigned long* reports_;
};

class CountingHid final : public qlonhid::HidLibrary {
public:
    DWORD HidDevice_GetNumHidDevices(WORD vid, WORD pid) override {
        return inner_.HidDevice_GetNumHidDevices(vid, pid);
    }
    BYTE HidDevice_GetHidString(DWORD i, WORD vid, WORD pid, BYTE kind, char* b, DWORD n) override {
        return inner_.HidDevice_GetHidString(i, vid, pid, kind, b, n);
    }
    BYTE HidDevice_Open(qlonhid::HID_DEVICE* device, DWORD i, WORD vid, WORD pid, DWORD buffers) override {
        BYTE status = inner_.HidDevice_Open(device, i, vid, pid, buffers);
        // Only a successful open is wrapped; after a failure the caller gets the inner status and
        // handle untouched. All wrapped devices add to the same counter.
        if (status == 0 && *device) *device = new CountingDevice(*device, &reports);
        return status;
    }
    BYTE HidDevice_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release) override {
        return inner_.HidDevice_GetHidLibraryVersion(major, minor, release);
    }
    int LastSystemError() const override { return inner_.LastSystemError(); }

    unsigned long reports = 0;

private:
    qlonhid::HidLibrary& inner_ = qlonhid::DefaultHidLibrary();
};

// Both ids go into the simulator's JSON file and into SetTargetDependencies, so one row keeps the
// simulated chip and the host's idea of it in step.
struct Device {
    const char* name;
    WORD hardwareId;
    BYTE derivativeId;
};

const Device kDevices[] = {{"512B-pages", 32, 0xD0}, {"1KiB-pages", 42, 0xD0}, {"2KiB-pages", 57, 0x01}};
// --small keeps element 0, so the smallest size has to stay first.
const DWORD kSizesKiB[] = {4, 16, 64};

// One simulated adapter with a described, halted chip.
class BenchLink {
public:
    explicit BenchLink(const Device& d) {
        // The adapter rewrites its flash file after every flash command: memory-backed when there is such a place.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        // The process id separates concurrent runs. Within one process the path is the same for
        // each link, so two links must not be alive at once.
        dir_ = base / ("qlon-flash-bench-" + std::to_string(::getpid()));
        // Files left under the same path by a run that ended early would otherwise become part of
        // this device's state.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the adapter is opened. int{} makes the BYTE print as a number: 0xD0 is written as 208,
        // not as a character.
        std::ofstream(dir_ / "SIMB1.json") << "{\"serial\": \"SIMB1\", \"kind\": \"debug-adapter\", \"interface\": "
                                              "\"C2\", \"hardwareId\": "
                                           << d.hardwareId << ", \"derivativeId\": " << int{d.derivativeId} << "}";
        ::setenv("QLON_SIM_DIR", dir_.c_str(), 1);
        CMainFrame::Options options;
        options.hid = &hid;
        options.clock = &clock;
        frame = std::make_unique<CMainFrame>(options);
        // From here each step runs only if the earlier ones succeeded, because && stops at the
        // first failure; the port, for one, is not touched unless the device was selected.
        ok = frame->QLONHID_SetUSBDevice("SIMB1") == 0 && frame->pCBoardIF->SetPortOpen(1);
        frame->m_bConnectedState = 1;
        frame->m_nPXprotocol = 1;
        frame->m_usPartNumber = d.hardwareId;
        ok = ok && frame->SetTargetDependencies(0x10, d.derivativeId, d.hardwareId, 0, 0, frame->m_pMCU) == 0;
        ok = ok && frame->pCBoardProtocol->C2_Halt_Command() == 0;
        frame->m_DUTState = 1;
        // The lookup covers open adapters, so it has to follow the selection above. If nothing is
        // found, sim stays null and ok becomes false.
        if (auto control = qlonsim::FindOpenSimAdapter("SIMB1"))
            sim = std::make_unique<qlonsim::SimAdapterControl>(*control);
        ok = ok && sim;
    }
    ~BenchLink() {
        // The frame goes first, while the directory and the environment variable its adapter was
        // opened with still exist. The error_code overload below keeps a failed removal from
        // throwing out of the destructor.
        frame.reset();
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Stores `n` bytes from address 0 and downloads; false on any failure.
    bool Download(const std::vector<BYTE>& bytes) {
        std::string message;
        for (DWORD a = 0; a < bytes.size(); ++a)
            if (frame->SetCodeSpaceVal(a, bytes[a], 1, message, 0) != 0) return false;
        QLON8051_STATUS status = 0;
        // Both results count: the call must return true and the status it stores must be 0.
        return frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status) && status == 0;
    }
    size_t HostFrames() const { return sim->HostFrames().size(); }
    // Frames that erase or program code flash.
    size_t FlashFrames() const {
        size_t n = 0;
        // Each comparison adds 0 or 1; the empty test comes first so that f[0] is never read from
        // an empty frame.
        for (const auto& f : sim->HostFrames()) n += !f.empty() && (f[0] == 0x2F || f[0] == 0x30);
        return n;
    }

    // The frame holds pointers to hid and clock. Members are destroyed in reverse order, so these
    // two must stay declared before it.
    CountingHid hid;
    qlon::VirtualClock clock;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<qlonsim::SimAdapterControl> sim;
    bool ok = false;

private:
    fs::path dir_;
};

void BM_Download(benchmark::State& state, Device device, DWORD kib) {
    double frames = 0, reports = 0, floor = 0, redownload = 0, redownloadFlash = 0, programmed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new device per iteration: on one already holding the image, the modified-block
        // download would have less to send.
        BenchLink link(device);
        if (!link.ok) {
            g_failed = true;
            state.SkipWithError("simulated device not ready");
            return;
        }
        // The image stops below the lock bytes and the reserved area where a device is smaller.
        const MCUstruct& mcu = *link.frame->m_pMCU;
        // The size may therefore fall short of the case's name: 64 KiB asks for 65536 bytes, but a
        // lower reserve or lock address wins. The KiB counter shows what was really used.
        const DWORD bytes = std::min({kib * 1024, mcu.dwReserveStart, mcu.dwReadLock, mcu.dwWriteLock});
        std::vector<BYTE> image(bytes);
        // i * 7 alone repeats every 256 bytes; i >> 9 adds one more for each 512, so neighbouring
        // 512-byte stretches differ. Byte 0 is 0, while byte 512 is 1.
        for (DWORD i = 0; i < bytes; ++i) image[i] = static_cast<BYTE>(i * 7 + (i >> 9));
        link.sim->ClearWireLog();
        const unsigned long reportsBefore = link.hid.reports;
        state.ResumeTiming();

        if (!link.Download(image)) {
            g_failed = true;
            state.SkipWithError("download failed");
            return;
        }

        state.PauseTiming();
        frames += static_cast<double>(link.HostFrames());
        reports += static_cast<double>(link.hid.reports - reportsBefore);
        DWORD count = 0, excess = 0;
        link.frame->GetFlashProgramBlockCount(&count, &excess);
        for (DWORD b = 0; b < count; ++b) {
            const DWORD at = link.frame->GetFlashProgramBlockAddress(b);
            // Stopping here relies on blocks being listed in rising address order.
            if (at >= bytes) break;
            const DWORD size = std::min(link.frame->GetFlashProgramBlockSize(b), bytes - at);
            // Rounds up without floating point: a 512-byte block gives 571 / 60 = 9 frames, a
            // 60-byte one 119 / 60 = 1.
            floor += (size + 59) / 60;
        }
        programmed += bytes / 1024.0;
        link.sim->ClearWireLog();
        std::string message;
        // XOR with a non-zero constant changes the byte whatever it was, so there is always one
        // modified byte to send, in the middle of the image.
        link.frame->SetCodeSpaceVal(bytes / 2, static_cast<BYTE>(image[bytes / 2] ^ 0x5A), 1, message, 0);
        QLON8051_STATUS status = 0;
        link.frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status);
        redownload += static_cast<double>(link.HostFrames());
        redownloadFlash += static_cast<double>(link.FlashFrames());
        state.ResumeTiming();
    }
    const double iterations = static_cast<double>(state.iterations());
    // Both sums run over all iterations, so this is a weighted mean and needs no division by the
    // iteration count.
    state.counters["frames_per_KiB"] = frames / programmed;
    state.counters["reports_per_KiB"] = reports / programmed;
    state.counters["floor_frames_per_KiB"] = floor / programmed;
    state.counters["one_byte_redownload_frames"] = redownload / iterations;
    state.counters["one_byte_redownload_erase_program_frames"] = redownloadFlash / iterations;
    state.counters["KiB"] = programmed / iterations;
    // The rate is KiB per second and kInvert turns it over: 64 KiB in 0.32 s is 200 per second,
    // shown as 0.005.
    state.counters["cpu_seconds_per_KiB"] =
        benchmark::Counter(programmed, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    bool small = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out before the benchmark library sees the arguments, since it would be reported as
        // unrecognised below.
        if (std::strcmp(argv[i], "--small") == 0)
            small = true;
        else
            args.push_back(argv[i]);
    }
    for (const Device& d : kDevices) {
        for (DWORD kib : kSizesKiB) {
            if (small && kib != kSizesKiB[0]) continue;
            const std::string name = std::string("Download/") + d.name + "/" + std::to_string(kib) + "KiB";
            benchmark::RegisterBenchmark(name.c_str(), BM_Download, d, kib)->Unit(benchmark::kMillisecond);
        }
    }
    int n = static_cast<int>(args.size());
    // Removes the flags the library knows and lowers n; whatever remains after the program name
    // ends the run with 1.
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // SkipWithError only marks a case in the report, so the exit code has to come from the flag.
    return g_failed ? 1 : 0;
}
