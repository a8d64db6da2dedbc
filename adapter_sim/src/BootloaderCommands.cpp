// The adapter bootloader: 3-byte frames that select, erase, write and check
// the adapter's own 512-byte firmware pages and start the firmware.
#include "Adapter.h"
#include "Crc.h"
#include "qlon/Settings.h"

namespace qlonsim {
namespace {

constexpr uint8_t kAccepted = 0x00, kRefused = 0x01;

uint8_t* PageBytes(SimAdapter& a)
{
    // The page number is multiplied up to a byte offset: with 512-byte pages, page 3 begins at
    // byte 1536.
    return a.flash().bytes.data() + a.bootloader().page * AdapterFlash::kPageSize;
}

void Version(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.flash().bootloaderVersion}); }

void SetPage(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // A refused number leaves an earlier selection in force, because neither page nor pageSet is
    // touched.
    if (f[1] >= AdapterFlash::kPages) {
        a.Reply({kRefused});
        return;
    }
    a.bootloader().page = f[1];
    a.bootloader().pageSet = true;
    a.Reply({kAccepted});
}

void ErasePage(SimAdapter& a, const std::vector<uint8_t>&)
{
    // Without this check an erase would hit whatever page number the state happens to hold.
    if (!a.bootloader().pageSet) {
        a.Reply({kRefused});
        return;
    }
    std::fill(PageBytes(a), PageBytes(a) + AdapterFlash::kPageSize, 0xFF);
    a.bootloader().erasedSinceReset = true;
    // One erased page is enough to spoil the image, so the validity mark falls here, as it does in
    // ReceivePageData.
    a.flash().firmwareValid = false;
    a.Reply({kAccepted});
}

void WritePage(SimAdapter& a, const std::vector<uint8_t>& f)
{
    // Bytes 0x02 0x00 give 512, a full page and the largest count accepted.
    size_t count = static_cast<size_t>(f[1] << 8 | f[2]);  // high byte first
    if (!a.bootloader().pageSet || count == 0 || count > AdapterFlash::kPageSize) {
        a.Reply({kRefused});
        return;
    }
    // This command just announces the length. The data come afterwards and ReceivePageData answers
    // them, so one page write produces two replies.
    a.bootloader().pendingData = count;
    a.Reply({kAccepted});
}

void PageChecksum(SimAdapter& a, const std::vector<uint8_t>&)
{
    uint16_t cs = BootloaderPageChecksum(PageBytes(a), AdapterFlash::kPageSize);
    a.Reply({static_cast<uint8_t>(cs >> 8), static_cast<uint8_t>(cs & 0xFF)});
}

void ReadByte(SimAdapter& a, const std::vector<uint8_t>& f)
{
    size_t address = static_cast<size_t>(f[1] << 8 | f[2]);
    // An address past the end of the image is answered with 0xFF, the value of erased flash,
    // instead of a refusal.
    a.Reply({address < a.flash().bytes.size() ? a.flash().bytes[address] : uint8_t{0xFF}});
}

void Go(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.StartFirmware()}); }

void UpdateFlag(SimAdapter& a, const std::vector<uint8_t>&) { a.Reply({a.flash().bootloaderUpdate ? uint8_t{1} : uint8_t{0}}); }

constexpr ByteCount kThree{3};
constexpr ByteCount kOne{1};

}  // namespace

// Page data arrive scrambled; the bootloader stores them plain, and like any
// flash, programming only clears bits.
void ReceivePageData(SimAdapter& a, const std::vector<uint8_t>& data)
{
    const uint8_t scrambler = qlon::settings::PageScrambler();
    uint8_t* page = PageBytes(a);
    // The AND means a page has to be erased first: 0x5A written over 0xFF gives 0x5A, but 0x0F
    // written over that 0x5A leaves 0x0A.
    for (size_t i = 0; i < data.size(); ++i) page[i] &= static_cast<uint8_t>(data[i] ^ scrambler);
    a.bootloader().pendingData = 0;
    a.bootloader().writtenSinceReset = true;
    a.flash().firmwareValid = false;
    a.Reply({kAccepted});
}

const std::vector<CommandRow>& BootloaderCommands()
{
    // The acknowledge column is false throughout because these handlers send their status as an
    // ordinary data byte through Reply.
    static const std::vector<CommandRow> rows = {
        {0x00, "version", kThree, false, kOne, Responder::Adapter, Version},
        {0x01, "set page", kThree, false, kOne, Responder::Adapter, SetPage},
        {0x02, "erase page", kThree, false, kOne, Responder::Adapter, ErasePage},
        {0x03, "write page", kThree, false, kOne, Responder::Adapter, WritePage},
        {0x04, "page checksum", kThree, false, {2}, Responder::Adapter, PageChecksum},
        {0x05, "read byte", kThree, false, kOne, Responder::Adapter, ReadByte},
        {0x06, "go", kThree, false, kOne, Responder::Adapter, Go},
        {0x80, "update flag", kThree, false, kOne, Responder::Adapter, UpdateFlag},
    };
    return rows;
}

}  // namespace qlonsim
