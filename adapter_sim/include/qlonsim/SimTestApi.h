// In-process access to an open simulated adapter, for tests: inject faults,
// read the wire log of every frame, and look at or set up the chip.
// An adapter is found by its serial number while a SimHidPort has it open,
// or prepared before the first open; the handle stays usable after the port
// closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qlonsim {

enum class FaultKind {
    NoAnswer,     // the answer to the command is never sent
    Ack,          // the acknowledge byte is `value` instead of the real one
    ErrorByte3,   // code reads report error byte 3 (locked) after the data
    SlowErase,    // erases answer only after `amount` further HID transactions
    EndlessBusy,  // every busy bit the chip reports stays set
    PullCable,    // after `amount` reports every call fails with status 5
};

struct Fault {
    FaultKind kind = FaultKind::NoAnswer;
    int command = -1;     // command byte it applies to, -1 for every command
    int count = -1;       // answers it changes before it wears off, -1 forever
    uint8_t value = 0;    // Ack: the byte sent
    unsigned amount = 0;  // SlowErase: transactions; PullCable: reports
    unsigned skip = 0;    // answers it would change that it lets pass first
};

// One write to a live SFR: by the adapter's commands or by the running core.
// `page` is the page the register lives on (0 for registers on every page).
struct SfrWriteRecord {
    unsigned page;
    uint8_t address;
    uint8_t value;
};

// One byte programmed into code flash outside the blocks marked for a download.
struct FlashWriteRecord {
    uint32_t address;
    uint8_t value;
};

enum class WireDirection { ToAdapter, ToHost };
enum class WireChannel { Interrupt, Feature };

// One frame as the adapter cut it from the output reports, or one answer
// before it was packed into input reports, or one feature report.
struct WireFrame {
    WireDirection direction;
    WireChannel channel;
    std::vector<uint8_t> bytes;
};

class SimAdapter;

class SimAdapterControl {
public:
    explicit SimAdapterControl(std::shared_ptr<SimAdapter> adapter);

    void InjectFault(const Fault& fault);
    void ClearFaults();

    std::vector<WireFrame> WireLog() const;
    // Only the frames the host sent over the interrupt channel.
    std::vector<std::vector<uint8_t>> HostFrames() const;
    void ClearWireLog();
    // HID reports since the port opened, as a pulled-cable fault counts them.
    unsigned Reports() const;

    // "bootloader", "firmware", "update-program" or "streaming".
    std::string Mode() const;
    unsigned ReportLength() const;

    // Chip state. Code and scratch addresses are linear flash addresses.
    std::vector<uint8_t> ReadCode(uint32_t address, size_t length) const;
    void WriteCode(uint32_t address, const std::vector<uint8_t>& bytes);  // bypasses the flash rules
    std::vector<uint8_t> ReadScratch(uint32_t address, size_t length) const;
    uint8_t Iram(uint8_t address) const;
    void SetIram(uint8_t address, uint8_t value);
    uint8_t PrivateRam(uint8_t address) const;  // the debug firmware's save area, 0x20-0x3F
    uint8_t Sfr(unsigned page, uint8_t address) const;
    void SetSfr(unsigned page, uint8_t address, uint8_t value);
    unsigned SfrPage() const;
    uint8_t Xram(uint16_t address) const;
    void SetXram(uint16_t address, uint8_t value);
    uint16_t Pc() const;
    void SetPc(uint16_t pc);
    bool Halted() const;
    // The chip's serial port: bytes sent to it one frame after the other at
    // the baud rate the program set, while its receiver is on (one that ends
    // while RI is still set is lost, as on the chip), and every byte the
    // program has sent (the latest 65536).
    void FeedSerial(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> SerialOutput() const;

    // Every live SFR write since the last clear (the latest 65536).
    std::vector<SfrWriteRecord> SfrWrites() const;
    void ClearSfrWrites();
    // Marks code flash a download means to program; every byte programmed
    // outside the marked blocks is logged. Nothing marked: every write is.
    void MarkFlashBlocks(uint32_t address, uint32_t length);
    std::vector<FlashWriteRecord> UnmarkedFlashWrites() const;
    void ClearFlashMarks();
    // Off by default. On: the chip refuses erase and programming outside the
    // host's flash bracket (C2 parts with a VDD monitor: monitor on and a reset
    // source; JTAG: the core held in state 4).
    void RequireFlashBracket(bool on);

    // The adapter's own flash (firmware pages, power byte), by byte address.
    uint8_t AdapterFlashByte(uint32_t address) const;
    void SetAdapterFlashByte(uint32_t address, uint8_t value);
    bool BootloaderUpdatePending() const;

private:
    std::shared_ptr<SimAdapter> adapter_;
};

// The adapter with this serial number (case ignored) that a SimHidPort of
// this process has open, or nothing.
std::optional<SimAdapterControl> FindOpenSimAdapter(const std::string& serial);

// The adapter of `dir` with this serial number as the next open in this
// process will find it, so faults can be in place before a program opens
// it. Nothing when `dir` describes no such adapter.
std::optional<SimAdapterControl> PrepareSimAdapter(const std::string& dir, const std::string& serial);

}  // namespace qlonsim
