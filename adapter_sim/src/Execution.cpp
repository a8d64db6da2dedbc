// Go and step. Until the instruction-set core takes over, an instruction only
// moves the PC by its length.
#include "Chip.h"
#include "InstructionLength.h"

namespace qlonsim {

uint64_t Chip::StepInstruction()
{
    uint8_t opcode = FetchCode(pc_);
    pc_ = static_cast<uint16_t>(pc_ + InstructionLength(opcode));
    return 1;
}

uint64_t Chip::RunInstructions(uint64_t max)
{
    uint64_t executed = 0;
    const bool anyBreakpoint = !ActiveBreakpoints().empty();
    while (executed < max && !halted_) {
        executed += StepInstruction();
        if (anyBreakpoint && BreakpointAt(pc_)) {
            Halt();
            break;
        }
    }
    return executed;
}

}  // namespace qlonsim
