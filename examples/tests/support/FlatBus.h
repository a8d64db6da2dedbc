// A chip reduced to flat memories: 64 KiB of code, 64 KiB of XRAM and one
// page of SFRs, for driving the core without the simulated adapter.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "CoreBus.h"

namespace qlontest {

class FlatBus : public qlonsim::CoreBus {
public:
    FlatBus() { code.fill(0xFF); }  // erased flash, as s51 shows unloaded code

    std::array<uint8_t, 0x10000> code{};
    std::array<uint8_t, 0x10000> xram{};
    std::array<uint8_t, 0x80> sfr{};  // SFR 0x80 + i
    // Called on every SFR write the core hands to the chip.
    std::function<void(uint8_t address, uint8_t value)> onSfrWrite;
    std::function<bool(uint16_t pc)> breakpointApplies;

    uint8_t ReadCode(uint16_t address) override { return code[address]; }
    const uint8_t* CodeView() override { return code.data(); }
    uint8_t ReadXram(uint16_t address) override { return xram[address]; }
    void WriteXram(uint16_t address, uint8_t value) override { xram[address] = value; }
    uint8_t ReadSfr(uint8_t address) override { return sfr[address & 0x7F]; }
    void WriteSfr(uint8_t address, uint8_t value) override
    {
        sfr[address & 0x7F] = value;
        if (onSfrWrite) onSfrWrite(address, value);
    }
    bool BreakpointApplies(uint16_t pc) override { return breakpointApplies ? breakpointApplies(pc) : true; }

    // The timers' and flags' own updates are not the program's writes.
    uint8_t ReadPeripheralSfr(uint8_t address) override { return sfr[address & 0x7F]; }
    void WritePeripheralSfr(uint8_t address, uint8_t value) override { sfr[address & 0x7F] = value; }

    // The serial line: frames waiting to come in (data byte, ninth bit in bit
    // 8), bytes the program sent.
    std::deque<uint16_t> serialIn;
    std::vector<uint8_t> serialOut;
    void SerialTransmit(uint8_t value) override { serialOut.push_back(value); }
    bool SerialReceive(uint16_t* frame) override
    {
        if (serialIn.empty()) return false;
        *frame = serialIn.front();
        serialIn.pop_front();
        return true;
    }
};

}  // namespace qlontest
