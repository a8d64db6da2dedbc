// An MCS-51 instruction-set core: executes every instruction with the flags
// of the silicon and takes the interrupts of the standard core's peripherals
// (timers 0-2, serial port, external 0 and 1) at instruction boundaries.
// Time is virtual: the timers count machine cycles from the cycle table.
#pragma once

#include <array>
#include <cstdint>

#include "BreakpointSet.h"
#include "CoreBus.h"
#include "Peripherals8051.h"

namespace qlonsim {

enum class StopReason {
    Budget,      // the instruction count asked for has run
    Breakpoint,  // the PC reached a breakpoint; that instruction has not run
    Halt,        // RequestHalt was called during the last instruction
};

// What the core remembers about interrupts between runs, with the
// peripherals' own time-keeping (serial frames, pin samples).
struct InterruptState {
    uint8_t inService = 0;  // bit 0: a low-level handler runs, bit 1: a high-level one
    bool holdOne = false;   // after RETI or an IE/IP write: one more instruction first
    PeripheralState peripherals;
};

struct RunResult {
    uint64_t executed = 0;
    StopReason reason = StopReason::Budget;
};

class Core8051 {
public:
    // SFR addresses the core holds itself.
    static constexpr uint8_t kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPsw = 0xD0, kAcc = 0xE0, kB = 0xF0;

    explicit Core8051(CoreBus& bus);

    // The reset values of the core registers; internal RAM keeps its content,
    // as it does on silicon.
    void Reset();

    // Executes the instruction at the PC and takes an interrupt it leaves
    // due. An interrupt already due before it is the step instead: the step
    // ends at its vector.
    void Step();

    // Executes up to `maxInstructions`. It stops before an instruction whose
    // address is in `breakpoints` (the first instruction always runs, so a run
    // can leave the breakpoint it stopped at; a budget that ends on a
    // breakpoint reports the breakpoint) or after a RequestHalt. An interrupt
    // is taken after the instruction that left it due, before that check, so
    // a breakpoint on a handler's first instruction stops there.
    RunResult Run(uint64_t maxInstructions, const BreakpointSet& breakpoints);

    // For the chip during a bus access: the run ends after this instruction.
    void RequestHalt() { attention_ |= kHaltRequested; }

    static bool HoldsSfr(uint8_t address);
    // The core-held SFRs by address (HoldsSfr must be true). PSW's parity bit
    // always reflects ACC; writing it has no effect.
    uint8_t ReadHeldSfr(uint8_t address) const;
    void WriteHeldSfr(uint8_t address, uint8_t value);

    uint16_t Pc() const { return pc_; }
    void SetPc(uint16_t pc) { pc_ = pc; }
    uint8_t Acc() const { return acc_; }
    void SetAcc(uint8_t v) { acc_ = v; }
    uint8_t B() const { return b_; }
    void SetB(uint8_t v) { b_ = v; }
    uint8_t Psw() const;
    void SetPsw(uint8_t v) { psw_ = v & ~kP; }
    uint8_t Sp() const { return sp_; }
    void SetSp(uint8_t v) { sp_ = v; }
    uint8_t Dpl() const { return dpl_; }
    void SetDpl(uint8_t v) { dpl_ = v; }
    uint8_t Dph() const { return dph_; }
    void SetDph(uint8_t v) { dph_ = v; }

    InterruptState Interrupts() const;
    void SetInterrupts(const InterruptState& state);

    uint8_t Ram(uint8_t address) const { return ram_[address]; }
    void SetRam(uint8_t address, uint8_t value) { ram_[address] = value; }
    const std::array<uint8_t, 256>& RamImage() const { return ram_; }

private:
    static constexpr uint8_t kCy = 0x80, kAc = 0x40, kOv = 0x04, kP = 0x01;

    // The instruction `op`, its operands fetched at `pc`.
    [[gnu::always_inline]] inline void Execute(uint8_t op, uint16_t& pc);
    [[gnu::noinline]] void ExecuteOutOfLine(uint8_t op);
    // A program's write to a register the peripherals watch.
    [[gnu::noinline]] void WriteWatchedSfr(uint8_t address, uint8_t value);
    // A program's read of SBUF: the receive buffer where the port is mapped.
    [[gnu::noinline]] uint8_t ReadSbuf();
    // The rest of `op`'s cycles; then, at the boundary, an interrupt may be taken.
    void AfterInstruction(uint8_t op);
    RunResult RunUntilStop(uint64_t maxInstructions, const BreakpointSet& breakpoints);
    bool TakeInterrupt();
    void Reti(uint16_t& pc);

    // Straight from the code memory the bus lends while it can, else through it.
    uint8_t Fetch(uint16_t& pc) { return code_ ? code_[pc++] : bus_.ReadCode(pc++); }
    uint16_t Dptr() const { return static_cast<uint16_t>(dph_ << 8 | dpl_); }
    void SetDptr(uint16_t v);
    uint8_t& Reg(unsigned n) { return ram_[(psw_ & 0x18) + n]; }

    uint8_t ReadDirect(uint8_t address);
    void WriteDirect(uint8_t address, uint8_t value);
    [[gnu::noinline]] uint8_t ReadSfr(uint8_t address);
    [[gnu::noinline]] void WriteSfr(uint8_t address, uint8_t value);
    bool ReadBit(uint8_t bit);
    void WriteBit(uint8_t bit, bool value);

    bool Carry() const { return (psw_ & kCy) != 0; }
    void SetCarry(bool c) { psw_ = c ? (psw_ | kCy) : (psw_ & ~kCy); }
    void SetFlag(uint8_t flag, bool on) { psw_ = on ? (psw_ | flag) : (psw_ & ~flag); }

    void Add(uint8_t value, bool carryIn);
    void Subb(uint8_t value);
    void DecimalAdjust();
    static void Jump(uint16_t& pc, int8_t rel) { pc = static_cast<uint16_t>(pc + rel); }
    void Push(uint8_t v) { ram_[++sp_] = v; }
    uint8_t Pop() { return ram_[sp_--]; }
    void Call(uint16_t& pc, uint16_t target);
    void Return(uint16_t& pc);
    void CompareJump(uint16_t& pc, uint8_t a, uint8_t b);

    CoreBus& bus_;
    const uint8_t* code_ = nullptr;  // the bus's code view, null while it has none
    std::array<uint8_t, 256> ram_{};
    uint16_t pc_ = 0;
    uint8_t acc_ = 0, b_ = 0, psw_ = 0, sp_ = 0x07, dpl_ = 0, dph_ = 0;
    Peripherals8051 peripherals_;
    InterruptState irq_;
    bool justBlocked_ = false;  // the instruction running is RETI or wrote IE or IP
    // What the run loop must look at after an instruction besides a due
    // event, in one byte: a halt was requested; the requests may have
    // changed (a peripheral register write, RETI, the hold, a pin sample).
    static constexpr uint8_t kHaltRequested = 0x01, kCheck = 0x02;
    uint8_t attention_ = 0;
    // Machine cycles since this core was made; the peripherals catch up to it.
    uint64_t cycle_ = 0;
    // The run's breakpoint addresses by their low eight bits: the loop tests
    // one bit and looks at the list only when it is set.
    std::array<uint64_t, 4> breakpointFilter_{};
    bool MayBreakAt(uint16_t pc) const { return (breakpointFilter_[(pc >> 6) & 3] >> (pc & 63)) & 1; }
};

}  // namespace qlonsim
