// What the 8051 core needs of the chip around it. The core keeps internal RAM,
// the PC and the SFRs it touches on nearly every instruction (ACC, B, PSW, SP,
// DPL, DPH); everything else belongs to the chip, which applies code banking
// and SFR paging behind these calls.
#pragma once

#include <cstdint>

namespace qlonsim {

class CoreBus {
public:
    virtual ~CoreBus() = default;

    // One byte of code memory as an instruction fetch sees it at this 16-bit
    // address.
    virtual uint8_t ReadCode(uint16_t address) = 0;
    // The 64 KiB instruction fetches see now, for the core to read without a
    // call a byte; null when fetches must go through ReadCode. The core asks
    // again after every SFR write it hands on, which may switch a bank.
    virtual const uint8_t* CodeView() { return nullptr; }
    // The same for MOVC, which banked parts may point at another bank.
    virtual uint8_t ReadCodeConstant(uint16_t address) { return ReadCode(address); }

    virtual uint8_t ReadXram(uint16_t address) = 0;
    virtual void WriteXram(uint16_t address, uint8_t value) = 0;

    // SFRs 0x80-0xFF other than the ones the core holds (Core8051::HoldsSfr).
    virtual uint8_t ReadSfr(uint8_t address) = 0;
    virtual void WriteSfr(uint8_t address, uint8_t value) = 0;

    // High address byte of MOVX @Ri. The classic part drives P2; a chip with
    // an external-memory page register answers that instead.
    virtual uint8_t XramPage() { return ReadSfr(0xA0); }

    // The standard peripherals' registers (timers, serial port, interrupt
    // control, ports) where they live, as the hardware itself updates them:
    // no side effects, not logged as the program's writes.
    virtual uint8_t ReadPeripheralSfr(uint8_t address) { return ReadSfr(address); }
    virtual void WritePeripheralSfr(uint8_t address, uint8_t value) { WriteSfr(address, value); }
    // Whether the program's accesses reach those registers now; a chip with
    // SFR pages shows them on one page only.
    virtual bool PeripheralsMapped() { return true; }
    // The serial port's line: a byte the program sent, and the next frame
    // waiting to come in, its data byte in bits 0-7 and the ninth bit (modes
    // 2 and 3) in bit 8 (false when none waits).
    virtual void SerialTransmit(uint8_t value) {}
    virtual bool SerialReceive(uint16_t* frame) { return false; }

    // Asked only when the PC equals an address of the run's breakpoint set, so
    // the chip can also compare what 16 bits cannot hold, such as the code bank.
    virtual bool BreakpointApplies(uint16_t pc) { return true; }
};

}  // namespace qlonsim
