/*
 * Interprets a tiny instruction set in memory, so a program can run, stop and be stepped without
 * hardware. Advance repeats StepOne while running stays true and uses AtBreak to stop in front of
 * a breakpoint.
 */
#include "PebbleTarget.h"

#include <algorithm>

PebbleTarget::PebbleTarget() {
  // The program: A counts up and is stored at data 0x10, for ever.
  const uint8_t program[] = {INC_A, STORE_A, 0x10, JMP, 0x00, 0x00};
  std::copy(std::begin(program), std::end(program), code.begin());
  ResetCore();
}

void PebbleTarget::ResetCore() {
  a = x = 0;
  pc = 0;
  running = false;
}

int PebbleTarget::Length(uint8_t opcode) {
  switch (opcode) {
    case STORE_A: return 2;
    case JMP: return 3;
    default: return 1;
  }
}

bool PebbleTarget::AtBreak() const {
  return code[pc] == BREAK ||
         std::find(hardwareBreakpoints.begin(), hardwareBreakpoints.end(), pc) != hardwareBreakpoints.end();
}

void PebbleTarget::StepOne() {
  const uint8_t op = code[pc];
  // The cast wraps the address at 16 bits: an operand that follows 0xFFFF is read from 0x0000, not
  // from beyond the array.
  auto at = [this](int offset) { return code[static_cast<uint16_t>(pc + offset)]; };
  ++steps;
  switch (op) {
    case INC_A: ++a; break;
    case STORE_A: data[at(1)] = a; break;
    // Returns early so that the instruction's length is not added to the new pc. Operand bytes
    // 0x34 0x12 give 0x1234.
    case JMP: pc = static_cast<uint16_t>(at(1) | (at(2) << 8)); return;
    case BREAK: running = false; return;  // stays on the break
    default: break;
  }
  pc = static_cast<uint16_t>(pc + Length(op));
}

void PebbleTarget::Advance() {
  for (int i = 0; i < kInstructionsPerPoll && running; ++i) {
    StepOne();
    // Checked after the step, not before it, so that resuming on a hardware breakpoint gets past
    // it. A BREAK opcode still holds, since StepOne halts on it without moving pc.
    if (running && AtBreak()) running = false;
  }
}
