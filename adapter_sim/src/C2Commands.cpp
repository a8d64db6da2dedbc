// The C2 command set: run control, memory and SFR access through the debug
// firmware, code flash, CRCs, the C2 interface registers and streaming.
#include "Adapter.h"

namespace qlonsim {
namespace {

constexpr uint8_t kOk = 0x0D, kNotHalted = 0x01, kFailed = 0x02;

// Addresses arrive low byte first, the reverse of the bootloader's order: f[1] = 0x34 and f[2] =
// 0x12 give 0x1234.
uint16_t Address16(const std::vector<uint8_t>& f) { return static_cast<uint16_t>(f[1] | f[2] << 8); }

// Writes through the debug firmware need it running, that is a halted core.
bool RequireHalted(SimAdapter& a)
{
    // On false the negative answer has already been sent, so a caller must return without
    // answering again.
    if (a.chip().Halted()) return true;
    a.Ack(kNotHalted);
    return false;
}

void Reset(SimAdapter& a, const std::vector<uint8_t>&)
{
    // Chip::Reset ends in the halted state, so commands that need a halted core work directly
    // after it.
    a.chip().Reset();
    a.Ack(kOk);
}

void Disconnect(SimAdapter& a, const std::vector<uint8_t>&) { a.Ack(kOk); }

void HardwareId(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.Reply({a.chip().HardwareId(), a.chip().HardwareRevision()});
}

void DebugFirmwareInfo(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.Reply({a.chip().DsrRevision(), a.chip().Derivative()});
}

void Go(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.chip().Go();
    a.Ack(kOk);
}

void Halt(SimAdapter& a, const std::vector<uint8_t>&)
{
    a.chip().Halt();
    a.Ack(kOk);
}

void Step(SimAdapter& a, const std::vector<uint8_t>&)
{
    // A step starts from the registers saved by a halt, so a running core is turned away.
    if (!RequireHalted(a)) return;
    a.chip().Step();
    a.Ack(kOk);
}

void PollHalt(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.chip().Halted() ? uint8_t{1} : uint8_t{0}}); }

void ReadDirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    // The cast wraps the address at 8 bits: four bytes from 0xFE come from 0xFE, 0xFF, 0x00 and
    // 0x01. From 0x80 up these are SFR reads with the side effects Chip gives them.
    for (unsigned i = 0; i < f[2]; ++i) out.push_back(a.chip().ReadDirect(static_cast<uint8_t>(f[1] + i)));
    a.Reply(out);
}

void WriteDirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    if (!RequireHalted(a)) return;
    // Data follow the command, address and count bytes, hence f[3 + i]. The table row gives the
    // matching frame length, 3 plus f[2].
    for (unsigned i = 0; i < f[2]; ++i) a.chip().WriteDirect(static_cast<uint8_t>(f[1] + i), f[3 + i]);
    a.Ack(kOk);
}

void ReadIndirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < f[2]; ++i) out.push_back(a.chip().ReadIndirect(static_cast<uint8_t>(f[1] + i)));
    a.Reply(out);
}

void WriteIndirect(SimAdapter& a, const std::vector<uint8_t>& f)
{
    if (!RequireHalted(a)) return;
    // The same frame layout as WriteDirect, but Chip may route these bytes to XRAM while the debug
    // firmware's XRAM bit is set.
    for (unsigned i = 0; i < f[2]; ++i) a.chip().WriteIndirect(static_cast<uint8_t>(f[1] + i), f[3 + i]);
    a.Ack(kOk);
}

// Every byte from the same direct address: the chip's XRAM data register
// advances the XRAM address itself.
void ReadExternalViaSfr(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < f[3]; ++i) out.push_back(a.chip().ReadDirect(f[1]));
    a.Reply(out);
}

void WriteExternalViaSfr(SimAdapter& a, const std::vector<uint8_t>& f)
{
    if (!RequireHalted(a)) return;
    // Here the count sits in f[3] and the data begin at f[4]. The address f[1] stays fixed while
    // the chip moves on to the next XRAM byte.
    for (unsigned i = 0; i < f[3]; ++i) a.chip().WriteDirect(f[1], f[4 + i]);
    a.Ack(kOk);
}

void ReadCode(SimAdapter& a, const std::vector<uint8_t>& f)
{
    Chip& chip = a.chip();
    // The scratch selection is sampled once, so the whole block comes from one memory.
    bool scratch = chip.ScratchSelected(), locked = false;
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < f[3]; ++i) {
        // Scratch addresses are used as they are. Code addresses go through the data-access bank
        // (fetch is false): with bank 3 selected, 0x8000 becomes linear 0x18000.
        uint32_t address = scratch ? Address16(f) + i : chip.LinearCodeAddress(Address16(f) + i, false);
        out.push_back(chip.ReadFlash(address, scratch, &locked));
    }
    // One byte carrying the lock result travels with the data, so a request for 16 bytes is
    // answered with 17, as the {1, 3} in the table says.
    a.ReplyWithErrorByte(out, locked);
}

// Erase and programming that the chip's flash rules keep out now.
bool RefuseFlashChange(SimAdapter& a)
{
    // The sense is the opposite of RequireHalted: true means refused, with the failure already
    // acknowledged.
    if (a.chip().C2FlashWritesAllowed()) return false;
    a.Ack(kFailed);
    return true;
}

void Program(SimAdapter& a, const std::vector<uint8_t>& f)
{
    Chip& chip = a.chip();
    if (RefuseFlashChange(a)) return;
    bool scratch = chip.ScratchSelected();
    FlashResult result = FlashResult::Ok;
    // Programming stops at the first byte that fails. Bytes before it stay programmed, and the
    // failing result becomes the answer. A count of zero writes nothing and reports Ok.
    for (unsigned i = 0; i < f[3] && result == FlashResult::Ok; ++i) {
        uint32_t address = scratch ? Address16(f) + i : chip.LinearCodeAddress(Address16(f) + i, false);
        result = chip.ProgramFlash(address, f[4 + i], scratch);
    }
    a.AckFlash(result);
}

void WriteCode(SimAdapter& a, const std::vector<uint8_t>& f)
{
    if (!RequireHalted(a)) return;
    // A one-time-programmable part takes code only through its OTP command.
    if (a.chip().Profile().otp) {
        a.Ack(kFailed);
        return;
    }
    Program(a, f);
}

void WriteOtp(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // Unlike WriteCode, this path goes on to Program for one-time-programmable parts too.
    if (!RequireHalted(a)) return;
    Program(a, f);
}

void ErasePage(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The short circuit matters: both helpers acknowledge on refusal, so running the second after
    // the first had refused would send two answers.
    if (!RequireHalted(a) || RefuseFlashChange(a)) return;
    // The delay applies to the next answer, so it must be set before AckFlash sends one.
    a.DelayNextAnswer(a.EraseDelay());
    a.AckFlash(a.chip().ErasePageNumber(f[1], a.chip().ScratchSelected()));
}

void EraseDevice(SimAdapter& a, const std::vector<uint8_t>&)
{
    // No halted core is demanded here, unlike the page erase; the flash rules alone can refuse.
    if (RefuseFlashChange(a)) return;
    a.DelayNextAnswer(a.EraseDelay());
    a.AckFlash(a.chip().EraseUserSpace());
}

void Crc16(SimAdapter& a, const std::vector<uint8_t>& f)
{
    uint16_t crc = a.chip().PageCrc16(f[1]);
    // Results go out high byte first although addresses come in low byte first. Crc32 keeps the
    // same order over four bytes.
    a.Reply({static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)});
}

void Crc32(SimAdapter& a, const std::vector<uint8_t>& f)
{
    uint32_t crc = a.chip().PageCrc32(f[1]);
    a.Reply({static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
             static_cast<uint8_t>(crc)});
}

void MakeOtp(SimAdapter& a, const std::vector<uint8_t>&) { a.Ack(kOk); }

// Raw C2 SFR access: no debug firmware in between. Addresses below 0x80 are
// the C2 interface's own registers.
void ReadSfr(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    // The address does not advance: a count of 3 at 0xE0 reads that SFR three times. This suits
    // registers whose value changes with each access, such as the XRAM data register.
    for (unsigned i = 0; i < f[2]; ++i)
        out.push_back(f[1] >= 0x80 ? a.chip().ReadSfr(f[1]) : a.chip().C2Register(f[1]));
    a.Reply(out);
}

void WriteSfr(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // All data bytes go to the one address in f[1], in frame order. RequireHalted is not called,
    // since the debug firmware takes no part in this access.
    for (unsigned i = 0; i < f[2]; ++i) {
        if (f[1] >= 0x80)
            a.chip().WriteSfr(f[1], f[3 + i]);
        else
            a.chip().SetC2Register(f[1], f[3 + i]);
    }
    a.Ack(kOk);
}

void WriteAddressRegister(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The address stays latched in the chip and decides what later data register reads and writes
    // reach, so it has to be sent first.
    a.chip().WriteC2Address(f[1]);
    a.Ack(kOk);
}

// What comes back is the interface status, not the address written earlier. After a full erase
// each such read also counts down the busy period.
void ReadAddressRegister(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.chip().ReadC2Status()}); }

void WriteDataRegister(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // The effect depends on the latched address: a plain register write, a step of the flash key
    // sequence or the full erase.
    a.chip().WriteC2Data(f[1]);
    a.Ack(kOk);
}

void ReadDataRegister(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.chip().ReadC2Data()}); }

void ReadExternalEmif(SimAdapter& a, const std::vector<uint8_t>& f)
{
    std::vector<uint8_t> out;
    // The address wraps at 16 bits, so 0xFFFF is followed by 0x0000. Addresses beyond the chip's
    // XRAM read as 0xFF.
    for (unsigned i = 0; i < f[3]; ++i) out.push_back(a.chip().Xram(static_cast<uint16_t>(Address16(f) + i)));
    a.Reply(out);
}

void WriteExternalEmif(SimAdapter& a, const std::vector<uint8_t>& f)
{
    if (!RequireHalted(a)) return;
    // Bytes aimed past the end of the chip's XRAM are dropped by SetXram, and the command is still
    // acknowledged.
    for (unsigned i = 0; i < f[3]; ++i) a.chip().SetXram(static_cast<uint16_t>(Address16(f) + i), f[4 + i]);
    a.Ack(kOk);
}

void StartStreaming(SimAdapter& a, const std::vector<uint8_t>&)
{
    // The acknowledgement is handed over before streaming begins, so that it comes ahead of any
    // streamed data.
    a.Ack(kOk);
    a.StartStreaming();
}

constexpr Responder kC2 = Responder::C2Target;
constexpr ByteCount kNone{0};

}  // namespace

// In a two-number byte count the second number is the index of the frame byte whose value is added
// to the first. A write code frame with {4, 3} and f[3] = 16 is thus 20 bytes long, and a {0, 2}
// answer has f[2] bytes. The handlers index their frames by these layouts, so a row and its
// handler must change together.
const std::vector<CommandRow>& C2Commands()
{
    // frame: bytes of the command; answer: data bytes when it does not acknowledge.
    static const std::vector<CommandRow> rows = {
        {0x20, "reset target", {1}, true, kNone, kC2, Reset},
        {0x21, "disconnect", {1}, true, kNone, kC2, Disconnect},
        {0x22, "hardware id", {1}, false, {2}, kC2, HardwareId},
        {0x23, "debug firmware info", {1}, false, {2}, kC2, DebugFirmwareInfo},
        {0x24, "go", {1}, true, kNone, kC2, Go},
        {0x25, "halt", {1}, true, kNone, kC2, Halt},
        {0x26, "step", {1}, true, kNone, kC2, Step},
        {0x27, "poll halt", {1}, false, {1}, kC2, PollHalt},
        {0x28, "read direct", {3}, false, {0, 2}, kC2, ReadDirect},
        {0x29, "write direct", {3, 2}, true, kNone, kC2, WriteDirect},
        {0x2A, "read indirect", {3}, false, {0, 2}, kC2, ReadIndirect},
        {0x2B, "write indirect", {3, 2}, true, kNone, kC2, WriteIndirect},
        {0x2C, "read external via SFRs", {4}, false, {0, 3}, kC2, ReadExternalViaSfr},
        {0x2D, "write external via SFRs", {4, 3}, true, kNone, kC2, WriteExternalViaSfr},
        {0x2E, "read code", {4}, false, {1, 3}, kC2, ReadCode},
        {0x2F, "write code", {4, 3}, true, kNone, kC2, WriteCode},
        {0x30, "erase page", {2}, true, kNone, kC2, ErasePage},
        {0x31, "page CRC-16", {2}, false, {2}, kC2, Crc16},
        {0x32, "read code for verification", {4}, false, {1, 3}, kC2, ReadCode},
        {0x33, "write OTP code", {4, 3}, true, kNone, kC2, WriteOtp},
        {0x36, "read SFR", {3}, false, {0, 2}, kC2, ReadSfr},
        {0x37, "write SFR", {3, 2}, true, kNone, kC2, WriteSfr},
        {0x38, "write address register", {2}, true, kNone, kC2, WriteAddressRegister},
        {0x39, "read address register", {1}, false, {1}, kC2, ReadAddressRegister},
        {0x3A, "write data register", {2}, true, kNone, kC2, WriteDataRegister},
        {0x3B, "read data register", {1}, false, {1}, kC2, ReadDataRegister},
        {0x3C, "erase device", {1}, true, kNone, kC2, EraseDevice},
        {0x3D, "make OTP", {1}, true, kNone, kC2, MakeOtp},
        {0x3E, "read external via EMIF", {4}, false, {0, 3}, kC2, ReadExternalEmif},
        {0x3F, "write external via EMIF", {4, 3}, true, kNone, kC2, WriteExternalEmif},
        {0x41, "page CRC-32", {2}, false, {4}, kC2, Crc32},
        {0x44, "start streaming", {3}, true, kNone, kC2, StartStreaming},
    };
    return rows;
}

}  // namespace qlonsim
