// Length in bytes of every 8051 instruction, by opcode.
#pragma once

#include <cstdint>

namespace qlonsim {

unsigned InstructionLength(uint8_t opcode);

}  // namespace qlonsim
