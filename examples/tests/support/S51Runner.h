// Drives SDCC's simulator s51 in batch mode: loads an Intel hex file, clears
// internal RAM and XRAM, runs for a number of instructions or to a code
// address, and reads back the machine state it prints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qlontest {

struct S51Stop {
    uint64_t instructions = 0;            // used when there is no breakpoint
    std::optional<uint16_t> breakpoint;   // run until the PC gets here
    unsigned passes = 1;                  // runs to the breakpoint, each from PC 0 (0: load only)
};

struct S51State {
    uint16_t pc = 0;
    std::array<uint8_t, 256> iram{};
    std::array<uint8_t, 256> sfr{};   // by SFR address; 0x80-0xFF are filled
    std::array<uint8_t, 256> xram{};  // XRAM 0x0000-0x00FF
    double seconds = 0;               // wall time of the whole s51 process
    double cpuSeconds = 0;            // its CPU time, user and system
};

// Nothing, with `error` set, when s51 cannot be started, runs longer than
// `timeoutSeconds` (it is killed) or prints something that cannot be read.
std::optional<S51State> RunS51(const std::string& hexPath, const S51Stop& stop, std::string* error,
                               int timeoutSeconds = 120);

}  // namespace qlontest
