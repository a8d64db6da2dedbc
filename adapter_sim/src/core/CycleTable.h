// Machine cycles (12 oscillator clocks each) of every opcode of the standard
// core; the timers count them.
#pragma once

#include <array>
#include <cstdint>

namespace qlonsim {

extern const std::array<uint8_t, 256> kMachineCycles;

// The hardware call into an interrupt vector. Silicon spends two cycles on
// it; s51, which the example programs are checked against, counts one, and
// the simulated chip keeps its timers in step with that reference.
inline constexpr uint8_t kInterruptEntryCycles = 1;

}  // namespace qlonsim
