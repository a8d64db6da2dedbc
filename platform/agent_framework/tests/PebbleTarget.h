#pragma once
// An in-memory target of the made-up "PEBBLE" family for the tests: 64 KB
// of code, 256 bytes of data, registers A, X and PC, two hardware
// breakpoint slots and a tiny instruction set, so a program can run, stop
// at a breakpoint and be stepped.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class PebbleTarget {
 public:
  // Opcodes: each instruction's length is in Length().
  enum Opcode : uint8_t { NOP = 0x00, INC_A = 0x01, STORE_A = 0x02 /* data[imm8] = A */,
                          JMP = 0x03 /* imm16, little-endian */, BREAK = 0xFF };
  static constexpr size_t kHardwareSlots = 2;
  // Instructions run per look at a running target (virtual time).
  static constexpr int kInstructionsPerPoll = 50;

  PebbleTarget();
  // Back to the program's start: registers cleared, halted.
  void ResetCore();
  // One instruction; halts at a hardware breakpoint or BREAK before it runs.
  void StepOne();
  // While running: up to kInstructionsPerPoll instructions.
  void Advance();
  bool AtBreak() const;

  static int Length(uint8_t opcode);

  std::array<uint8_t, 0x10000> code{};
  std::array<uint8_t, 0x100> data{};
  uint8_t a = 0, x = 0;
  uint16_t pc = 0;
  bool running = false;
  std::vector<unsigned long> hardwareBreakpoints;
  unsigned long steps = 0;
};
