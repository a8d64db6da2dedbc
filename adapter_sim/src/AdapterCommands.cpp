// Commands the adapter firmware answers itself, whatever target is attached,
// and the one command of the bootloader-update program.
#include "Adapter.h"

namespace qlonsim {
namespace {

constexpr uint8_t kOk = 0x0D, kFailed = 0x02;

void Power(SimAdapter& a, const std::vector<uint8_t>& f) { a.Ack(f[1] == 0 || f[1] == 8 ? kOk : kFailed); }

void ClockStrobe(SimAdapter& a, const std::vector<uint8_t>& f) { a.Ack(f[1] >= 1 && f[1] <= 39 ? kOk : kFailed); }

void StopStreaming(SimAdapter& a, const std::vector<uint8_t>&) { a.StopStreaming(); }

// The update program rewrites the bootloader, which then no longer asks for
// an update; the debug firmware has to be programmed again after it.
void RunBootloaderUpdate(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.flash().bootloaderUpdate = false;
    ++a.flash().bootloaderVersion;
    a.flash().firmwareValid = false;
    a.SetMode(AdapterMode::Bootloader);
    a.bootloader() = BootloaderState{};
    a.Ack(kOk);
}

}  // namespace

const std::vector<CommandRow>& AdapterCommands()
{
    static const std::vector<CommandRow> rows = {
        {0xFE, "target power", {2}, true, {0}, Responder::Adapter, Power},
        {0x40, "C2 clock strobe", {2}, true, {0}, Responder::Adapter, ClockStrobe},
        {0xFF, "stop streaming", {1}, true, {0}, Responder::Adapter, StopStreaming},
    };
    return rows;
}

const std::vector<CommandRow>& UpdateProgramCommands()
{
    static const std::vector<CommandRow> rows = {
        {0xFB, "run bootloader update", {1}, true, {0}, Responder::Adapter, RunBootloaderUpdate},
    };
    return rows;
}

}  // namespace qlonsim
