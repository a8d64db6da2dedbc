// The JTAG command set: the debug firmware's memory access, run states, the
// debug logic's indirect registers, flash through the flash address and
// control registers, identification and raw scans.
#include <algorithm>

#include "Adapter.h"
#include "qlon/Settings.h"

namespace qlonsim {
namespace {

// Status bytes handed to Ack: kOk answers a command that was carried out, kFailed one that was
// refused.
constexpr uint8_t kOk = 0x0D, kFailed = 0x02;
constexpr uint8_t kLargestScanChunk = 8;
constexpr uint8_t kXsfrInstruction = 0xC1;

// Flash control bits: read, erase-poll, write, erase, area select.
constexpr uint8_t kCtlWrite = 0x10, kCtlErase = 0x20, kCtlScratch = 0x80;

// Reads the control register's current value, so the host has to write indirect register 0x82
// before the flash access it is meant for.
bool Scratch(SimAdapter& a) { return (a.jtag().flashControl & kCtlScratch) != 0; }

// With the bracket rule on, flash changes only while the host holds the core
// in its flash-access state 4.
bool RefuseFlashChange(SimAdapter& a)
{
    // True means the failure answer has already been sent, so the caller must return without
    // sending another.
    if (!a.chip().FlashBracketRequired() || a.jtag().runState == 4) return false;
    a.Ack(kFailed);
    return true;
}

void ReadDirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    // The cast wraps the address within one byte: start 0xFE with count 4 reads FE, FF, 00, 01.
    for (unsigned i = 0; i < f[3]; ++i) out.push_back(a.chip().ReadDirect(static_cast<uint8_t>(f[2] + i)));
    a.Reply(out);
}

void WriteDirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    a.chip().WriteDirect(f[2], f[3]);
    a.Ack(kOk);
}

void Reset(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.chip().Reset();
    // State 2 is neither 0 nor 1, so leaving the debug firmware right after a reset neither runs
    // nor steps the core; the host has to set a run state first.
    a.jtag().runState = 2;
    a.Ack(kOk);
}

void ReadRam(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < f[3]; ++i) out.push_back(a.chip().ReadIndirect(static_cast<uint8_t>(f[2] + i)));
    a.Reply(out);
}

void WriteRam(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // This frame has no parameter length: the start address is in f[1], the count in f[2] and the
    // data begins at f[3]. Addresses wrap at 0xFF as in ReadRam.
    for (unsigned i = 0; i < f[2]; ++i) a.chip().WriteIndirect(static_cast<uint8_t>(f[1] + i), f[3 + i]);
    a.Ack(kOk);
}

void PageCrc(SimAdapter& a, const std::vector<uint8_t>& f)
{
    uint16_t crc = a.chip().PageCrc16(f[2]);
    // High byte first, unlike the identification and register answers: a CRC of 0x1234 goes out as
    // 12 34.
    a.Reply({static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)});
}

// Leaving the debug firmware runs the core in run state 0, and steps one
// instruction in the halt state.
void ExitDebugFirmware(SimAdapter& a, const std::vector<uint8_t>&)
{
    Chip& chip = a.chip();
    // A chip that is already running is left alone, and any run state other than 0 and 1 is
    // acknowledged without effect.
    if (chip.Halted()) {
        if (a.jtag().runState == 0)
            chip.Go();
        else if (a.jtag().runState == 1)
            chip.Step();
    }
    a.Ack(kOk);
}

void Identification(SimAdapter& a, const std::vector<uint8_t>&)
{
    uint16_t maker = qlon::settings::JtagManufacturer();
    uint16_t part = a.chip().HardwareId();
    // Both 16-bit ids go low byte first, then one byte each for the hardware revision and the
    // firmware version, which makes the 6 bytes promised in the command table.
    a.Reply({static_cast<uint8_t>(maker & 0xFF), static_cast<uint8_t>(maker >> 8), static_cast<uint8_t>(part & 0xFF),
             static_cast<uint8_t>(part >> 8), a.chip().HardwareRevision(), a.flash().firmwareVersion});
}

void SetRunState(SimAdapter& a, const std::vector<uint8_t>& f)
{
    a.jtag().runState = f[2];
    a.jtag().clockBits = f[3];
    // Halting takes effect at once. State 0 is only recorded here; the core starts when
    // ExitDebugFirmware finds it.
    if (f[2] == 1) a.chip().Halt();
    a.Ack(kOk);
}

// Shifting a 32-bit value by 32 is undefined, so widths from 32 up get all ones directly. Width 8
// gives 0x100 - 1 = 0xFF, and width 0 gives 0.
uint32_t WidthMask(unsigned width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

uint32_t IndirectRegister(SimAdapter& a, uint8_t reg)
{
    JtagState& j = a.jtag();
    Chip& chip = a.chip();
    switch (reg) {
    // The derivative sits from bit 10 and the revision from bit 2: derivative 3 with revision 5
    // reads 0xC00 | 0x14 = 0xC14. A write to this register goes to dsrPort and does not change
    // what is read here.
    case 0x80: return static_cast<uint32_t>(chip.Derivative()) << 10 | static_cast<uint32_t>(chip.DsrRevision()) << 2;
    case 0x82: return j.flashControl;
    case 0x84: return j.flashAddress;
    case 0x85: return j.flashScale;
    case 0x86: return chip.JtagBreakpointEnable();
    case 0xC2: return j.cacheAddress;
    case 0xC3: return 0xFFFF;  // the write cache holds erased bytes
    // Registers 0x90 to 0x97 are breakpoint slots 0 to 7; an unknown register reads as 0.
    default: return (reg >= 0x90 && reg <= 0x97) ? chip.JtagBreakpoint(reg - 0x90u) : 0;
    }
}

// The value comes back left-aligned in 24 bits, low byte first.
void ReadIndirectRegister(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The cap keeps the shift below from going under zero. An 8-bit value 0xA5 is shifted by 16
    // and answered as 00 00 A5.
    unsigned width = f[3] > 24 ? 24 : f[3];
    uint32_t v = (IndirectRegister(a, f[2]) & WidthMask(width)) << (24 - width);
    a.Reply({static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)});
}

void WriteIndirectRegister(SimAdapter& a, const std::vector<uint8_t>& f)
{
    JtagState& j = a.jtag();
    // Written values arrive right-aligned, low byte first, and are cut to f[3] bits: bytes 34 12
    // 00 with width 8 store 0x34.
    uint32_t v = (static_cast<uint32_t>(f[4]) | f[5] << 8 | f[6] << 16) & WidthMask(f[3]);
    uint8_t reg = f[2];
    switch (reg) {
    case 0x80: j.dsrPort = v; break;
    case 0x82: j.flashControl = static_cast<uint8_t>(v); break;
    case 0x84: j.flashAddress = v; break;
    case 0x85: j.flashScale = static_cast<uint8_t>(v); break;
    case 0x86: a.chip().SetJtagBreakpointEnable(static_cast<uint16_t>(v)); break;
    case 0xC2: j.cacheAddress = static_cast<uint8_t>(v); break;
    // Writes to unknown registers are dropped but still acknowledged.
    default:
        if (reg >= 0x90 && reg <= 0x97) a.chip().SetJtagBreakpoint(reg - 0x90u, v);
        break;
    }
    a.Ack(kOk);
}

// Every read advances the shared flash address, so single and block reads can be mixed and
// continue where the last access ended.
uint8_t NextFlashByte(SimAdapter& a, bool* locked)
{
    uint32_t address = a.jtag().flashAddress++;
    return a.chip().ReadFlash(address, Scratch(a), locked);
}

void ReadFlashByte(SimAdapter& a, const std::vector<uint8_t>&)
{
    // The flash answers after an erase has finished.
    if (a.jtag().eraseAnswersDelayed) {
        // Only the first single-byte read after an erase is held back; clearing the value lets the
        // following ones answer at once. The delay must be requested before Reply, because it
        // applies to the next answer.
        a.DelayNextAnswer(a.jtag().eraseAnswersDelayed);
        a.jtag().eraseAnswersDelayed = 0;
    }
    bool locked = false;
    a.Reply({NextFlashByte(a, &locked)});
}

// In erase mode the confirm byte erases the page at the flash address; at the
// read-lock byte's own address it erases all user flash.
FlashResult Erase(SimAdapter& a)
{
    Chip& chip = a.chip();
    uint32_t address = a.jtag().flashAddress;
    // The area bit wins over the address: for the scratch area address 0 is passed whatever the
    // flash address register holds, and the read-lock comparison is not reached.
    if (Scratch(a)) return chip.ErasePageAt(0, true);
    if (address == chip.Profile().readLock) return chip.EraseUserSpace();
    return chip.ErasePageAt(address, false);
}

void WriteFlashByte(SimAdapter& a, const std::vector<uint8_t>& f)
{
    JtagState& j = a.jtag();
    if (RefuseFlashChange(a)) return;
    // Erase is tested before write, so with both bits set the data byte counts as the confirm byte
    // and nothing is programmed.
    if (j.flashControl & kCtlErase) {
        if (f[2] != qlon::settings::EraseConfirm()) {
            a.Ack(kFailed);
            return;
        }
        // The erase itself is acknowledged without this wait, which is kept for the next
        // ReadFlashByte. It is recorded whatever result Erase gives.
        j.eraseAnswersDelayed = a.EraseDelay();
        a.AckFlash(Erase(a));
        return;
    }
    if (!(j.flashControl & kCtlWrite)) {
        a.Ack(kFailed);
        return;
    }
    // The address moves on even when programming fails, so a host that retries the byte must write
    // register 0x84 again.
    a.AckFlash(a.chip().ProgramFlash(j.flashAddress++, f[2], Scratch(a)));
}

void DebugFirmwareVersion(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.chip().DsrRevision()}); }

void ReadFlashBlock(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The count is 16 bits, low byte first: 00 02 asks for 512 bytes.
    size_t n = static_cast<size_t>(f[2] | f[3] << 8);
    std::vector<uint8_t> out;
    bool locked = false;
    for (size_t i = 0; i < n; ++i) out.push_back(NextFlashByte(a, &locked));
    a.Reply(out);
}

void WriteFlashBlock(SimAdapter& a, const std::vector<uint8_t>& f)
{
    JtagState& j = a.jtag();
    if (RefuseFlashChange(a)) return;
    // A block can only be programmed; the erase bit is not looked at here.
    if (!(j.flashControl & kCtlWrite)) {
        a.Ack(kFailed);
        return;
    }
    size_t n = static_cast<size_t>(f[2] | f[3] << 8);
    FlashResult result = FlashResult::Ok;
    // The first failing byte ends the loop and its result becomes the answer. The flash address
    // then stands one past that byte, and the bytes before it stay programmed.
    for (size_t i = 0; i < n && result == FlashResult::Ok; ++i)
        result = a.chip().ProgramFlash(j.flashAddress++, f[4 + i], Scratch(a));
    a.AckFlash(result);
}

void OutReady(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.chip().Halted() ? uint8_t{1} : uint8_t{0}}); }

void IrSetup(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.jtag().scan = JtagState::Scan::Ir;
    a.Reply({0});
}

// The bit count stays in force for later DR scans, where XsfrScan uses it to find the register
// within the scanned bits.
void DrSetup(SimAdapter& a, const std::vector<uint8_t>& f)
{
    a.jtag().scan = JtagState::Scan::Dr;
    a.jtag().drBits = f[2];
    a.Reply({kLargestScanChunk});
}

// The debug logic's direct SFR access: a 19-bit register of data, address and
// command (4 read, 6 write strobe) that captures busy in bit 0 and the data
// read in bits 1-8.
void XsfrScan(SimAdapter& a, const std::vector<uint8_t>& in)
{
    JtagState& j = a.jtag();
    uint32_t raw = 0;
    for (size_t i = 0; i < in.size() && i < 4; ++i) raw |= static_cast<uint32_t>(in[i]) << (8 * i);
    // Bits beyond 19 come first and are shifted out: a 21-bit scan drops its lowest 2. A value of
    // 0x4A800 then means command 4, address 0xA8, data 0, which reads SFR 0xA8.
    uint32_t v = raw >> (j.drBits > 19 ? j.drBits - 19 : 0);
    uint8_t data = static_cast<uint8_t>(v & 0xFF), address = static_cast<uint8_t>(v >> 8), command = (v >> 16) & 7;
    if (command == 4) j.xsfrData = a.chip().ReadSfr(address);
    if (command == 6) a.chip().WriteSfr(address, data);
    // The result is seen by the next DR scan, not this one. Data 0x5A is captured as 0xB4, or 0xB5
    // when busy; after a write the last data read is still reported.
    j.drCapture = (a.chip().EndlessBusy() ? 1u : 0u) | static_cast<uint32_t>(j.xsfrData) << 1;
}

void ScanData(SimAdapter& a, const std::vector<uint8_t>& f)
{
    JtagState& j = a.jtag();
    std::vector<uint8_t> in(f.begin() + 2, f.begin() + 2 + f[1]);
    std::vector<uint8_t> out(in.size(), 0);
    if (j.scan == JtagState::Scan::Ir) {
        if (!in.empty()) j.instruction = in[0];
        if (!out.empty()) out[0] = 0x01;  // the IR capture value of every JTAG device
    } else if (j.scan == JtagState::Scan::Dr) {
        // The old capture is copied out before XsfrScan replaces it, so the host needs a second
        // scan to fetch what the first one read.
        for (size_t i = 0; i < out.size() && i < 4; ++i) out[i] = static_cast<uint8_t>(j.drCapture >> (8 * i));
        if (j.instruction == kXsfrInstruction) XsfrScan(a, in);
    }
    a.Reply(out);
}

void ChainPosition(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The count is clamped to the bytes present: a length byte of 5 with 3 bytes following stores
    // 3.
    a.jtag().chain.assign(f.begin() + 2, f.begin() + 2 + std::min<size_t>(f[1], f.size() - 2));
    a.Ack(kOk);
}

constexpr Responder kJtag = Responder::JtagTarget;
// Rows with this reply size have handlers that answer with a status byte through Ack or AckFlash
// instead of Reply.
constexpr ByteCount kNone{0};
constexpr ByteCount kLengthByte{2, 1};  // command, length n, n parameter bytes

}  // namespace

// A ByteCount is a fixed size, then the index of a frame byte to add, with true for a 16-bit
// count. A flash block write is {4, 2, true}: count bytes 00 02 make a frame of 4 + 512 = 516
// bytes. A new handler must agree with its row on both sizes.
const std::vector<CommandRow>& JtagCommands()
{
    static const std::vector<CommandRow> rows = {
        {2, "read direct", kLengthByte, false, {0, 3}, kJtag, ReadDirect},
        {3, "write direct", kLengthByte, true, kNone, kJtag, WriteDirect},
        {4, "reset", {1}, true, kNone, kJtag, Reset},
        {6, "read RAM", kLengthByte, false, {0, 3}, kJtag, ReadRam},
        {7, "write RAM", {3, 2}, true, kNone, kJtag, WriteRam},
        {8, "page CRC", {3}, false, {2}, kJtag, PageCrc},
        {9, "exit debug firmware", kLengthByte, true, kNone, kJtag, ExitDebugFirmware},
        {10, "identification", kLengthByte, false, {6}, kJtag, Identification},
        {11, "set run state", kLengthByte, true, kNone, kJtag, SetRunState},
        {12, "read indirect register", kLengthByte, false, {3}, kJtag, ReadIndirectRegister},
        {13, "write indirect register", kLengthByte, true, kNone, kJtag, WriteIndirectRegister},
        {14, "read flash byte", kLengthByte, false, {1}, kJtag, ReadFlashByte},
        {15, "write flash byte", kLengthByte, true, kNone, kJtag, WriteFlashByte},
        {16, "debug firmware version", kLengthByte, false, {1}, kJtag, DebugFirmwareVersion},
        {17, "read flash block", kLengthByte, false, {0, 2, true}, kJtag, ReadFlashBlock},
        {18, "write flash block", {4, 2, true}, true, kNone, kJtag, WriteFlashBlock},
        {19, "debug firmware out-ready", kLengthByte, false, {1}, kJtag, OutReady},
        {20, "IR scan setup", kLengthByte, false, {1}, kJtag, IrSetup},
        {21, "DR scan setup", kLengthByte, false, {1}, kJtag, DrSetup},
        {22, "scan data", kLengthByte, false, {0, 1}, kJtag, ScanData},
        {26, "chain position", kLengthByte, true, kNone, kJtag, ChainPosition},
    };
    return rows;
}

}  // namespace qlonsim
