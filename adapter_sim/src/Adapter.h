// The simulated adapter firmware: joins output reports into a byte stream,
// cuts it into frames by the command tables of its current mode, runs them
// against the chip and packs every answer into input reports of its own.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AdapterConfig.h"
#include "Chip.h"
#include "CommandTable.h"
#include "NvStore.h"
#include "WireLogFile.h"
#include "qlonsim/SimTestApi.h"

namespace qlonsim {

enum class AdapterMode { Bootloader, Firmware, UpdateProgram, Streaming };

// What the adapter keeps in its own flash: the firmware pages and versions.
struct AdapterFlash {
    static constexpr unsigned kPageSize = 512;
    static constexpr unsigned kPages = 128;  // all a 16-bit bootloader address reaches
    static constexpr unsigned kVersionAddress = 12 * kPageSize;  // where a firmware image carries its version
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kPageSize * kPages, 0xFF);
    uint8_t firmwareVersion = 0;
    bool firmwareValid = true;
    uint8_t bootloaderVersion = 0;
    bool bootloaderUpdate = false;
};

struct BootloaderState {
    unsigned page = 0;
    bool pageSet = false;
    bool erasedSinceReset = false;
    bool writtenSinceReset = false;
    size_t pendingData = 0;  // page bytes expected after an accepted write header
};

struct JtagState {
    uint32_t flashAddress = 0;
    uint8_t flashControl = 0;
    uint8_t flashScale = 0;
    uint8_t runState = 1;
    uint8_t clockBits = 0;
    uint32_t dsrPort = 0;
    uint8_t cacheAddress = 0;
    uint8_t instruction = 0;  // last IR scan
    enum class Scan { None, Ir, Dr } scan = Scan::None;
    unsigned drBits = 0;
    uint32_t drCapture = 0;   // what the next DR scan shifts out
    uint8_t xsfrData = 0;
    std::vector<uint8_t> chain;  // devices before, after, IR bits before and after
    unsigned eraseAnswersDelayed = 0;
};

class SimAdapter {
public:
    SimAdapter(AdapterConfig config, std::unique_ptr<Chip> chip, std::string nvPath);

    // The port side. Each call is one HID transaction of virtual time.
    unsigned ReportLength() const { return config_.reportLength; }
    uint8_t WriteOutputReport(const uint8_t* report, size_t length);
    uint8_t ReadInputReport(uint8_t* report, size_t length);
    uint8_t SetFeatureReport(const uint8_t* report, size_t length);
    uint8_t GetFeatureReport(uint8_t* report, size_t length);
    // A new open: host-side transfers are gone, the chip image is re-read and
    // the wire log file, if one is named now, opened.
    void Reopen(const std::vector<uint8_t>& nvImage);
    // The first open of an adapter made in this process.
    void OpenWireLogFile();
    // The port closed: the image file is flushed and let go until the next
    // open, and so is the wire log file.
    void Close()
    {
        nvFile_.reset();
        wireLogFile_.reset();
    }
    std::mutex& Mutex() { return mutex_; }

    // For the command handlers.
    Chip& chip() { return *chip_; }
    const AdapterConfig& config() const { return config_; }
    AdapterFlash& flash() { return flash_; }
    BootloaderState& bootloader() { return bootloader_; }
    JtagState& jtag() { return jtag_; }
    AdapterMode mode() const { return mode_; }
    void SetMode(AdapterMode mode) { mode_ = mode; }
    void Reply(std::vector<uint8_t> bytes);
    void Ack(uint8_t code);
    // Data followed by an error byte (0x0D, or 3 when a locked byte was met).
    void ReplyWithErrorByte(std::vector<uint8_t> data, bool locked);
    void AckFlash(FlashResult result);
    // The next answer waits this many transactions (slow-erase fault).
    unsigned EraseDelay();
    void DelayNextAnswer(unsigned transactions) { nextDelay_ = transactions; }
    // Leaves the bootloader: the version of the firmware now running, or 0
    // when there is none and the bootloader stays.
    uint8_t StartFirmware();
    void StartStreaming();
    void StopStreaming();

    // For the test API.
    void InjectFault(const Fault& fault);
    void ClearFaults();
    std::vector<WireFrame> WireLog() const { return {wireLog_.begin(), wireLog_.end()}; }
    void ClearWireLog() { wireLog_.clear(); }
    unsigned Reports() const { return static_cast<unsigned>(reports_); }

private:
    struct Report {
        std::vector<uint8_t> payload;
        unsigned delay = 0;
    };

    bool BeginTransaction();
    void CheckCable();
    bool CountReport();
    void ProcessStream();
    const CommandRow* FindRow(uint8_t command) const;
    void Dispatch(const CommandRow& row, const std::vector<uint8_t>& frame);
    void AnswerAbsent(const CommandRow& row, const std::vector<uint8_t>& frame);
    Fault* MatchFault(FaultKind kind);
    void Consume(Fault* fault);
    void RestartIntoBootloader();
    void QueueStreamReport();
    void Persist();
    void Log(WireDirection direction, WireChannel channel, const uint8_t* bytes, size_t size);

    std::mutex mutex_;
    AdapterConfig config_;
    std::unique_ptr<Chip> chip_;
    std::string nvPath_;
    std::unique_ptr<NvFile> nvFile_;  // opened at the first flash change after an open
    AdapterMode mode_ = AdapterMode::Firmware;
    AdapterFlash flash_;
    BootloaderState bootloader_;
    JtagState jtag_;

    std::vector<uint8_t> stream_;  // output bytes not yet cut into frames
    std::deque<Report> queue_;     // input reports waiting for the host
    int currentCommand_ = -1;
    unsigned nextDelay_ = 0;
    uint8_t streamCounter_ = 0;
    std::vector<Fault> faults_;
    uint64_t reports_ = 0;
    bool cablePulled_ = false;
    // The latest frames only, so a program that streams for hours stays small.
    static constexpr size_t kWireLogFrames = 1 << 16;
    std::deque<WireFrame> wireLog_;
    std::unique_ptr<WireLogFile> wireLogFile_;  // while a port is open and a file is named
};

}  // namespace qlonsim
