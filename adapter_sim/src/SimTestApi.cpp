/*
 * Lets tests look inside a simulated adapter and its chip, and change them, while the HID side may
 * be using the same adapter. A control comes from PrepareSimAdapter before an open or from
 * FindOpenSimAdapter during one, and shares ownership of the adapter. Calls that touch changing
 * state take the adapter's mutex, the one the port holds for each report, so they fall between
 * reports. Logs and memory contents are returned as copies.
 */
#include "qlonsim/SimTestApi.h"

#include "Adapter.h"
#include "SimRegistry.h"

namespace qlonsim {

// The pointer must not be null; the methods use it without a check.
SimAdapterControl::SimAdapterControl(std::shared_ptr<SimAdapter> adapter) : adapter_(std::move(adapter)) {}

// Holds the mutex until the enclosing function ends, which covers copying the return value. The
// mutex is not recursive, so a method that uses this must not call another locking method of the
// control.
#define QLONSIM_HOLD std::lock_guard<std::mutex> hold(adapter_->Mutex())

void SimAdapterControl::InjectFault(const Fault& fault)
{
    QLONSIM_HOLD;
    adapter_->InjectFault(fault);
}

void SimAdapterControl::ClearFaults()
{
    QLONSIM_HOLD;
    adapter_->ClearFaults();
}

std::vector<WireFrame> SimAdapterControl::WireLog() const
{
    QLONSIM_HOLD;
    return adapter_->WireLog();
}

std::vector<std::vector<uint8_t>> SimAdapterControl::HostFrames() const
{
    QLONSIM_HOLD;
    std::vector<std::vector<uint8_t>> frames;
    // Reads the adapter's log directly, because this class's own WireLog() would lock the mutex a
    // second time. Frames to the host or on another channel are left out.
    for (const auto& f : adapter_->WireLog())
        if (f.direction == WireDirection::ToAdapter && f.channel == WireChannel::Interrupt) frames.push_back(f.bytes);
    return frames;
}

void SimAdapterControl::ClearWireLog()
{
    QLONSIM_HOLD;
    adapter_->ClearWireLog();
}

std::string SimAdapterControl::Mode() const
{
    QLONSIM_HOLD;
    switch (adapter_->mode()) {
    case AdapterMode::Bootloader: return "bootloader";
    case AdapterMode::Firmware: return "firmware";
    case AdapterMode::UpdateProgram: return "update-program";
    case AdapterMode::Streaming: return "streaming";
    }
    return "";
}

unsigned SimAdapterControl::Reports() const
{
    QLONSIM_HOLD;
    return adapter_->Reports();
}

unsigned SimAdapterControl::ReportLength() const { return adapter_->ReportLength(); }

std::vector<uint8_t> SimAdapterControl::ReadCode(uint32_t address, size_t length) const
{
    QLONSIM_HOLD;
    std::vector<uint8_t> out;
    // The address is linear, as in Chip::PageCrc16, not an offset in the 16-bit banked window.
    for (size_t i = 0; i < length; ++i) out.push_back(adapter_->chip().CodeByte(address + static_cast<uint32_t>(i)));
    return out;
}

void SimAdapterControl::WriteCode(uint32_t address, const std::vector<uint8_t>& bytes)
{
    QLONSIM_HOLD;
    for (size_t i = 0; i < bytes.size(); ++i) adapter_->chip().PokeCode(address + static_cast<uint32_t>(i), bytes[i]);
}

std::vector<uint8_t> SimAdapterControl::ReadScratch(uint32_t address, size_t length) const
{
    QLONSIM_HOLD;
    const auto& scratch = adapter_->chip().ScratchPad();
    std::vector<uint8_t> out;
    // Bytes past the end read as 0xFF: with a 1024-byte pad, address 1022 and length 4 give two
    // stored bytes and then two of 0xFF.
    for (size_t i = 0; i < length; ++i) out.push_back(address + i < scratch.size() ? scratch[address + i] : 0xFF);
    return out;
}

uint8_t SimAdapterControl::Iram(uint8_t address) const
{
    QLONSIM_HOLD;
    return adapter_->chip().Iram(address);
}

void SimAdapterControl::SetIram(uint8_t address, uint8_t value)
{
    QLONSIM_HOLD;
    adapter_->chip().SetIram(address, value);
}

uint8_t SimAdapterControl::PrivateRam(uint8_t address) const
{
    QLONSIM_HOLD;
    return adapter_->chip().PrivateRam(address);
}

uint8_t SimAdapterControl::Sfr(unsigned page, uint8_t address) const
{
    QLONSIM_HOLD;
    return adapter_->chip().SfrOnPage(page, address);
}

void SimAdapterControl::SetSfr(unsigned page, uint8_t address, uint8_t value)
{
    QLONSIM_HOLD;
    adapter_->chip().SetSfrOnPage(page, address, value);
}

unsigned SimAdapterControl::SfrPage() const
{
    QLONSIM_HOLD;
    return adapter_->chip().CurrentPage();
}

uint8_t SimAdapterControl::Xram(uint16_t address) const
{
    QLONSIM_HOLD;
    return adapter_->chip().Xram(address);
}

void SimAdapterControl::SetXram(uint16_t address, uint8_t value)
{
    QLONSIM_HOLD;
    adapter_->chip().SetXram(address, value);
}

uint16_t SimAdapterControl::Pc() const
{
    QLONSIM_HOLD;
    return adapter_->chip().Pc();
}

void SimAdapterControl::SetPc(uint16_t pc)
{
    QLONSIM_HOLD;
    adapter_->chip().SetPc(pc);
}

bool SimAdapterControl::Halted() const
{
    QLONSIM_HOLD;
    return adapter_->chip().Halted();
}

void SimAdapterControl::FeedSerial(const std::vector<uint8_t>& bytes)
{
    QLONSIM_HOLD;
    adapter_->chip().FeedSerialInput(bytes);
}

std::vector<uint8_t> SimAdapterControl::SerialOutput() const
{
    QLONSIM_HOLD;
    return adapter_->chip().SerialOutput();
}

uint8_t SimAdapterControl::AdapterFlashByte(uint32_t address) const
{
    QLONSIM_HOLD;
    const auto& bytes = adapter_->flash().bytes;
    return address < bytes.size() ? bytes[address] : uint8_t{0xFF};
}

void SimAdapterControl::SetAdapterFlashByte(uint32_t address, uint8_t value)
{
    QLONSIM_HOLD;
    auto& bytes = adapter_->flash().bytes;
    // An address past the end is ignored; the flash does not grow.
    if (address < bytes.size()) bytes[address] = value;
}

bool SimAdapterControl::BootloaderUpdatePending() const
{
    QLONSIM_HOLD;
    return adapter_->flash().bootloaderUpdate;
}

std::vector<SfrWriteRecord> SimAdapterControl::SfrWrites() const
{
    QLONSIM_HOLD;
    return adapter_->chip().SfrWriteLog();
}

void SimAdapterControl::ClearSfrWrites()
{
    QLONSIM_HOLD;
    adapter_->chip().ClearSfrWriteLog();
}

void SimAdapterControl::MarkFlashBlocks(uint32_t address, uint32_t length)
{
    QLONSIM_HOLD;
    adapter_->chip().MarkFlashBlocks(address, length);
}

// Chip::ProgramFlash logs a write only after its range and lock checks, so it logs no refused or
// scratch-pad writes. Page erases are not logged there either.
std::vector<FlashWriteRecord> SimAdapterControl::UnmarkedFlashWrites() const
{
    QLONSIM_HOLD;
    return adapter_->chip().UnmarkedFlashWrites();
}

void SimAdapterControl::ClearFlashMarks()
{
    QLONSIM_HOLD;
    adapter_->chip().ClearFlashMarks();
}

// Matters only on parts whose profile sets vddMonitorGuardsFlash. There Chip::C2FlashWritesAllowed
// wants bit 7 of SFR 0xFF and bit 1 of SFR 0xEF set on page 0: 0x80 and 0x02 pass, 0x80 and 0x00
// do not.
void SimAdapterControl::RequireFlashBracket(bool on)
{
    QLONSIM_HOLD;
    adapter_->chip().RequireFlashBracket(on);
}

#undef QLONSIM_HOLD

// Searches only adapters opened by this process; one that was merely prepared does not count as
// open.
std::optional<SimAdapterControl> FindOpenSimAdapter(const std::string& serial)
{
    auto adapter = Registry().FindOpen(serial);
    if (!adapter) return std::nullopt;
    return SimAdapterControl(adapter);
}

}  // namespace qlonsim
