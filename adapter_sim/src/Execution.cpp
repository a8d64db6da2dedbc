// Go and step: the instruction-set core executes on the chip's state.
#include "Chip.h"
#include "core/ChipBus.h"

namespace qlonsim {

uint64_t Chip::StepInstruction()
{
    ChipBus bus(*this);
    Core8051 core(bus);
    LoadCoreFromChip(core, *this);
    core.Step();
    StoreCoreToChip(core, *this);
    return 1;
}

uint64_t Chip::RunInstructions(uint64_t max)
{
    if (halted_) return 0;
    ChipBus bus(*this);
    Core8051 core(bus);
    LoadCoreFromChip(core, *this);
    const RunResult result = core.Run(max, BreakpointCandidates(*this));
    StoreCoreToChip(core, *this);
    if (result.reason == StopReason::Breakpoint) Halt();
    return result.executed;
}

}  // namespace qlonsim
