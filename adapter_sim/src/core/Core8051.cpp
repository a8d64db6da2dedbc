#include "Core8051.h"

#include "CycleTable.h"

namespace qlonsim {

namespace {

// The opcode map repeats one operand pattern in most rows: low nibble 5 is a
// direct address, 6-7 are @R0/@R1, 8-F are R0-R7.
#define CASE_RI(base) \
    case (base):      \
    case (base) + 1
#define CASE_RN(base) \
    case (base):      \
    case (base) + 1:  \
    case (base) + 2:  \
    case (base) + 3:  \
    case (base) + 4:  \
    case (base) + 5:  \
    case (base) + 6:  \
    case (base) + 7
// CASE_OPERAND(0x20) covers the eleven opcodes 0x25-0x2F. The last label has no colon, so the one
// written at the place of use completes it.
#define CASE_OPERAND(row) \
    case (row) + 5:       \
        CASE_RI((row) + 6) : CASE_RN((row) + 8)
// AJMP and ACALL carry address bits 10-8 in opcode bits 7-5.
#define CASE_PAGE_BITS(low) \
    case 0x00 + (low):      \
    case 0x20 + (low):      \
    case 0x40 + (low):      \
    case 0x60 + (low):      \
    case 0x80 + (low):      \
    case 0xA0 + (low):      \
    case 0xC0 + (low):      \
    case 0xE0 + (low)

// Folds the byte onto bit 0 by XOR, giving 1 for an odd number of set bits: 0x07 becomes 0x06,
// then 0x05, and bit 0 is 1.
constexpr uint8_t Parity(uint8_t v)
{
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

}  // namespace

Core8051::Core8051(CoreBus& bus) : bus_(bus), peripherals_(bus) {}

void Core8051::Reset()
{
    pc_ = 0;
    acc_ = b_ = psw_ = dpl_ = dph_ = 0;
    sp_ = 0x07;
    attention_ = 0;
    irq_ = {};
    justBlocked_ = false;
    peripherals_.SetState({});
}

InterruptState Core8051::Interrupts() const
{
    InterruptState state = irq_;
    state.peripherals = peripherals_.State();
    return state;
}

void Core8051::SetInterrupts(const InterruptState& state)
{
    irq_ = state;
    peripherals_.SetState(state.peripherals);
}

bool Core8051::HoldsSfr(uint8_t address)
{
    switch (address) {
    case kSp:
    case kDpl:
    case kDph:
    case kPsw:
    case kAcc:
    case kB:
        return true;
    default:
        return false;
    }
}

uint8_t Core8051::ReadHeldSfr(uint8_t address) const
{
    switch (address) {
    case kSp: return sp_;
    case kDpl: return dpl_;
    case kDph: return dph_;
    case kPsw: return Psw();
    case kAcc: return acc_;
    case kB: return b_;
    default: return 0;
    }
}

void Core8051::WriteHeldSfr(uint8_t address, uint8_t value)
{
    switch (address) {
    case kSp: sp_ = value; break;
    case kDpl: dpl_ = value; break;
    case kDph: dph_ = value; break;
    case kPsw: SetPsw(value); break;
    case kAcc: acc_ = value; break;
    case kB: b_ = value; break;
    default: break;
    }
}

// psw_ itself keeps the parity bit clear: SetPsw masks it out and the flag setters are used for
// CY, AC and OV. An OR is therefore enough here.
uint8_t Core8051::Psw() const { return static_cast<uint8_t>(psw_ | Parity(acc_)); }

void Core8051::SetDptr(uint16_t v)
{
    dpl_ = static_cast<uint8_t>(v);
    dph_ = static_cast<uint8_t>(v >> 8);
}

// Internal RAM here, the SFRs out of line: most direct operands are RAM.
[[gnu::always_inline]] inline uint8_t Core8051::ReadDirect(uint8_t address)
{
    return address < 0x80 ? ram_[address] : ReadSfr(address);
}

// A timer or serial register read sees the instruction's first cycle counted.
uint8_t Core8051::ReadSfr(uint8_t address)
{
    if (HoldsSfr(address)) return ReadHeldSfr(address);
    if (Peripherals8051::Counts(address)) peripherals_.SyncTo(cycle_ + 1);
    if (address == Peripherals8051::kSbuf) return ReadSbuf();
    return bus_.ReadSfr(address);
}

// Out of line, so the common reads above do not pay for its registers.
uint8_t Core8051::ReadSbuf()
{
    return peripherals_.MapsRead(Peripherals8051::kSbuf) ? peripherals_.ReceiveBuffer()
                                                         : bus_.ReadSfr(Peripherals8051::kSbuf);
}

[[gnu::always_inline]] inline void Core8051::WriteDirect(uint8_t address, uint8_t value)
{
    if (address < 0x80)
        ram_[address] = value;
    else
        WriteSfr(address, value);
}

void Core8051::WriteSfr(uint8_t address, uint8_t value)
{
    if (HoldsSfr(address)) {
        WriteHeldSfr(address, value);
    } else if (!Peripherals8051::Watches(address)) {
        bus_.WriteSfr(address, value);
        code_ = bus_.CodeView();  // the write may have switched the code bank
    } else {
        WriteWatchedSfr(address, value);
    }
}

// Out of line, so the common writes above do not pay for its registers.
// The write lands after the instruction's first cycle; whatever it changes,
// the boundary after it looks at the requests again.
void Core8051::WriteWatchedSfr(uint8_t address, uint8_t value)
{
    peripherals_.SyncTo(cycle_ + 1);
    const uint8_t old = bus_.ReadPeripheralSfr(address);
    bus_.WriteSfr(address, value);
    if (address == Peripherals8051::kIe || address == Peripherals8051::kIp) irq_.holdOne = justBlocked_ = true;
    peripherals_.AfterWrite(address, old);
    attention_ |= kCheck;
}

// Bits 0x00-0x7F live in RAM 0x20-0x2F; bits 0x80-0xFF in the SFRs whose
// address is a multiple of 8.
inline bool Core8051::ReadBit(uint8_t bit)
{
    const uint8_t byte = bit < 0x80 ? static_cast<uint8_t>(0x20 + (bit >> 3)) : static_cast<uint8_t>(bit & 0xF8);
    return (ReadDirect(byte) >> (bit & 7) & 1) != 0;
}

inline void Core8051::WriteBit(uint8_t bit, bool value)
{
    const uint8_t byte = bit < 0x80 ? static_cast<uint8_t>(0x20 + (bit >> 3)) : static_cast<uint8_t>(bit & 0xF8);
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    const uint8_t old = ReadDirect(byte);
    WriteDirect(byte, static_cast<uint8_t>(value ? (old | mask) : (old & ~mask)));
}

inline void Core8051::Add(uint8_t value, bool carryIn)
{
    const unsigned c = carryIn ? 1 : 0;
    const unsigned r = acc_ + value + c;
    SetFlag(kCy, r > 0xFF);
    SetFlag(kAc, (acc_ & 0x0F) + (value & 0x0F) + c > 0x0F);
    SetFlag(kOv, ((acc_ ^ r) & (value ^ r) & 0x80) != 0);
    acc_ = static_cast<uint8_t>(r);
}

inline void Core8051::Subb(uint8_t value)
{
    const int c = Carry() ? 1 : 0;
    const int r = acc_ - value - c;
    SetFlag(kCy, r < 0);
    SetFlag(kAc, (acc_ & 0x0F) < (value & 0x0F) + c);
    SetFlag(kOv, ((acc_ ^ value) & (acc_ ^ r) & 0x80) != 0);
    acc_ = static_cast<uint8_t>(r);
}

// DA only ever sets CY (a carry out of either correction step); AC and OV stay.
void Core8051::DecimalAdjust()
{
    // Kept wider than a byte so that each step can show its carry. After 0x38 + 0x45 ACC is 0x7D
    // and becomes 0x83; 0x9A becomes 0xA0, then 0x100, leaving 0x00 with CY set. If the first step
    // already overflows, as 0xFA does, the carry forces the second step although the high nibble
    // is then 0.
    unsigned v = acc_;
    bool cy = Carry();
    if ((v & 0x0F) > 9 || (psw_ & kAc)) {
        v += 0x06;
        if (v > 0xFF) cy = true;
    }
    if (((v >> 4) & 0x0F) > 9 || cy) {
        v += 0x60;
        if (v > 0xFF) cy = true;
    }
    acc_ = static_cast<uint8_t>(v);
    SetCarry(cy);
}

inline void Core8051::Call(uint16_t& pc, uint16_t target)
{
    Push(static_cast<uint8_t>(pc));
    Push(static_cast<uint8_t>(pc >> 8));
    pc = target;
}

inline void Core8051::Return(uint16_t& pc)
{
    const uint8_t hi = Pop();
    const uint8_t lo = Pop();
    pc = static_cast<uint16_t>(hi << 8 | lo);
}

inline void Core8051::CompareJump(uint16_t& pc, uint8_t a, uint8_t b)
{
    const auto rel = static_cast<int8_t>(Fetch(pc));
    SetCarry(a < b);
    if (a != b) Jump(pc, rel);
}

// The hardware call: the return address on the stack, the level marked in
// service, the flags the hardware clears cleared.
bool Core8051::TakeInterrupt()
{
    const InterruptSource* source = nullptr;
    bool high = false;
    if (!peripherals_.Select(irq_.inService, &source, &high)) return false;
    Call(pc_, source->vector);
    irq_.inService |= high ? 0x02 : 0x01;
    peripherals_.Acknowledge(*source);
    cycle_ += kInterruptEntryCycles;
    return true;
}

// An instruction's first machine cycle passes before it executes, the rest
// after it: a write to a timer's run bit takes effect between the two, and
// a read of a timer sees the first cycle counted, as in s51. At the boundary
// time catches up (cycle_ is the instruction's end). RETI and writes to IE
// or IP set the hold; the instruction after them releases it, and only the
// boundary after that one may take an interrupt.
void Core8051::AfterInstruction(uint8_t op)
{
    peripherals_.SyncTo(cycle_);
    if (peripherals_.Sampling()) peripherals_.AtBoundary(kMachineCycles[op]);
    if (justBlocked_) {
        justBlocked_ = false;
        return;
    }
    irq_.holdOne = false;
    TakeInterrupt();
    attention_ = static_cast<uint8_t>((attention_ & kHaltRequested) | (peripherals_.Sampling() ? kCheck : 0));
}

// RETI ends the handler of the highest level in service.
inline void Core8051::Reti(uint16_t& pc)
{
    Return(pc);
    irq_.inService &= (irq_.inService & 0x02) ? 0x01 : 0x00;
    irq_.holdOne = justBlocked_ = true;
    attention_ |= kCheck;
}

void Core8051::ExecuteOutOfLine(uint8_t op)
{
    uint16_t pc = pc_;
    Execute(op, pc);
    pc_ = pc;
}

void Core8051::Step()
{
    code_ = bus_.CodeView();
    peripherals_.Load(cycle_);
    if (!irq_.holdOne && TakeInterrupt()) {
        peripherals_.SyncTo(cycle_);
        return;
    }
    const uint8_t op = Fetch(pc_);
    ExecuteOutOfLine(op);
    cycle_ += kMachineCycles[op];
    AfterInstruction(op);
    peripherals_.SyncTo(cycle_);
}

RunResult Core8051::Run(uint64_t maxInstructions, const BreakpointSet& breakpoints)
{
    breakpointFilter_ = {};
    for (size_t i = 0; i < breakpoints.Size(); ++i) {
        const uint16_t pc = breakpoints.At(i);
        breakpointFilter_[(pc >> 6) & 3] |= uint64_t{1} << (pc & 63);
    }
    RunResult result = RunUntilStop(maxInstructions, breakpoints);
    // What the debugger reads next must show every cycle that ran.
    peripherals_.SyncTo(cycle_);
    return result;
}

RunResult Core8051::RunUntilStop(uint64_t maxInstructions, const BreakpointSet& breakpoints)
{
    code_ = bus_.CodeView();
    RunResult result;
    const bool checkBreakpoints = !breakpoints.Empty();
    // The debugger may have set a request or its enable while the core stood.
    peripherals_.Load(cycle_);
    attention_ = kCheck;
    if (maxInstructions > 0 && !irq_.holdOne && TakeInterrupt() && checkBreakpoints &&
        breakpoints.Contains(pc_) && bus_.BreakpointApplies(pc_)) {
        result.reason = StopReason::Breakpoint;
        return result;
    }
    // Checking after each instruction, not before, lets a run leave the
    // breakpoint it starts on and catches one the budget ends on. The PC
    // stays in a register; the boundary's slow path takes it from pc_.
    uint16_t pc = pc_;
    while (result.executed < maxInstructions) {
        const uint8_t op = Fetch(pc);
        Execute(op, pc);
        cycle_ += kMachineCycles[op];
        ++result.executed;
        // Nothing to look at until an event is due or an instruction asked.
        if (attention_ || cycle_ >= peripherals_.NextEvent()) {
            pc_ = pc;
            AfterInstruction(op);
            pc = pc_;
            if (attention_ & kHaltRequested) {
                attention_ &= static_cast<uint8_t>(~kHaltRequested);
                result.reason = StopReason::Halt;
                return result;
            }
        }
        if (MayBreakAt(pc) && breakpoints.Contains(pc) && bus_.BreakpointApplies(pc)) {
            pc_ = pc;
            result.reason = StopReason::Breakpoint;
            return result;
        }
    }
    pc_ = pc;
    result.reason = StopReason::Budget;
    return result;
}

void Core8051::Execute(uint8_t op, uint16_t& pc)
{
    // Where an operand lives: through the direct address space (RAM below
    // 0x80, SFRs above) or straight in internal RAM (@Ri and Rn).
    struct Operand {
        uint8_t address;
        bool direct;
    };
    // Inlined into every case: a call an operand costs more than the decode.
    auto decode = [this, &pc](uint8_t code) __attribute__((always_inline)) -> Operand {
        const unsigned lo = code & 0x0F;
        if (lo == 5) return {Fetch(pc), true};
        if (lo < 8) return {Reg(lo & 1), false};
        return {static_cast<uint8_t>((psw_ & 0x18) + (lo & 7)), false};
    };
    auto load = [this](Operand o) __attribute__((always_inline)) { return o.direct ? ReadDirect(o.address) : ram_[o.address]; };
    auto store = [this](Operand o, uint8_t v) __attribute__((always_inline)) {
        if (o.direct)
            WriteDirect(o.address, v);
        else
            ram_[o.address] = v;
    };
    auto rel = [this, &pc]() __attribute__((always_inline)) { return static_cast<int8_t>(Fetch(pc)); };

    switch (op) {
    // Row 0x00-0x0F
    case 0x00: break;  // NOP
    CASE_PAGE_BITS(0x01): {
        const uint8_t lo = Fetch(pc);
        pc = static_cast<uint16_t>((pc & 0xF800) | (op & 0xE0) << 3 | lo);
        break;
    }
    CASE_PAGE_BITS(0x11): {
        const uint8_t lo = Fetch(pc);
        Call(pc, static_cast<uint16_t>((pc & 0xF800) | (op & 0xE0) << 3 | lo));
        break;
    }
    case 0x02: {  // LJMP
        const uint8_t hi = Fetch(pc);
        const uint8_t lo = Fetch(pc);
        pc = static_cast<uint16_t>(hi << 8 | lo);
        break;
    }
    case 0x03: acc_ = static_cast<uint8_t>(acc_ >> 1 | acc_ << 7); break;  // RR A
    case 0x04: ++acc_; break;
    CASE_OPERAND(0x00): {  // INC
        const Operand o = decode(op);
        store(o, static_cast<uint8_t>(load(o) + 1));
        break;
    }

    case 0x10: {  // JBC bit,rel
        const uint8_t bit = Fetch(pc);
        const int8_t r = rel();
        if (ReadBit(bit)) {
            WriteBit(bit, false);
            Jump(pc, r);
        }
        break;
    }
    case 0x12: {  // LCALL
        const uint8_t hi = Fetch(pc);
        const uint8_t lo = Fetch(pc);
        Call(pc, static_cast<uint16_t>(hi << 8 | lo));
        break;
    }
    case 0x13: {  // RRC A
        const bool c = (acc_ & 1) != 0;
        acc_ = static_cast<uint8_t>(acc_ >> 1 | (Carry() ? 0x80 : 0));
        SetCarry(c);
        break;
    }
    case 0x14: --acc_; break;
    CASE_OPERAND(0x10): {  // DEC
        const Operand o = decode(op);
        store(o, static_cast<uint8_t>(load(o) - 1));
        break;
    }

    case 0x20: {  // JB bit,rel
        const uint8_t bit = Fetch(pc);
        const int8_t r = rel();
        if (ReadBit(bit)) Jump(pc, r);
        break;
    }
    case 0x22: Return(pc); break;  // RET
    case 0x32: Reti(pc); break;
    case 0x23: acc_ = static_cast<uint8_t>(acc_ << 1 | acc_ >> 7); break;  // RL A
    case 0x24: Add(Fetch(pc), false); break;
    CASE_OPERAND(0x20): Add(load(decode(op)), false); break;

    case 0x30: {  // JNB bit,rel
        const uint8_t bit = Fetch(pc);
        const int8_t r = rel();
        if (!ReadBit(bit)) Jump(pc, r);
        break;
    }
    case 0x33: {  // RLC A
        const bool c = (acc_ & 0x80) != 0;
        acc_ = static_cast<uint8_t>(acc_ << 1 | (Carry() ? 1 : 0));
        SetCarry(c);
        break;
    }
    case 0x34: Add(Fetch(pc), Carry()); break;
    CASE_OPERAND(0x30): Add(load(decode(op)), Carry()); break;

    case 0x40: {  // JC
        const int8_t r = rel();
        if (Carry()) Jump(pc, r);
        break;
    }
    case 0x42: {  // ORL direct,A
        const uint8_t d = Fetch(pc);
        WriteDirect(d, ReadDirect(d) | acc_);
        break;
    }
    case 0x43: {  // ORL direct,#data
        const uint8_t d = Fetch(pc);
        const uint8_t imm = Fetch(pc);
        WriteDirect(d, ReadDirect(d) | imm);
        break;
    }
    case 0x44: acc_ |= Fetch(pc); break;
    CASE_OPERAND(0x40): acc_ |= load(decode(op)); break;

    case 0x50: {  // JNC
        const int8_t r = rel();
        if (!Carry()) Jump(pc, r);
        break;
    }
    case 0x52: {  // ANL direct,A
        const uint8_t d = Fetch(pc);
        WriteDirect(d, ReadDirect(d) & acc_);
        break;
    }
    case 0x53: {  // ANL direct,#data
        const uint8_t d = Fetch(pc);
        const uint8_t imm = Fetch(pc);
        WriteDirect(d, ReadDirect(d) & imm);
        break;
    }
    case 0x54: acc_ &= Fetch(pc); break;
    CASE_OPERAND(0x50): acc_ &= load(decode(op)); break;

    case 0x60: {  // JZ
        const int8_t r = rel();
        if (acc_ == 0) Jump(pc, r);
        break;
    }
    case 0x62: {  // XRL direct,A
        const uint8_t d = Fetch(pc);
        WriteDirect(d, ReadDirect(d) ^ acc_);
        break;
    }
    case 0x63: {  // XRL direct,#data
        const uint8_t d = Fetch(pc);
        const uint8_t imm = Fetch(pc);
        WriteDirect(d, ReadDirect(d) ^ imm);
        break;
    }
    case 0x64: acc_ ^= Fetch(pc); break;
    CASE_OPERAND(0x60): acc_ ^= load(decode(op)); break;

    case 0x70: {  // JNZ
        const int8_t r = rel();
        if (acc_ != 0) Jump(pc, r);
        break;
    }
    case 0x72: {  // ORL C,bit
        const uint8_t bit = Fetch(pc);
        if (ReadBit(bit)) SetCarry(true);
        break;
    }
    case 0x73: pc = static_cast<uint16_t>(Dptr() + acc_); break;  // JMP @A+DPTR
    case 0x74: acc_ = Fetch(pc); break;
    case 0x75: {  // MOV direct,#data
        const uint8_t d = Fetch(pc);
        WriteDirect(d, Fetch(pc));
        break;
    }
    CASE_RI(0x76):
    CASE_RN(0x78): {  // MOV @Ri/Rn,#data
        const Operand o = decode(op);
        store(o, Fetch(pc));
        break;
    }

    case 0x80: Jump(pc, rel()); break;  // SJMP
    case 0x82: {  // ANL C,bit
        const uint8_t bit = Fetch(pc);
        if (!ReadBit(bit)) SetCarry(false);
        break;
    }
    case 0x83: acc_ = bus_.ReadCodeConstant(static_cast<uint16_t>(pc + acc_)); break;  // MOVC A,@A+PC
    case 0x84:  // DIV AB; by zero A and B are undefined on silicon, so they stay
        if (b_ == 0) {
            SetFlag(kOv, true);
        } else {
            const uint8_t q = acc_ / b_;
            b_ = acc_ % b_;
            acc_ = q;
            SetFlag(kOv, false);
        }
        SetCarry(false);
        break;
    case 0x85: {  // MOV direct,direct: the source address comes first
        const uint8_t src = Fetch(pc);
        const uint8_t dst = Fetch(pc);
        WriteDirect(dst, ReadDirect(src));
        break;
    }
    CASE_RI(0x86):
    CASE_RN(0x88): {  // MOV direct,@Ri/Rn
        const Operand o = decode(op);
        WriteDirect(Fetch(pc), load(o));
        break;
    }

    case 0x90: {  // MOV DPTR,#data16
        dph_ = Fetch(pc);
        dpl_ = Fetch(pc);
        break;
    }
    case 0x92: WriteBit(Fetch(pc), Carry()); break;  // MOV bit,C
    case 0x93: acc_ = bus_.ReadCodeConstant(static_cast<uint16_t>(Dptr() + acc_)); break;  // MOVC A,@A+DPTR
    case 0x94: Subb(Fetch(pc)); break;
    CASE_OPERAND(0x90): Subb(load(decode(op))); break;

    case 0xA0: {  // ORL C,/bit
        const uint8_t bit = Fetch(pc);
        if (!ReadBit(bit)) SetCarry(true);
        break;
    }
    case 0xA2: SetCarry(ReadBit(Fetch(pc))); break;  // MOV C,bit
    case 0xA3: SetDptr(static_cast<uint16_t>(Dptr() + 1)); break;
    case 0xA4: {  // MUL AB
        const unsigned r = acc_ * b_;
        acc_ = static_cast<uint8_t>(r);
        b_ = static_cast<uint8_t>(r >> 8);
        SetFlag(kOv, r > 0xFF);
        SetCarry(false);
        break;
    }
    case 0xA5: break;  // reserved: executes as a one-byte no-op
    CASE_RI(0xA6):
    CASE_RN(0xA8): {  // MOV @Ri/Rn,direct
        const Operand o = decode(op);
        store(o, ReadDirect(Fetch(pc)));
        break;
    }

    case 0xB0: {  // ANL C,/bit
        const uint8_t bit = Fetch(pc);
        if (ReadBit(bit)) SetCarry(false);
        break;
    }
    case 0xB2: {  // CPL bit
        const uint8_t bit = Fetch(pc);
        WriteBit(bit, !ReadBit(bit));
        break;
    }
    case 0xB3: SetCarry(!Carry()); break;
    case 0xB4: CompareJump(pc, acc_, Fetch(pc)); break;  // CJNE A,#data,rel
    case 0xB5: CompareJump(pc, acc_, ReadDirect(Fetch(pc))); break;  // CJNE A,direct,rel
    CASE_RI(0xB6):
    CASE_RN(0xB8): {  // CJNE @Ri/Rn,#data,rel
        const uint8_t v = load(decode(op));
        CompareJump(pc, v, Fetch(pc));
        break;
    }

    case 0xC0: {  // PUSH: SP moves before the source is read
        const uint8_t d = Fetch(pc);
        ++sp_;
        ram_[sp_] = ReadDirect(d);
        break;
    }
    case 0xC2: WriteBit(Fetch(pc), false); break;  // CLR bit
    case 0xC3: SetCarry(false); break;
    case 0xC4: acc_ = static_cast<uint8_t>(acc_ << 4 | acc_ >> 4); break;  // SWAP A
    CASE_OPERAND(0xC0): {  // XCH A,operand
        const Operand o = decode(op);
        const uint8_t v = load(o);
        store(o, acc_);
        acc_ = v;
        break;
    }

    case 0xD0: {  // POP: SP moves before the value is stored, so POP SP loads SP
        const uint8_t d = Fetch(pc);
        const uint8_t v = ram_[sp_--];
        WriteDirect(d, v);
        break;
    }
    case 0xD2: WriteBit(Fetch(pc), true); break;  // SETB bit
    case 0xD3: SetCarry(true); break;
    case 0xD4: DecimalAdjust(); break;
    case 0xD5: {  // DJNZ direct,rel
        const uint8_t d = Fetch(pc);
        const int8_t r = rel();
        const auto v = static_cast<uint8_t>(ReadDirect(d) - 1);
        WriteDirect(d, v);
        if (v != 0) Jump(pc, r);
        break;
    }
    CASE_RI(0xD6): {  // XCHD A,@Ri
        uint8_t& m = ram_[Reg(op & 1)];
        const uint8_t low = m & 0x0F;
        m = static_cast<uint8_t>((m & 0xF0) | (acc_ & 0x0F));
        acc_ = static_cast<uint8_t>((acc_ & 0xF0) | low);
        break;
    }
    CASE_RN(0xD8): {  // DJNZ Rn,rel
        uint8_t& reg = Reg(op & 7);
        const int8_t r = rel();
        if (--reg != 0) Jump(pc, r);
        break;
    }

    case 0xE0: acc_ = bus_.ReadXram(Dptr()); break;  // MOVX A,@DPTR
    CASE_RI(0xE2): acc_ = bus_.ReadXram(static_cast<uint16_t>(bus_.XramPage() << 8 | Reg(op & 1))); break;
    case 0xE4: acc_ = 0; break;
    CASE_OPERAND(0xE0): acc_ = load(decode(op)); break;

    case 0xF0: bus_.WriteXram(Dptr(), acc_); break;  // MOVX @DPTR,A
    CASE_RI(0xF2): bus_.WriteXram(static_cast<uint16_t>(bus_.XramPage() << 8 | Reg(op & 1)), acc_); break;
    case 0xF4: acc_ = static_cast<uint8_t>(~acc_); break;
    CASE_OPERAND(0xF0): store(decode(op), acc_); break;
    }
}

#undef CASE_RI
#undef CASE_RN
#undef CASE_OPERAND
#undef CASE_PAGE_BITS

}  // namespace qlonsim
