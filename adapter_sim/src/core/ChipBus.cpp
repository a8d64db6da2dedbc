/*
 * Passes the core's bus calls on to the chip and copies the state the core keeps in its own
 * members while it runs. LoadCoreFromChip has to come before a run and StoreCoreToChip after it,
 * because in between the core changes its own copies and the chip's go stale.
 */
#include "ChipBus.h"

#include "../Chip.h"

namespace qlonsim {

namespace {
constexpr uint8_t kHeldSfrs[] = {Core8051::kSp, Core8051::kDpl, Core8051::kDph,
                                 Core8051::kPsw, Core8051::kAcc, Core8051::kB};
}

uint8_t ChipBus::ReadCode(uint16_t address) { return chip_.FetchCode(address); }
const uint8_t* ChipBus::CodeView() { return chip_.FetchView(); }

// MOVC reads come through here: the 16-bit address is turned into a linear one before the byte is
// fetched.
uint8_t ChipBus::ReadCodeConstant(uint16_t address)
{
    return chip_.CodeByte(chip_.LinearCodeAddress(address, false));
}

uint8_t ChipBus::ReadXram(uint16_t address) { return chip_.Xram(address); }
void ChipBus::WriteXram(uint16_t address, uint8_t value) { chip_.SetXram(address, value); }
uint8_t ChipBus::ReadSfr(uint8_t address) { return chip_.ReadSfr(address); }
void ChipBus::WriteSfr(uint8_t address, uint8_t value) { chip_.WriteSfr(address, value); }
bool ChipBus::BreakpointApplies(uint16_t pc) { return chip_.BreakpointAt(pc); }

// The standard peripherals sit on page 0 of a paged chip.
uint8_t ChipBus::ReadPeripheralSfr(uint8_t address) { return chip_.SfrOnPage(0, address); }
void ChipBus::WritePeripheralSfr(uint8_t address, uint8_t value) { chip_.SetSfrOnPage(0, address, value); }
bool ChipBus::PeripheralsMapped() { return !chip_.Paged() || chip_.CurrentPage() == 0; }
void ChipBus::SerialTransmit(uint8_t value) { chip_.SerialTransmitted(value); }
bool ChipBus::SerialReceive(uint16_t* frame) { return chip_.TakeSerialInput(frame); }

// The core SFRs are on every page; the chip keeps them with page 0.
void LoadCoreFromChip(Core8051& core, Chip& chip)
{
    const auto& ram = chip.IramImage();
    // The counter is wider than the address because an 8-bit one would wrap at 255 and never
    // finish a 256-byte image.
    for (unsigned a = 0; a < ram.size(); ++a) core.SetRam(static_cast<uint8_t>(a), ram[a]);
    core.SetPc(chip.LivePc());
    for (uint8_t sfr : kHeldSfrs) core.WriteHeldSfr(sfr, chip.SfrOnPage(0, sfr));
    core.SetInterrupts(chip.Interrupts());
}

void StoreCoreToChip(const Core8051& core, Chip& chip)
{
    chip.IramImage() = core.RamImage();
    chip.SetLivePc(core.Pc());
    // PSW arrives with its parity bit worked out from ACC: 0x07 has three bits set, so bit 0 is 1.
    for (uint8_t sfr : kHeldSfrs) chip.SetSfrOnPage(0, sfr, core.ReadHeldSfr(sfr));
    chip.SetInterrupts(core.Interrupts());
}

// A linear breakpoint in a bank shows at its window address 0x8000-0xFFFF.
BreakpointSet BreakpointCandidates(const Chip& chip)
{
    BreakpointSet set;
    for (uint32_t linear : chip.ActiveBreakpoints()) {
        // Linear 0x12345 gives two candidates, 0x2345 and 0xA345; for 0x9000 both are equal and
        // Add keeps one.
        set.Add(static_cast<uint16_t>(linear));
        if (linear >= 0x8000) set.Add(static_cast<uint16_t>(0x8000 | (linear & 0x7FFF)));
    }
    return set;
}

}  // namespace qlonsim
