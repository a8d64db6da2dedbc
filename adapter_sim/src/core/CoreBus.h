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

    // Asked only when the PC equals an address of the run's breakpoint set, so
    // the chip can also compare what 16 bits cannot hold, such as the code bank.
    virtual bool BreakpointApplies(uint16_t pc) { return true; }
};

}  // namespace qlonsim
