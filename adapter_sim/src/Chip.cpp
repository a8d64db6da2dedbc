/*
 * Keeps the state of a simulated 8051 and hands its registers back and forth between the running
 * program and the debug firmware. Halting copies the program's registers into a 32-byte save area
 * and clears several live ones; resuming copies them back, so edits made in that area while halted
 * take effect. Live SFR accesses first try a side-effect routine (page select, XRAM data, CRC) and
 * fall back to paged storage, while the page accessors touch storage only. The C2 data register
 * reaches SFRs through the same live path. Device differences come from the profile, where a
 * negative page or a zero address can mean "none" or "on all pages".
 */
#include "Chip.h"

#include <algorithm>

#include "Crc.h"
#include "qlon/Settings.h"

namespace qlonsim {
namespace {

// SFRs every 8051 of the family keeps on all pages: ports, SP, DPTR, IE, IP,
// PSW, ACC, B.
constexpr uint8_t kAllPageSfrs[] = {0x80, 0x81, 0x82, 0x83, 0x90, 0xA0, 0xA8, 0xB0, 0xB8, 0xD0, 0xE0, 0xF0};
constexpr uint8_t kAcc = 0xE0, kPsw = 0xD0, kDpl = 0x82, kDph = 0x83, kSp = 0x81, kPsctl = 0x8F;
constexpr unsigned kPages = 256;

}  // namespace

Chip::Chip(DeviceProfile profile, uint8_t hardwareRevision, uint8_t derivative, uint8_t derivativeRevision)
    : profile_(std::move(profile)),
      hardwareRevision_(hardwareRevision),
      derivative_(derivative),
      derivativeRevision_(derivativeRevision),
      flash_(kCodeFlashBytes, 0xFF),
      scratch_(kScratchBytes, 0xFF),
      sfr_(kPages),
      xram_(0x10000, 0)
{
    // SFR addresses start at 0x80, so the low seven bits index the 128-entry tables: ACC at 0xE0
    // is entry 0x60. A flagged register has one copy, kept on page 0.
    for (uint8_t a : kAllPageSfrs) globalSfr_[a & 0x7F] = true;
    if (profile_.pageRegister >= 0) globalSfr_[profile_.pageRegister & 0x7F] = true;
    if (profile_.bankSfr) globalSfr_[profile_.bankSfr & 0x7F] = true;
    if (profile_.psctlPage < 0) globalSfr_[kPsctl & 0x7F] = true;
    for (const auto& s : profile_.savedSfrs)
        if (s.page < 0) globalSfr_[s.sfr & 0x7F] = true;
    // Must come after the flags are set: the reset values and the register save go through the
    // page accessors, which use the flags to choose the storage page.
    Reset();
}

std::vector<uint8_t> Chip::NonVolatileImage() const
{
    std::vector<uint8_t> image(flash_);
    image.insert(image.end(), scratch_.begin(), scratch_.end());
    return image;
}

// The size must match exactly, and a mismatch leaves both memories untouched. Loading does not
// mark anything as changed, so a freshly loaded image is not reported by TakeNvChanges.
bool Chip::LoadNonVolatileImage(const std::vector<uint8_t>& image)
{
    if (image.size() != kCodeFlashBytes + kScratchBytes) return false;
    std::copy(image.begin(), image.begin() + kCodeFlashBytes, flash_.begin());
    std::copy(image.begin() + kCodeFlashBytes, image.end(), scratch_.begin());
    return true;
}

// Widens one covering span instead of keeping a list. Changes at 0x100 and 0x300 give 0x100 to
// 0x301, a length of 0x201, with the unchanged bytes between them included.
void Chip::MarkNvChanged(uint32_t offset, uint32_t length)
{
    nvDirtyBegin_ = std::min(nvDirtyBegin_, offset);
    nvDirtyEnd_ = std::max(nvDirtyEnd_, offset + length);
}

std::optional<Chip::NvSpan> Chip::TakeNvChanges()
{
    if (nvDirtyBegin_ >= nvDirtyEnd_) return std::nullopt;
    NvSpan span{nvDirtyBegin_, nvDirtyEnd_ - nvDirtyBegin_};
    // The empty span is begin at the maximum and end at 0, so the next min and max both take the
    // new change as it is.
    nvDirtyBegin_ = UINT32_MAX;
    nvDirtyEnd_ = 0;
    return span;
}

void Chip::ResetSfrs()
{
    for (auto& page : sfr_) page.fill(0);
    currentPage_ = 0;
    sfr_[0][kSp & 0x7F] = 0x07;
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) sfr_[0][port & 0x7F] = 0xFF;
    // The bank register starts with bank 1 in the upper window: code reads
    // as one linear 64 KiB until the program switches banks.
    if (profile_.bankSfr) sfr_[0][profile_.bankSfr & 0x7F] = 0x11;
    // Applied last, so a profile value overrides the common defaults set above.
    for (const auto& r : profile_.resetSfrs) SetSfrOnPage(r.page, r.sfr, r.value);
}

// Internal RAM, XRAM, flash, the logs and the JTAG breakpoint addresses survive a reset; the JTAG
// enable mask does not, so those breakpoints stay off until enabled again.
void Chip::Reset()
{
    ResetSfrs();
    pc_ = 0;
    // Cleared so that the Halt below does its work. With the flag still set Halt would return at
    // once, and the save area would keep the registers from before the reset.
    halted_ = false;
    interrupts_ = {};
    jtagBpEnable_ = 0;
    c2Address_ = 0;
    keyStep_ = 0;
    eraseDone_ = false;
    eraseBusyReads_ = 0;
    Halt();
}

// Runs on entry to the debug firmware. Bytes whose save address lies outside 0x20-0x3F are dropped
// by SetPrivateRam.
void Chip::SaveRegisters()
{
    auto saveAt = [this](uint8_t addr, uint8_t value) { SetPrivateRam(addr, value); };
    saveAt(profile_.pcSave, static_cast<uint8_t>(pc_ & 0xFF));
    saveAt(profile_.pcSave + 1, static_cast<uint8_t>(pc_ >> 8));
    saveAt(profile_.accSave, SfrOnPage(0, kAcc));
    saveAt(profile_.pswSave, SfrOnPage(0, kPsw));
    saveAt(profile_.r0Save, iram_[0]);
    saveAt(profile_.r1Save, iram_[1]);
    saveAt(profile_.r2Save, iram_[2]);
    saveAt(profile_.dptrSave, SfrOnPage(0, kDpl));
    saveAt(profile_.dptrSave + 1, SfrOnPage(0, kDph));
    for (const auto& s : profile_.savedSfrs) {
        unsigned page = s.page < 0 ? 0 : static_cast<unsigned>(s.page);
        // The selected page lives in currentPage_ and not in SFR storage, so the page register
        // needs its own path both here and in RestoreRegisters.
        const bool pageRegister = profile_.pageRegister >= 0 && s.sfr == profile_.pageRegister;
        saveAt(s.saveAddr, pageRegister ? static_cast<uint8_t>(currentPage_) : SfrOnPage(page, s.sfr));
        // The user's value is already saved at this point; a non-negative dsrValue then replaces
        // the live one while the debug firmware runs.
        if (s.dsrValue < 0) continue;
        if (pageRegister)
            currentPage_ = static_cast<uint8_t>(s.dsrValue);
        else
            SetSfrOnPage(page, s.sfr, static_cast<uint8_t>(s.dsrValue));
    }
    // The debug firmware works with its own accumulator, flags, pointer and
    // R0-R2 (register bank 0).
    SetSfrOnPage(0, kAcc, 0);
    SetSfrOnPage(0, kPsw, 0);
    SetSfrOnPage(0, kDpl, 0);
    SetSfrOnPage(0, kDph, 0);
    iram_[0] = iram_[1] = iram_[2] = 0;
}

// The save area is the only source here. A value written to the live accumulator while halted is
// therefore lost on resume, whereas one written to its save address reaches the program.
void Chip::RestoreRegisters()
{
    pc_ = static_cast<uint16_t>(PrivateRam(profile_.pcSave) | PrivateRam(profile_.pcSave + 1) << 8);
    SetSfrOnPage(0, kAcc, PrivateRam(profile_.accSave));
    SetSfrOnPage(0, kPsw, PrivateRam(profile_.pswSave));
    iram_[0] = PrivateRam(profile_.r0Save);
    iram_[1] = PrivateRam(profile_.r1Save);
    iram_[2] = PrivateRam(profile_.r2Save);
    SetSfrOnPage(0, kDpl, PrivateRam(profile_.dptrSave));
    SetSfrOnPage(0, kDph, PrivateRam(profile_.dptrSave + 1));
    for (const auto& s : profile_.savedSfrs) {
        unsigned page = s.page < 0 ? 0 : static_cast<unsigned>(s.page);
        uint8_t value = PrivateRam(s.saveAddr);
        if (profile_.pageRegister >= 0 && s.sfr == profile_.pageRegister)
            currentPage_ = value;
        else
            SetSfrOnPage(page, s.sfr, value);
    }
}

void Chip::Halt()
{
    // A second save would overwrite the user's registers with the debug firmware's cleared ones.
    if (halted_) return;
    halted_ = true;
    SaveRegisters();
}

void Chip::Go()
{
    if (!halted_) return;
    RestoreRegisters();
    halted_ = false;
}

void Chip::Step()
{
    if (!halted_) return;
    RestoreRegisters();
    // The core must count as running during the instruction; otherwise the Halt below would skip
    // saving the new PC and registers.
    halted_ = false;
    StepInstruction();
    Halt();
}

void Chip::Advance(uint64_t instructions)
{
    if (halted_ || instructions == 0) return;
    RunInstructions(instructions);
}

uint16_t Chip::Pc() const
{
    if (!halted_) return pc_;
    // Low byte first: 0x34 at pcSave and 0x12 at the next address give 0x1234.
    return static_cast<uint16_t>(PrivateRam(profile_.pcSave) | PrivateRam(profile_.pcSave + 1) << 8);
}

void Chip::SetPc(uint16_t pc)
{
    if (!halted_) {
        pc_ = pc;
        return;
    }
    SetPrivateRam(profile_.pcSave, static_cast<uint8_t>(pc & 0xFF));
    SetPrivateRam(profile_.pcSave + 1, static_cast<uint8_t>(pc >> 8));
}

uint8_t Chip::PrivateRam(uint8_t address) const
{
    return (address >= 0x20 && address < 0x40) ? private_[address - 0x20] : 0;
}

void Chip::SetPrivateRam(uint8_t address, uint8_t value)
{
    if (address >= 0x20 && address < 0x40) private_[address - 0x20] = value;
}

uint8_t Chip::ReadDirect(uint8_t address)
{
    if (address >= 0x80) return ReadSfr(address);
    // The private RAM hides the user's bytes at these addresses. They remain in iram_ and are
    // reached through the indirect accesses while XRAM routing is off.
    if (address >= 0x20 && address < 0x40) return PrivateRam(address);
    return iram_[address];
}

void Chip::WriteDirect(uint8_t address, uint8_t value)
{
    if (address >= 0x80)
        WriteSfr(address, value);
    else if (address >= 0x20 && address < 0x40)
        SetPrivateRam(address, value);
    else
        iram_[address] = value;
}

// While the debug firmware's XRAM bit is set, its indirect accesses move XRAM
// bytes: the high address byte sits in its private RAM.
uint8_t Chip::ReadIndirect(uint8_t address)
{
    // Bit 0 of the control byte turns the routing on. With 0x12 in the high-byte save address, an
    // access to 0x34 reaches XRAM 0x1234.
    if (profile_.xramRoute == XramRoute::DebugFirmware && (PrivateRam(profile_.dsrControl) & 1))
        return Xram(static_cast<uint16_t>(PrivateRam(profile_.xramHighSave) << 8 | address));
    return iram_[address];
}

void Chip::WriteIndirect(uint8_t address, uint8_t value)
{
    if (profile_.xramRoute == XramRoute::DebugFirmware && (PrivateRam(profile_.dsrControl) & 1)) {
        SetXram(static_cast<uint16_t>(PrivateRam(profile_.xramHighSave) << 8 | address), value);
        return;
    }
    iram_[address] = value;
}

unsigned Chip::StoragePage(uint8_t address) const
{
    return (!Paged() || IsGlobalSfr(address)) ? 0 : currentPage_;
}

uint8_t Chip::SfrOnPage(unsigned page, uint8_t address) const
{
    if (address < 0x80) return 0;
    unsigned p = (!Paged() || IsGlobalSfr(address)) ? 0 : (page % kPages);
    return sfr_[p][address & 0x7F];
}

void Chip::SetSfrOnPage(unsigned page, uint8_t address, uint8_t value)
{
    if (address < 0x80) return;
    unsigned p = (!Paged() || IsGlobalSfr(address)) ? 0 : (page % kPages);
    sfr_[p][address & 0x7F] = value;
}

// A negative debugPage means the debug registers answer whatever page is selected.
bool Chip::OnDebugPage() const
{
    if (profile_.debugPage < 0) return true;
    return !Paged() || currentPage_ == static_cast<unsigned>(profile_.debugPage);
}

// The carry runs from the low into the high register, so 0x12FF becomes 0x1300, and 0xFFFF wraps
// to 0.
void Chip::AdvanceXramAddress()
{
    unsigned page = currentPage_;
    uint16_t addr = static_cast<uint16_t>(SfrOnPage(page, profile_.xadrh) << 8 | SfrOnPage(page, profile_.xadrl));
    ++addr;
    SetSfrOnPage(page, profile_.xadrh, static_cast<uint8_t>(addr >> 8));
    SetSfrOnPage(page, profile_.xadrl, static_cast<uint8_t>(addr & 0xFF));
}

// Sets handled to false when plain storage should answer; the returned 0 then has no meaning. A
// read can change state, since reading the XRAM data register moves its address on.
uint8_t Chip::ReadSideEffectSfr(uint8_t address, bool* handled)
{
    *handled = true;
    if (Paged() && address == profile_.pageRegister) return static_cast<uint8_t>(currentPage_);
    if (profile_.xramRoute == XramRoute::SfrRegisters && address == profile_.xdata && OnDebugPage()) {
        uint16_t addr = static_cast<uint16_t>(SfrOnPage(currentPage_, profile_.xadrh) << 8 |
                                              SfrOnPage(currentPage_, profile_.xadrl));
        uint8_t v = Xram(addr);
        AdvanceXramAddress();
        return v;
    }
    if (profile_.lockMirrorPage >= 0 && address == profile_.lockMirrorSfr &&
        currentPage_ == static_cast<unsigned>(profile_.lockMirrorPage)) {
        uint8_t lock = flash_[profile_.readLock];
        return profile_.lockMirrorComplement ? static_cast<uint8_t>(~lock) : lock;
    }
    if (const auto& e = profile_.crcEngine) {
        if (address == e->resultSfr && currentPage_ == e->resultPage) {
            // Bit 0 of the control register picks the result byte: 1 for the high one, 0 for the
            // low one.
            unsigned byte = SfrOnPage(e->controlPage, e->controlSfr) & 0x01;
            return static_cast<uint8_t>(byte ? crcValue_ >> 8 : crcValue_ & 0xFF);
        }
        if (e->polledSfr && address == e->polledSfr && currentPage_ == e->polledPage) {
            uint8_t v = SfrOnPage(currentPage_, address);
            return endlessBusy_ ? static_cast<uint8_t>(v & ~e->doneBit) : v;
        }
    }
    *handled = false;
    return 0;
}

uint8_t Chip::ReadSfr(uint8_t address)
{
    if (address < 0x80) return 0;
    bool handled = false;
    uint8_t v = ReadSideEffectSfr(address, &handled);
    return handled ? v : sfr_[StoragePage(address)][address & 0x7F];
}

// Returns true when the write has been dealt with completely, including any storing; on false
// WriteSfr stores the byte.
bool Chip::WriteSideEffectSfr(uint8_t address, uint8_t value)
{
    if (Paged() && address == profile_.pageRegister) {
        currentPage_ = value;
        return true;
    }
    if (profile_.xramRoute == XramRoute::SfrRegisters && address == profile_.xdata && OnDebugPage()) {
        uint16_t addr = static_cast<uint16_t>(SfrOnPage(currentPage_, profile_.xadrh) << 8 |
                                              SfrOnPage(currentPage_, profile_.xadrl));
        SetXram(addr, value);
        AdvanceXramAddress();
        return true;
    }
    if (const auto& u = profile_.otpCrc; u && address == u->firstSfr && currentPage_ == u->page) {
        std::vector<uint8_t> bytes(256);
        // The written value is a 256-byte page number, so 0x12 covers 0x1200 to 0x12FF. The CRC
        // then replaces it, low byte in the first register and high byte in the second.
        for (unsigned i = 0; i < 256; ++i) bytes[i] = CodeByte(value * 256u + i);
        uint16_t crc = Crc16(bytes.data(), bytes.size());
        SetSfrOnPage(u->page, u->firstSfr, static_cast<uint8_t>(crc & 0xFF));
        SetSfrOnPage(u->page, u->secondSfr, static_cast<uint8_t>(crc >> 8));
        return true;
    }
    if (const auto& e = profile_.crcEngine) {
        if (address == e->controlSfr && currentPage_ == e->controlPage) {
            SetSfrOnPage(currentPage_, address, value);
            if (value & 0x08) {
                // Initialise; an automatic engine whose page register holds a
                // start request runs again from here.
                crcValue_ = 0;
                uint8_t page = SfrOnPage(e->pagePage, e->pageSfr);
                if (e->pageBit7IsStart && (page & 0x80)) StartCrcEngine(page);
            }
            return true;
        }
        if (address == e->pageSfr && currentPage_ == e->pagePage) {
            // Stored before the start, and also without one, because a later initialise command
            // reads this register again to look for the start bit.
            SetSfrOnPage(currentPage_, address, value);
            if (!e->pageBit7IsStart || (value & 0x80)) StartCrcEngine(value);
            return true;
        }
    }
    return false;
}

void Chip::WriteSfr(uint8_t address, uint8_t value)
{
    if (address < 0x80) return;
    // Records the value as written, even where a side effect stores something else. Page accessors
    // bypass this log.
    LogSfrWrite(address, value);
    if (!WriteSideEffectSfr(address, value)) sfr_[StoragePage(address)][address & 0x7F] = value;
}

// A log that is full drops its older half, so it keeps the latest entries.
template <class T>
static void Append(std::vector<T>& log, const T& entry, size_t limit)
{
    // Dropping half at once means the costly shift of the vector happens once per limit / 2
    // appends and not on each one.
    if (log.size() >= limit) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    log.push_back(entry);
}

// Returns false and leaves the frame alone when nothing waits. The stop bit is added as bit 8, so
// 0x41 arrives as 0x141.
bool Chip::TakeSerialInput(uint16_t* frame)
{
    if (serialIn_.empty()) return false;
    *frame = static_cast<uint16_t>(0x100 | serialIn_.front());
    serialIn_.pop_front();
    return true;
}

void Chip::SerialTransmitted(uint8_t value) { Append(serialOut_, value, kWriteLogEntries); }

void Chip::LogSfrWrite(uint8_t address, uint8_t value)
{
    Append(sfrWrites_, SfrWriteRecord{StoragePage(address), address, value}, kWriteLogEntries);
}

void Chip::LogFlashWrite(uint32_t address, uint8_t value)
{
    for (const FlashMark& m : flashMarks_)
        if (address >= m.address && address - m.address < m.length) return;
    Append(unmarkedWrites_, FlashWriteRecord{address, value}, kWriteLogEntries);
}

// The CRC engine runs at once in virtual time: count pages of 256 bytes from
// the page in the page byte, then the done bit is up.
void Chip::StartCrcEngine(uint8_t pageByte)
{
    const CrcEngine& e = *profile_.crcEngine;
    unsigned first = e.pageBit7IsStart ? (pageByte & 0x7F) : pageByte;
    // A count of 0 still covers one page. With bit 7 as start flag, page byte 0x84 and count 2
    // cover 0x400 to 0x5FF.
    unsigned count = std::max<unsigned>(1, SfrOnPage(e.countPage, e.countSfr) & 0x7F);
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < count * 256; ++i) bytes.push_back(CodeByte(first * 256 + i));
    crcValue_ = Crc16(bytes.data(), bytes.size());
    if (e.polledSfr)
        SetSfrOnPage(e.polledPage, e.polledSfr, static_cast<uint8_t>(SfrOnPage(e.polledPage, e.polledSfr) | e.doneBit));
}

uint8_t Chip::Xram(uint16_t address) const
{
    // Addresses past the device's XRAM read 0xFF and ignore writes, though the buffer always spans
    // 64 KiB.
    return address < profile_.xramSize ? xram_[address] : 0xFF;
}

void Chip::SetXram(uint16_t address, uint8_t value)
{
    if (address < profile_.xramSize) xram_[address] = value;
}

uint32_t Chip::LinearCodeAddress(uint32_t address, bool fetch) const
{
    if (!profile_.bankSfr || address < 0x8000 || address > 0xFFFF) return address;
    uint8_t bank = SfrOnPage(0, profile_.bankSfr);
    // Bits 0-1 select the fetch bank and bits 4-5 the constant bank. With 0x31, address 0x9000 is
    // 0x9000 for a fetch but 0x19000 for a constant read. The largest result, 0x1FFFF, still lies
    // inside the flash.
    unsigned selected = fetch ? (bank & 0x03) : ((bank >> 4) & 0x03);
    return selected * 0x8000u + (address - 0x8000u);
}

const uint8_t* Chip::FetchView() const
{
    if (profile_.bankSfr && (SfrOnPage(0, profile_.bankSfr) & 0x03) > 1) return nullptr;
    return flash_.data();
}

void Chip::PokeCode(uint32_t linear, uint8_t value)
{
    if (linear >= kCodeFlashBytes) return;
    flash_[linear] = value;
    MarkNvChanged(linear, 1);
}

// Busy bit 7 (interface busy) and bit 4 (CRC busy) are clear unless a fault
// keeps them up; bit 6 reports a finished full-space erase.
uint8_t Chip::ReadC2Status()
{
    // A full-space erase stays busy for a few status reads before it reports done.
    if (eraseBusyReads_ > 0) {
        // The flash is already erased by now; only the report is delayed. With kFullEraseBusyReads
        // at 3, three reads show busy and the fourth shows done.
        --eraseBusyReads_;
        return endlessBusy_ ? 0x90 : 0x80;
    }
    uint8_t status = eraseDone_ ? 0x40 : 0x00;
    if (endlessBusy_) status |= 0x90;
    return status;
}

uint8_t Chip::ReadC2Data()
{
    switch (c2Address_) {
    case 0x00: return HardwareId();
    case 0x01: return hardwareRevision_;
    // From 0x80 up this is a live SFR read with its side effects; lower addresses are plain C2
    // register storage.
    default: return c2Address_ >= 0x80 ? ReadSfr(c2Address_) : c2Regs_[c2Address_];
    }
}

// The flash key register takes the two keys in order; the erase command byte
// at 0xDF then erases the whole user space.
void Chip::WriteC2Data(uint8_t value)
{
    const auto keys = qlon::settings::FlashKeys();
    if (c2Address_ == 0xB7) {
        // Counts keys in order: 1 after the first, 2 after the second. A wrong value, or a further
        // write after both, returns to 0 and the sequence starts over.
        keyStep_ = (keyStep_ == 0 && value == keys[0]) ? 1 : (keyStep_ == 1 && value == keys[1]) ? 2 : 0;
        return;
    }
    if (c2Address_ == 0xDF && value == 0xAD) {
        // The tests run left to right, so without both keys, or on an OTP part, the erase is never
        // attempted. A refused command also clears an earlier done report.
        eraseDone_ = keyStep_ == 2 && !profile_.otp && EraseUserSpace() == FlashResult::Ok;
        if (eraseDone_) eraseBusyReads_ = kFullEraseBusyReads;
        // Used up whatever the outcome, so each erase command needs both keys again.
        keyStep_ = 0;
        return;
    }
    if (c2Address_ >= 0x80)
        WriteSfr(c2Address_, value);
    else
        c2Regs_[c2Address_] = value;
}

std::vector<uint32_t> Chip::ActiveBreakpoints() const
{
    std::vector<uint32_t> active;
    if (jtagBreakpoints_) {
        // Keeps only the device's address bits: 17 bits give a mask of 0x1FFFF.
        uint32_t mask = (1u << profile_.codeAddrBits) - 1;
        for (unsigned slot = 0; slot < 8; ++slot)
            if (jtagBpEnable_ & (1u << slot)) active.push_back(jtagBp_[slot] & mask);
        return active;
    }
    if (profile_.bpLow[0] == 0) return active;
    unsigned page = profile_.debugPage < 0 ? 0 : static_cast<unsigned>(profile_.debugPage);
    uint8_t enable = profile_.bpEnableSfr >= 0 ? SfrOnPage(page, static_cast<uint8_t>(profile_.bpEnableSfr)) : 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
        uint8_t lo = SfrOnPage(page, profile_.bpLow[slot]);
        uint8_t hi = SfrOnPage(page, static_cast<uint8_t>(profile_.bpLow[slot] + 1));
        if (profile_.bpEnableSfr < 0) {
            // Without an enable register, bit 7 of the high byte is the enable and 15 address bits
            // remain: 0x92 and 0x34 mean 0x1234.
            if (hi & 0x80) active.push_back(static_cast<uint32_t>((hi & 0x7F) << 8 | lo));
        } else if (enable & (1u << slot)) {
            // The upper nibble flags a breakpoint in code bank 2 or 3 (address bit 16).
            uint32_t bank2 = (profile_.bankSfr && (enable & (0x10u << slot))) ? 0x10000u : 0;
            // With banking, an enable value of 0x22 turns on slot 1 and sets its address bit 16,
            // so 0x9234 in its registers means linear 0x19234.
            active.push_back(bank2 | static_cast<uint32_t>(hi << 8 | lo));
        }
    }
    return active;
}

bool Chip::MatchesBreakpoint(const std::vector<uint32_t>& breakpoints, uint16_t pc) const
{
    // Comparing linear addresses keeps banks apart: PC 0x9234 hits a breakpoint at 0x19234 only
    // while fetch bank 3 is selected.
    uint32_t linear = LinearCodeAddress(pc, true);
    for (uint32_t bp : breakpoints)
        if (bp == linear || (!profile_.bankSfr && bp == pc)) return true;
    return false;
}

}  // namespace qlonsim
