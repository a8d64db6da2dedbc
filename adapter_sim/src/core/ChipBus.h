// The simulated chip as the core sees it, and the hand-over of the state the
// core holds while it runs. Between runs the chip owns RAM, PC and the core
// SFRs (its debug path reads them there); a run borrows them.
#pragma once

#include <cstdint>

#include "BreakpointSet.h"
#include "Core8051.h"
#include "CoreBus.h"

namespace qlonsim {

class Chip;

class ChipBus : public CoreBus {
public:
    explicit ChipBus(Chip& chip) : chip_(chip) {}

    uint8_t ReadCode(uint16_t address) override;
    const uint8_t* CodeView() override;
    uint8_t ReadCodeConstant(uint16_t address) override;
    uint8_t ReadXram(uint16_t address) override;
    void WriteXram(uint16_t address, uint8_t value) override;
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool BreakpointApplies(uint16_t pc) override;
    uint8_t ReadPeripheralSfr(uint8_t address) override;
    void WritePeripheralSfr(uint8_t address, uint8_t value) override;
    bool PeripheralsMapped() override;
    void SerialTransmit(uint8_t value) override;
    bool SerialReceive(uint16_t* frame) override;

private:
    Chip& chip_;
};

// Copies the chip's live RAM, PC, core SFRs and interrupt state into `core`,
// and back.
void LoadCoreFromChip(Core8051& core, Chip& chip);
void StoreCoreToChip(const Core8051& core, Chip& chip);

// The 16-bit PCs at which the chip's enabled breakpoints can match; the chip
// confirms the bank through BreakpointApplies.
BreakpointSet BreakpointCandidates(const Chip& chip);

}  // namespace qlonsim
