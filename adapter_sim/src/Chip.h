// The simulated 8051 chip behind the adapter: identity, internal RAM with the
// debug firmware's private save area, SFRs in pages, XRAM, code flash with
// pages, lock bytes and banking, scratch pad, breakpoint registers and the
// run state. Nothing happens between calls: the adapter advances it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "DeviceProfile.h"
#include "core/Core8051.h"
#include "qlonsim/SimTestApi.h"

namespace qlonsim {

enum class FlashResult { Ok, Locked, Refused };

class Chip {
public:
    static constexpr uint32_t kCodeFlashBytes = 0x20000;
    static constexpr uint32_t kScratchBytes = 0x400;
    static constexpr unsigned kFullEraseBusyReads = 3;

    Chip(DeviceProfile profile, uint8_t hardwareRevision, uint8_t derivative, uint8_t derivativeRevision);

    // Identity.
    const DeviceProfile& Profile() const { return profile_; }
    uint8_t HardwareId() const { return static_cast<uint8_t>(profile_.hardwareId); }
    uint8_t HardwareRevision() const { return hardwareRevision_; }
    uint8_t Derivative() const { return derivative_; }
    uint8_t DerivativeRevision() const { return derivativeRevision_; }
    uint8_t DsrRevision() const { return profile_.dsrRevision; }

    // Non-volatile state: code flash (128 KiB) followed by the scratch pad.
    std::vector<uint8_t> NonVolatileImage() const;
    bool LoadNonVolatileImage(const std::vector<uint8_t>& image);
    // The span of the non-volatile image (code offsets, then the scratch pad
    // at kCodeFlashBytes) changed since the last call, so the owner writes
    // only that; nothing when no byte changed.
    struct NvSpan {
        uint32_t offset, length;
    };
    std::optional<NvSpan> TakeNvChanges();

    // Run control. Reset leaves the core halted in the debug firmware.
    bool Halted() const { return halted_; }
    void Reset();
    void Halt();
    void Go();
    void Step();
    // Virtual time: runs up to `instructions` while the core is running.
    void Advance(uint64_t instructions);

    // Execution (Execution.cpp): one instruction at the PC, and a run that
    // stops before a breakpoint address (the first instruction always runs)
    // or when the core halts. Both return the number executed.
    uint64_t StepInstruction();
    uint64_t RunInstructions(uint64_t max);

    // The user's program counter: the live one while running, the saved one
    // while halted (the debug firmware keeps it in the save area).
    uint16_t Pc() const;
    void SetPc(uint16_t pc);
    uint16_t LivePc() const { return pc_; }
    void SetLivePc(uint16_t pc) { pc_ = pc; }

    // What the core keeps about interrupts between runs (levels in service,
    // the one-instruction hold after RETI, the serial receive buffer).
    const InterruptState& Interrupts() const { return interrupts_; }
    void SetInterrupts(const InterruptState& state) { interrupts_ = state; }

    // The serial port's line: bytes waiting to be sent to the chip, in order,
    // and every byte the program sent (the latest 65536). A byte goes as a
    // frame of eight data bits and a stop bit, which a receiver in mode 2 or
    // 3 reads as a ninth bit of 1.
    void FeedSerialInput(const std::vector<uint8_t>& bytes) { serialIn_.insert(serialIn_.end(), bytes.begin(), bytes.end()); }
    bool TakeSerialInput(uint16_t* frame);
    void SerialTransmitted(uint8_t value);
    const std::vector<uint8_t>& SerialOutput() const { return serialOut_; }

    // Internal RAM, 256 bytes, as the core sees it.
    uint8_t Iram(uint8_t address) const { return iram_[address]; }
    void SetIram(uint8_t address, uint8_t value) { iram_[address] = value; }
    std::array<uint8_t, 256>& IramImage() { return iram_; }

    // The debug firmware's view used by the adapter's direct and indirect
    // accesses: direct addresses 0x20-0x3F are its private RAM, 0x80-0xFF the
    // live SFRs; indirect accesses reach XRAM while its XRAM bit is set.
    uint8_t ReadDirect(uint8_t address);
    void WriteDirect(uint8_t address, uint8_t value);
    uint8_t ReadIndirect(uint8_t address);
    void WriteIndirect(uint8_t address, uint8_t value);
    uint8_t PrivateRam(uint8_t address) const;
    void SetPrivateRam(uint8_t address, uint8_t value);

    // SFRs. The live accessors act on the current page with the registers'
    // side effects (page register, XRAM data register, CRC engine, lock
    // mirror); the page accessors read and write storage only.
    uint8_t ReadSfr(uint8_t address);
    void WriteSfr(uint8_t address, uint8_t value);
    uint8_t SfrOnPage(unsigned page, uint8_t address) const;
    void SetSfrOnPage(unsigned page, uint8_t address, uint8_t value);
    unsigned CurrentPage() const { return currentPage_; }
    bool Paged() const { return profile_.pageRegister >= 0; }

    uint8_t Xram(uint16_t address) const;
    void SetXram(uint16_t address, uint8_t value);

    // Code. A 16-bit address at or above 0x8000 is a window onto the bank the
    // bank register selects (instruction bank for fetches, constant bank for
    // the adapter's code accesses).
    uint32_t LinearCodeAddress(uint32_t address, bool fetch) const;
    uint8_t FetchCode(uint16_t address) const { return flash_[LinearCodeAddress(address, true)]; }
    // The 64 KiB FetchCode reads, where they lie in one piece in flash (no
    // bank, or bank 0 or 1 in the upper window); else null.
    const uint8_t* FetchView() const;
    uint8_t CodeByte(uint32_t linear) const { return linear < kCodeFlashBytes ? flash_[linear] : 0xFF; }
    const std::vector<uint8_t>& CodeFlash() const { return flash_; }
    const std::vector<uint8_t>& ScratchPad() const { return scratch_; }
    void PokeCode(uint32_t linear, uint8_t value);  // test set-up only: no flash rules

    // Flash rules (ChipFlash.cpp): programming only clears bits; erase sets a
    // page to 0xFF; locked pages refuse both; OTP parts program once and
    // never erase.
    bool ReadLocked(uint32_t linear) const;
    bool WriteLocked(uint32_t linear) const;
    uint8_t ReadFlash(uint32_t address, bool scratch, bool* locked) const;
    FlashResult ProgramFlash(uint32_t address, uint8_t value, bool scratch);
    FlashResult ErasePageAt(uint32_t address, bool scratch);
    FlashResult ErasePageNumber(uint8_t number, bool scratch);  // the C2 erase number, through the bank window
    FlashResult EraseUserSpace();
    uint16_t PageCrc16(uint8_t page) const;  // 256 bytes at page x 256
    uint32_t PageCrc32(uint8_t page) const;  // 1024 bytes at page x 1024
    bool ScratchSelected() const;            // PSCTL's scratch select bit (C2 flash accesses)

    // Breakpoints.
    void SetJtagBreakpoint(unsigned slot, uint32_t address) { jtagBp_[slot & 7] = address; }
    void SetJtagBreakpointEnable(uint16_t mask) { jtagBpEnable_ = mask; }
    uint32_t JtagBreakpoint(unsigned slot) const { return jtagBp_[slot & 7]; }
    uint16_t JtagBreakpointEnable() const { return jtagBpEnable_; }
    // Linear addresses of every enabled breakpoint of the interface in use.
    std::vector<uint32_t> ActiveBreakpoints() const;
    bool BreakpointAt(uint16_t pc) const { return MatchesBreakpoint(ActiveBreakpoints(), pc); }
    bool MatchesBreakpoint(const std::vector<uint32_t>& breakpoints, uint16_t pc) const;
    void UseJtagBreakpoints(bool jtag) { jtagBreakpoints_ = jtag; }

    // C2 interface registers (address register, data register, status).
    void WriteC2Address(uint8_t value) { c2Address_ = value; }
    uint8_t ReadC2Status();  // a read counts down a running full-space erase
    uint8_t ReadC2Data();
    void WriteC2Data(uint8_t value);
    uint8_t C2Register(uint8_t address) const { return c2Regs_[address]; }
    void SetC2Register(uint8_t address, uint8_t value) { c2Regs_[address] = value; }

    // What tests watch: live SFR writes, and code flash programmed outside
    // the blocks a download marked (both logs keep their latest entries).
    const std::vector<SfrWriteRecord>& SfrWriteLog() const { return sfrWrites_; }
    void ClearSfrWriteLog() { sfrWrites_.clear(); }
    void MarkFlashBlocks(uint32_t address, uint32_t length) { flashMarks_.push_back({address, length}); }
    void ClearFlashMarks() { flashMarks_.clear(); unmarkedWrites_.clear(); }
    const std::vector<FlashWriteRecord>& UnmarkedFlashWrites() const { return unmarkedWrites_; }
    // Opt-in rule: erase and programming only inside the host's flash bracket.
    void RequireFlashBracket(bool on) { requireBracket_ = on; }
    bool FlashBracketRequired() const { return requireBracket_; }
    // Whether the C2 flash commands may change flash now.
    bool C2FlashWritesAllowed() const;

    // Fault: every busy bit the chip reports stays set.
    void SetEndlessBusy(bool on) { endlessBusy_ = on; }
    bool EndlessBusy() const { return endlessBusy_; }

private:
    bool IsGlobalSfr(uint8_t address) const { return globalSfr_[address & 0x7F]; }
    unsigned StoragePage(uint8_t address) const;
    bool OnDebugPage() const;
    void SaveRegisters();
    void RestoreRegisters();
    void ResetSfrs();
    bool LockedBy(uint8_t lockByte, uint32_t linear) const;
    FlashResult EraseRange(uint32_t start, uint32_t size);
    void StartCrcEngine(uint8_t pageByte);
    uint8_t ReadSideEffectSfr(uint8_t address, bool* handled);
    bool WriteSideEffectSfr(uint8_t address, uint8_t value);
    void AdvanceXramAddress();

    DeviceProfile profile_;
    uint8_t hardwareRevision_, derivative_, derivativeRevision_;

    std::vector<uint8_t> flash_;
    std::vector<uint8_t> scratch_;
    uint32_t nvDirtyBegin_ = UINT32_MAX, nvDirtyEnd_ = 0;  // half-open span of the image
    void MarkNvChanged(uint32_t offset, uint32_t length);

    std::array<uint8_t, 256> iram_{};
    std::array<uint8_t, 32> private_{};  // direct 0x20-0x3F while the debug firmware runs
    std::vector<std::array<uint8_t, 128>> sfr_;
    std::array<bool, 128> globalSfr_{};
    unsigned currentPage_ = 0;
    std::vector<uint8_t> xram_;

    uint16_t pc_ = 0;
    bool halted_ = true;
    InterruptState interrupts_;
    std::deque<uint8_t> serialIn_;
    std::vector<uint8_t> serialOut_;

    std::array<uint32_t, 8> jtagBp_{};
    uint16_t jtagBpEnable_ = 0;
    bool jtagBreakpoints_ = false;

    uint8_t c2Address_ = 0;
    std::array<uint8_t, 256> c2Regs_{};
    uint8_t keyStep_ = 0;      // flash keys seen at the flash key register
    bool eraseDone_ = false;   // status bit 6 after a full-space erase through the C2 registers
    unsigned eraseBusyReads_ = 0;  // status reads that still show that erase busy

    uint16_t crcValue_ = 0;
    bool endlessBusy_ = false;

    struct FlashMark {
        uint32_t address, length;
    };
    static constexpr size_t kWriteLogEntries = 1 << 16;
    std::vector<SfrWriteRecord> sfrWrites_;
    std::vector<FlashMark> flashMarks_;
    std::vector<FlashWriteRecord> unmarkedWrites_;
    bool requireBracket_ = false;
    void LogSfrWrite(uint8_t address, uint8_t value);
    void LogFlashWrite(uint32_t address, uint8_t value);
};

}  // namespace qlonsim
