/*
 * Keeps an image of the 128 special function registers at 0x80 to 0xFF for each SFR page and moves
 * bytes between these images and the target. A read first writes pending bytes back, then fetches
 * the target's current page unless its image is still valid, taking registers the debug firmware
 * uses from its save area. A write changes the image, marks the byte and starts the write-back,
 * which routes marked bytes to the live register, a save slot or a C2 address. Marks outlive a
 * failed write-back and a dropped image, so a later pass can still send those bytes.
 */
#include "SFRIF.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "boardprotocol.h"

namespace {

// Flag of an image byte that still has to reach the target; it is cleared once the byte's write
// succeeds or the register proves to be reserved.
constexpr BYTE kModified = 0x01;
constexpr BYTE kAcc = 0xE0, kPsw = 0xD0, kDpl = 0x82, kDph = 0x83, kClkSel = 0xA9;
constexpr BYTE kUsbAddress = 0x96, kUsbData = 0x97;
constexpr BYTE kUsbIndexRegister = 0x0E, kUsbCountRegister = 0x1F;
// Index of an SFR in a 128-byte page image, which starts at 0x80: the accumulator at 0xE0 is entry
// 0x60.
constexpr int kOffset(BYTE sfr) { return sfr - 0x80; }

// The acknowledge 0x03 some page switches and paged writes answer is taken as done.
constexpr QLON8051_STATUS AckAsDone(QLON8051_STATUS status) { return status == 101 ? 0 : status; }
// Keeps the earlier of two failures. Both arguments are evaluated before the call, so a page
// restore passed as `b` runs even when `a` already failed.
constexpr QLON8051_STATUS First(QLON8051_STATUS a, QLON8051_STATUS b) { return a != 0 ? a : b; }

}  // namespace

// The images are owned here and freed by the destructor; the frame is only borrowed and has to
// outlive this object.
CSFRIF::CSFRIF(CMainFrame* frame) : m_pMainFrame(frame), m_pSFR(new SFR_STRUCT) {}

CSFRIF::~CSFRIF() { delete m_pSFR; }

// Without a selected device the id is 0, and the register tables are then asked about id 0.
WORD CSFRIF::HardwareId() const { return m_pMainFrame->m_pMCU ? m_pMainFrame->m_pMCU->hardwareId : 0; }
int CSFRIF::Derivative() const { return m_pMainFrame->m_pMCU ? m_pMainFrame->m_pMCU->bDSRderiv : 0; }
bool CSFRIF::OverC2() const { return m_pMainFrame->m_nPXprotocol == 1; }

// Forgets the tracked live page as well as the images, so the next page query goes to the target
// even while the core is halted.
void CSFRIF::InvalidateSFRData() {
    DropPageImages();
    m_pMainFrame->pCBoardProtocol->m_livePage.Forget();
}

// Only the validity goes. Image bytes and their kModified marks stay, which is how a user's unsent
// value survives the next read of the page.
void CSFRIF::DropPageImages() {
    for (bool& valid : m_bSFRDataValid) valid = false;
}

void CSFRIF::SFRWrittenDirectly(DWORD address) {
    // The page register's byte in each image is the page read (or the
    // program's page kept in the save area), which a live write leaves as it
    // is; the page itself is followed by the protocol.
    if (static_cast<int>(address) == sfrtables::PageRegister(HardwareId())) return;
    // Any other SFR may show on every page, and may be one the image takes
    // from the save area: the images are read again rather than patched.
    DropPageImages();
}

void CSFRIF::ClearSFRCache() { InvalidateSFRData(); }

// ---- page register and paged single SFRs ----

namespace {

// Reads a page register through `read` (256 when the device has none).
template <class Read>
QLON8051_STATUS ReadPageRegister(int reg, int* page, Read read) {
    *page = kNoSfrPage;
    // A device without a page register is no error: the caller gets status 0 and page 256, which
    // the switching code treats as nothing to select.
    if (reg < 0) return 0;
    BYTE value = 0;
    QLON8051_STATUS status = read(static_cast<BYTE>(reg), &value);
    if (status == 0) *page = value;
    return status;
}

// One access on `page` (256: the current one): switch when needed, access,
// and switch back also after a failed access; `map` judges each step.
template <class GetPage, class SetPage, class Access, class Map>
QLON8051_STATUS OnPage(int page, GetPage getPage, SetPage setPage, Access access, Map map) {
    // With page 2 wanted and page 0 current, the steps are set 2, access, set 0. A failure to read
    // the current page ends the call before anything has changed, since there would be no page to
    // return to.
    int current = kNoSfrPage;
    QLON8051_STATUS status = map(getPage(&current));
    if (status != 0) return status;
    const bool switched = page != kNoSfrPage && page != current;
    // A switch that fails ends the call here, without the access and without a switch back.
    if (switched && (status = map(setPage(page))) != 0) return status;
    status = map(access());
    // The access status wins over the restore status, so a caller learns why the access failed and
    // not what followed from it.
    if (switched) status = First(status, map(setPage(current)));
    return status;
}

constexpr QLON8051_STATUS AsIs(QLON8051_STATUS status) { return status; }

}  // namespace

QLON8051_STATUS CSFRIF::GetSFRPage(int* page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    const int reg = sfrtables::PageRegister(HardwareId());
    // While the core stays halted the page moves only by this library's own
    // writes, which the protocol follows; a running program may move it any time.
    if (reg >= 0 && m_pMainFrame->m_DUTState == 1) {
        // The tracked page saves a transfer for each access. When the protocol has no value for
        // this register, the code falls through to a real read.
        if (std::optional<BYTE> known = p.m_livePage.Known(static_cast<BYTE>(reg))) {
            *page = *known;
            return 0;
        }
    }
    // Only a successful read is handed to the page tracker; a failed one must not leave a made-up
    // page that later switches would rely on.
    return ReadPageRegister(reg, page, [&](BYTE r, BYTE* v) {
        QLON8051_STATUS status = p.GetSFRregister(r, v);
        if (status == 0) p.m_livePage.Read(r, *v);
        return status;
    });
}

QLON8051_STATUS CSFRIF::SetSFRPage(int page) {
    const int reg = sfrtables::PageRegister(HardwareId());
    // Asking for page 256, or for a page on an unpaged device, succeeds without a transfer. This
    // lets callers restore whatever GetSFRPage gave them without testing it first.
    if (page == kNoSfrPage || reg < 0) return 0;
    return m_pMainFrame->pCBoardProtocol->SetSFRregister(static_cast<BYTE>(reg), static_cast<BYTE>(page));
}

QLON8051_STATUS CSFRIF::GetDebugPage(int* page) {
    *page = sfrtables::DebugPage(HardwareId());
    return 0;
}

// Reads one SFR on the given page and leaves the target on the page it had. Statuses pass
// unchanged, while the write below also takes status 101 as success at each step.
QLON8051_STATUS CSFRIF::GetSFRregister(BYTE sfr, BYTE* value, int page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    return OnPage(
        page, [&](int* current) { return GetSFRPage(current); }, [&](int pg) { return SetSFRPage(pg); },
        [&] { return p.GetSFRregister(sfr, value); }, AsIs);
}

QLON8051_STATUS CSFRIF::SetSFRregister(BYTE sfr, BYTE value, int page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    return OnPage(
        page, [&](int* current) { return GetSFRPage(current); }, [&](int pg) { return SetSFRPage(pg); },
        [&] { return p.SetSFRregister(sfr, value); }, AckAsDone);
}

// The C2NoDSR group goes through the C2 read and write calls and has its own page register lookup.
// It does not consult the tracked page, so each query on a paged device costs a transfer.
QLON8051_STATUS CSFRIF::C2NoDSR_GetSFRPage(int* page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    return ReadPageRegister(sfrtables::C2PageRegister(HardwareId()), page,
                            [&](BYTE reg, BYTE* v) { return p.C2ReadSFR(reg, v); });
}

QLON8051_STATUS CSFRIF::C2NoDSR_SetSFRPage(int page) {
    const int reg = sfrtables::C2PageRegister(HardwareId());
    if (page == kNoSfrPage || reg < 0) return 0;
    return m_pMainFrame->pCBoardProtocol->C2WriteSFR(static_cast<BYTE>(reg), static_cast<BYTE>(page));
}

QLON8051_STATUS CSFRIF::C2NoDSR_GetSFRregister(BYTE sfr, BYTE* value, int page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    return OnPage(
        page, [&](int* current) { return C2NoDSR_GetSFRPage(current); },
        [&](int pg) { return C2NoDSR_SetSFRPage(pg); }, [&] { return p.C2ReadSFR(sfr, value); }, AsIs);
}

QLON8051_STATUS CSFRIF::C2NoDSR_SetSFRregister(BYTE sfr, BYTE value, int page) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    return OnPage(
        page, [&](int* current) { return C2NoDSR_GetSFRPage(current); },
        [&](int pg) { return C2NoDSR_SetSFRPage(pg); }, [&] { return p.C2WriteSFR(sfr, value); }, AsIs);
}

// ---- reserved SFRs and the USB core registers ----

void CSFRIF::ProtectReservedSFRs(int page) {
    // Reserved registers show as 0 and lose their pending mark, so neither a read nor a write-back
    // passes on a value for them. The write-back therefore calls this before it looks for marked
    // bytes.
    if (!ValidPage(page)) return;
    const SfrSet reserved = sfrtables::ReservedSfrs(HardwareId(), page);
    for (int sfr = 0x80; sfr <= 0xFF; ++sfr) {
        if (!reserved.Contains(sfr)) continue;
        m_pSFR->SFRData[page][sfr - 0x80] = 0;
        m_pSFR->Flags[page][sfr - 0x80] &= static_cast<BYTE>(~kModified);
    }
}

// Sets bit 7 of the register at 0xA9 and reads it back: 0 means the bit reads clear again, 82 that
// it stayed set. Any other status is a failed transfer.
QLON8051_STATUS CSFRIF::ConfirmUSBClock() {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    BYTE clksel = 0;
    QLON8051_STATUS status = p.C2ReadSFR(kClkSel, &clksel);
    if (status == 0) status = p.C2WriteSFR(kClkSel, static_cast<BYTE>(clksel | 0x80));
    if (status == 0) status = p.C2ReadSFR(kClkSel, &clksel);
    if (status != 0) return status;
    if ((clksel & 0x80) == 0) return 0;
    // The flag limits the note to one printing, while the 82 is still returned on every call.
    if (!m_bUSBclockWarning) {
        std::fputs("Note: USB address and data registers will not be valid\nuntil USB clock is running.", stdout);
        std::fflush(stdout);
        m_bUSBclockWarning = 1;
    }
    return 82;
}

// Writes the address with bit 7 set, so 0x0E goes out as 0x8E, then polls until that bit reads 0.
// A failed transfer also ends the loop, with its own status.
QLON8051_STATUS CSFRIF::WriteUSB_Address(BYTE address) {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    QLON8051_STATUS status = p.C2WriteSFR(kUsbAddress, static_cast<BYTE>(address | 0x80));
    for (int polls = 0; status == 0; ++polls) {
        // A busy bit that never clears ends the wait instead of hanging the caller.
        if (polls == kMaxUSBBusyPolls) return 52;
        BYTE busy = 0;
        status = p.C2ReadSFR(kUsbAddress, &busy);
        if (status == 0 && (busy & 0x80) == 0) break;
    }
    return status;
}

// The address register is saved first because the following steps overwrite it. The three saved
// bytes are members, so one save must be paired with one restore before the next save.
QLON8051_STATUS CSFRIF::SaveUSB_SFRs() {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    QLON8051_STATUS status = p.C2ReadSFR(kUsbAddress, &m_bSaveUSBAddr);
    if (status == 0) status = p.C2WriteSFR(kUsbAddress, 0);
    if (status == 0) status = p.C2ReadSFR(kUsbData, &m_bSaveUSBValue);
    if (status == 0) status = WriteUSB_Address(kUsbIndexRegister);
    if (status == 0) status = p.C2ReadSFR(kUsbData, &m_bSaveUSBIndex);
    return status;
}

QLON8051_STATUS CSFRIF::RestoreUSB_SFRs() {
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    // The order matters: each data write lands in the register selected just before it, and the
    // user's own address goes back last because the earlier pairs change it.
    const BYTE writes[][2] = {{kUsbAddress, kUsbIndexRegister}, {kUsbData, m_bSaveUSBIndex},
                              {kUsbAddress, kUsbCountRegister}, {kUsbData, m_bSaveUSBValue},
                              {kUsbAddress, m_bSaveUSBAddr}};
    QLON8051_STATUS status = 0;
    for (const auto& w : writes)
        if ((status = p.C2WriteSFR(w[0], w[1])) != 0) break;
    return status;
}

QLON8051_STATUS CSFRIF::SetAutoIncFlag(BYTE controlSfr, BOOL /*autoIncrement*/, BYTE* saved, BOOL restore) {
    constexpr int kControlPage = 15;
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    // With `restore` 0 the old control byte goes to `*saved` and 2 is written; with `restore` set
    // that byte is written back. Both calls therefore need the same `saved` variable.
    auto access = [&] {
        if (restore) return p.C2WriteSFR(controlSfr, *saved);
        QLON8051_STATUS status = p.C2ReadSFR(controlSfr, saved);
        return status != 0 ? status : p.C2WriteSFR(controlSfr, 2);
    };
    return OnPage(
        kControlPage, [&](int* current) { return C2NoDSR_GetSFRPage(current); },
        [&](int pg) { return C2NoDSR_SetSFRPage(pg); }, access, AsIs);
}

// ---- reading a page ----

QLON8051_STATUS CSFRIF::UpdateSFRPage(int page) {
    if (!ValidPage(page)) return 48;
    // A valid image is served without touching the target, so whatever changes SFRs behind this
    // class has to drop the images.
    if (m_bSFRDataValid[page]) return 0;
    m_pMainFrame->m_bAccessingHW = 1;
    BYTE read[128];
    // Starts from the old image because a read may stop early; bytes it never reached then keep
    // their former values instead of stack contents.
    std::memcpy(read, m_pSFR->SFRData[page], sizeof read);
    QLON8051_STATUS status = ReadSFRsFromEmulator(read, page);
    // A byte still waiting for its write-back keeps the user's value, so the
    // next write-back sends it instead of what the target holds.
    for (int i = 0; i < 128; ++i)
        if (!(m_pSFR->Flags[page][i] & kModified)) m_pSFR->SFRData[page][i] = read[i];
    ProtectReservedSFRs(page);
    // Only a complete read makes the image current; a failed one is tried again.
    if (status == 0) m_bSFRDataValid[page] = true;
    m_pMainFrame->m_bAccessingHW = 0;
    return status;
}

QLON8051_STATUS CSFRIF::ReadSFRsFromEmulator(BYTE* image, int page) {
    CSfrConfig config;
    // These two choices are made before InitRead, which completes the configuration for the device
    // and page.
    if (OverC2() && !m_pMainFrame->m_bOTPDevice && HardwareId() != 36) {
        config.savePSCTL = true;
        config.saveFLKEY = true;
    }
    config.InitRead(HardwareId(), Derivative(), page);

    int current = kNoSfrPage;
    QLON8051_STATUS status = GetSFRPage(&current);
    if (status != 0) return status;
    const bool switched = page != current;
    if (switched && (status = AckAsDone(SetSFRPage(page))) != 0) return status;
    status = ReadSelectedPage(image, page, config);
    // The page goes back whatever the read did.
    if (switched) status = First(status, AckAsDone(SetSFRPage(current)));
    if (status != 0) return status;
    // The port reads come after the page has been put back and overwrite the bytes the block read
    // delivered for them.
    return ReadC2Ports(image, config);
}

// Expects `page` to be selected already. Pointer registers are read before the block read and
// written back after it, so a pointer which that read moves ends up where it was.
QLON8051_STATUS CSFRIF::ReadSelectedPage(BYTE* image, int page, CSfrConfig& c) {
    CMainFrame& f = *m_pMainFrame;
    CBoardProtocol& p = *f.pCBoardProtocol;
    const bool id30 = HardwareId() == 30;
    BYTE autoInc = 0;
    if (id30) SetAutoIncFlag(0xC5, 0, &autoInc, 0);  // a failure leaves the pointer auto-incrementing

    BYTE trace = 0;
    QLON8051_STATUS status = 0;
    if (c.saveTracePtr) {
        status = GetSFRregister(c.addrTracePtr, &trace, page);
        if (status == 0) status = SetSFRregister(c.addrTracePtr, trace, page);
    }
    if (status == 0 && c.saveCAN0ADR) status = GetSFRregister(c.addrCAN0ADR, &c.bCAN0ADRval, page);
    if (status == 0 && c.saveADC0PTR) status = GetSFRregister(c.addrADC0PTR, &c.bADC0PTRval, page);
    if (status == 0 && c.saveDMA0IPT) status = GetSFRregister(c.addrDMA0IPT, &c.bDMA0IPTval, page);
    if (status != 0) return status;

    if (c.saveUSBsfrs) {
        // Any non-zero answer, the 82 as well as a failed transfer, only drops the USB registers
        // from this read; a failure while saving them ends it.
        if (ConfirmUSBClock() != 0)
            c.saveUSBsfrs = false;  // the bulk read's values stand
        else if ((status = SaveUSB_SFRs()) != 0)
            return status;
    }

    // Fills all 128 bytes of the image, so it has to precede the replacements below, which it
    // would otherwise overwrite.
    if ((status = p.GetXSFRBlock(128, image, 0x80)) != 0) return status;
    if ((status = p.GetISFRBlock(static_cast<unsigned>(c.numSaveBytes), c.bSaveRamLocations, 0x20)) != 0)
        return status;

    // The debug firmware's own values are in the live registers; the user's are saved.
    auto fromSave = [&](BYTE sfr, BYTE saveAddr) {
        // A save address outside the save area means the register is not kept there, and the live
        // byte from the block read stands.
        if (IsSaveAreaAddr(saveAddr)) image[kOffset(sfr)] = c.bSaveRamLocations[saveAddr - kSaveAreaFirst];
    };
    fromSave(kAcc, f.m_ACCSaveAddr);
    fromSave(kPsw, f.m_PSWSaveAddr);
    fromSave(kDpl, f.m_DPSaveAddr);
    fromSave(kDph, static_cast<BYTE>(f.m_DPSaveAddr + 1));
    if (c.saveADC0PTR) image[kOffset(c.addrADC0PTR)] = c.bADC0PTRval;
    if (c.saveCAN0ADR) image[kOffset(c.addrCAN0ADR)] = c.bCAN0ADRval;
    if (c.saveCAN0CN) fromSave(c.addrCAN0CN, f.m_CAN0CNSaveAddr);
    if (c.saveCCH0LC) fromSave(c.addrCCH0LC, f.m_CCH0LCSaveAddr);
    if (c.saveCLKSEL) fromSave(c.addrCLKSEL, f.m_CLKSELSaveAddr);
    if (c.saveCLKMODE) fromSave(c.addrCLKMODE, f.m_CLKMODESaveAddr);
    if (c.saveDMA0IPT) image[kOffset(c.addrDMA0IPT)] = c.bDMA0IPTval;
    if (c.saveFLKEY) fromSave(c.addrFLKEY, f.m_FLKeySaveAddr);
    if (c.saveFLSCL) fromSave(c.addrFLSCL, f.m_FLSCLSaveAddr);
    if (c.savePage) fromSave(c.addrSFRPage, f.m_SFRPageSaveAddr);
    if (c.savePSCTL) fromSave(c.addrPSCTL, f.m_PSCtlSaveAddr);
    if (c.savePSPAGE) fromSave(c.addrPSPAGE, f.m_PSPAGESaveAddr);
    if (c.savePCON1) fromSave(c.addrPCON1, f.m_PCON1SaveAddr);
    if (c.saveTracePtr) image[kOffset(c.addrTracePtr)] = trace;
    if (c.saveUSBsfrs) {
        image[kOffset(kUsbAddress)] = m_bSaveUSBAddr;
        image[kOffset(kUsbData)] = m_bSaveUSBValue;
    }
    // Hides bit 7 from the user on devices that ask for it: 0x83 shows as 0x03.
    if (c.maskCLKSELMSB) image[kOffset(kClkSel)] &= 0x7F;

    if (c.saveTracePtr) status = SetSFRregister(c.addrTracePtr, trace, page);
    if (status == 0 && c.saveCAN0ADR) status = SetSFRregister(c.addrCAN0ADR, c.bCAN0ADRval, page);
    if (status == 0 && c.saveADC0PTR) status = SetSFRregister(c.addrADC0PTR, c.bADC0PTRval, page);
    if (status == 0 && c.saveDMA0IPT) status = SetSFRregister(c.addrDMA0IPT, c.bDMA0IPTval, page);
    if (status == 0 && c.saveUSBsfrs) status = RestoreUSB_SFRs();
    if (status == 0 && id30) SetAutoIncFlag(0xC5, 1, &autoInc, 1);
    return status;
}

QLON8051_STATUS CSFRIF::ReadC2Ports(BYTE* image, const CSfrConfig& c) {
    CMainFrame& f = *m_pMainFrame;
    QLON8051_STATUS status = 0;
    // A locked device's port pins read as 0 rather than through the C2 interface.
    auto port = [&](BYTE sfr, BYTE c2Address, bool askLock) {
        int locked = 0;
        if (askLock && (status = f.FlashLocked(&locked)) != 0) return;
        if (locked)
            image[kOffset(sfr)] = 0;
        else
            status = f.pCBoardProtocol->C2ReadSFR(c2Address, &image[kOffset(sfr)]);
    };
    // On hardware id 30 this port is read without asking for the lock state, so `locked` stays 0
    // and the C2 read is made.
    if (c.C2readP2) port(0xA0, c.C2addrP2, HardwareId() != 30);
    if (c.C2readP3) port(0xB0, c.C2addrP3, true);
    if (c.C2readPIDA3CN) port(0xE5, c.C2addrPIDA3CN, true);
    return status;
}

QLON8051_STATUS CSFRIF::ReadSFRSpace(BYTE* buffer, DWORD address, unsigned length) {
    // The range may end exactly at 0xFF: 0xF0 with length 0x10 passes, with length 0x11 it is
    // refused with 48.
    if (address < 0x80 || address + length > 0x100) return 48;
    // A failed write-back keeps its bytes pending in the image: they show here and go with the next one.
    ProgramSFRs();
    int page = kNoSfrPage;
    QLON8051_STATUS status = GetSFRPage(&page);
    if (status != 0) return status;
    status = UpdateSFRPage(page);
    // The copy is made even when the update failed, so the buffer then holds the image as it
    // stands and the status tells the caller.
    std::memcpy(buffer, &m_pSFR->SFRData[page][address - 0x80], length);
    return status;
}

// ---- writing ----

QLON8051_STATUS CSFRIF::WriteSFRsToEmulator(const BYTE* bytes, DWORD first, unsigned count) {
    // Only the low byte of the address counts, so 0x1A0 is taken as 0xA0.
    const unsigned start = first & 0xFF;
    if (start < 0x80 || start + count > 0x100) return 48;
    int page = kNoSfrPage;
    QLON8051_STATUS status = GetSFRPage(&page);
    if (status != 0) return status;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned offset = start - 0x80 + i;
        // Against a stale image "unchanged" means nothing: such a byte is written.
        if (m_bSFRDataValid[page] && m_pSFR->SFRData[page][offset] == bytes[i]) continue;
        // This flag opens the write-back for all pages. A byte skipped above as unchanged may
        // still carry an older mark, and it is sent with the others.
        m_bSFRModified = 1;
        m_pSFR->SFRData[page][offset] = bytes[i];
        m_pSFR->Flags[page][offset] |= kModified;
    }
    return ProgramSFRs();
}

// Turns a slot into its save area address, 0 meaning that the live register must be used. The mask
// stays 0xFF except for masked steps on PSCtl and CLKSEL.
BYTE CSFRIF::SaveAddress(sfrtables::SaveSlot slot, bool masked, BYTE* mask) const {
    using sfrtables::SaveSlot;
    const CMainFrame& f = *m_pMainFrame;
    *mask = 0xFF;
    BYTE address = 0;
    switch (slot) {
        case SaveSlot::None: return 0;
        case SaveSlot::DPL: address = f.m_DPSaveAddr; break;
        case SaveSlot::DPH: address = static_cast<BYTE>(f.m_DPSaveAddr + 1); break;
        case SaveSlot::ACC: address = f.m_ACCSaveAddr; break;
        case SaveSlot::PSW: address = f.m_PSWSaveAddr; break;
        case SaveSlot::SFRPage: address = f.m_SFRPageSaveAddr; break;
        case SaveSlot::PSPAGE: address = f.m_PSPAGESaveAddr; break;
        case SaveSlot::PSCtl: address = f.m_PSCtlSaveAddr; if (masked) *mask = f.m_PSCtlSaveMask; break;
        case SaveSlot::CLKSEL: address = f.m_CLKSELSaveAddr; if (masked) *mask = f.m_CLKSELSaveMask; break;
        case SaveSlot::FLSCL: address = f.m_FLSCLSaveAddr; break;
        case SaveSlot::FLKey: address = f.m_FLKeySaveAddr; break;
        case SaveSlot::CCH0LC: address = f.m_CCH0LCSaveAddr; break;
        case SaveSlot::PCON1: address = f.m_PCON1SaveAddr; break;
        case SaveSlot::CAN0CN: address = f.m_CAN0CNSaveAddr; break;
    }
    // Outside the save area the debug firmware does not keep the register.
    return IsSaveAreaAddr(address) ? address : 0;
}

// Sends one byte where its route says. The first step that applies decides: a C2 write, the save
// slot alone, or the slot followed by the live register. `*finalPage` becomes the page to leave
// the target on, `*targetPage` the page it is on now.
QLON8051_STATUS CSFRIF::WriteRouted(BYTE sfr, BYTE value, const CSfrConfig& c, int* finalPage, int* targetPage) {
    using sfrtables::RouteAction;
    using sfrtables::RouteCond;
    CBoardProtocol& p = *m_pMainFrame->pCBoardProtocol;
    const WORD hw = HardwareId();
    auto live = [&] {
        QLON8051_STATUS status = p.SetSFRregister(sfr, value);
        // A live write of the page register moves the target to that page.
        if (status == 0 && sfr == sfrtables::PageRegister(hw)) *targetPage = value;
        return status;
    };
    const sfrtables::WriteRoute* route = sfrtables::FindWriteRoute(sfr);
    if (!route) return live();
    // Registers not routed on this device, or dropped on it, report success without a write, so
    // the caller clears their mark and does not retry. An empty `routedIds` means no restriction.
    if ((route->routedIds.bits && !route->routedIds.Contains(hw)) || route->dropIds.Contains(hw)) return 0;

    auto holds = [&](RouteCond cond) {
        switch (cond) {
            case RouteCond::Always: return true;
            case RouteCond::SavePage: return c.savePage;
            case RouteCond::SavePSPAGE: return c.savePSPAGE;
            case RouteCond::SavePSCTL: return c.savePSCTL;
            case RouteCond::SaveCLKSEL: return c.saveCLKSEL;
            case RouteCond::SaveFLSCL: return c.saveFLSCL;
            case RouteCond::SaveCCH0LC: return c.saveCCH0LC;
            case RouteCond::SavePCON1: return c.savePCON1;
            case RouteCond::SaveCAN0CN: return c.saveCAN0CN;
            case RouteCond::OverC2: return OverC2();
            case RouteCond::C2WriteP2: return c.C2writeP2;
            case RouteCond::C2WriteP3: return c.C2writeP3;
            case RouteCond::C2WritePIDA3CN: return c.C2writePIDA3CN;
        }
        return false;
    };
    for (const sfrtables::RouteStep& step : route->steps) {
        // A step without a slot is an empty entry unless it is a direct C2 write, which needs
        // none.
        if (step.slot == sfrtables::SaveSlot::None && step.action != RouteAction::C2Direct) continue;
        if (!holds(step.cond) || (step.onlyIds.bits && !step.onlyIds.Contains(hw))) continue;
        if (step.action == RouteAction::C2Direct) {
            const BYTE port = sfr == 0xA0 ? c.C2addrP2 : sfr == 0xB0 ? c.C2addrP3 : c.C2addrPIDA3CN;
            return p.C2WriteSFR(port, value);
        }
        BYTE mask = 0xFF;
        const BYTE address = SaveAddress(step.slot, step.masked, &mask);
        if (address == 0) break;  // not saved on this device: the live register is the user's
        BYTE saved = static_cast<BYTE>(value & mask);
        if (step.slot == sfrtables::SaveSlot::PSW) {
            // The parity flag follows the accumulator: it is never written.
            BYTE current = 0;
            QLON8051_STATUS status = p.GetISFRBlock(1, &current, kPsw);
            if (status != 0) return status;
            // The low bit comes from the target: value 0xD1 with a current 0x80 is saved as 0xD0.
            saved = static_cast<BYTE>((value & 0xFE) | (current & 1));
        }
        QLON8051_STATUS status = p.SetISFRByte(address, saved);
        // A plain save ends here. The remaining action concerns the page, so the value also
        // becomes the final page and goes to the live register.
        if (status != 0 || step.action == RouteAction::Save) return status;
        *finalPage = value;
        return live();
    }
    if (route->liveSetsPageIds.Contains(hw)) {
        *finalPage = value;
        // The image of the page being switched to is marked stale, so the next read of that page
        // fetches it again.
        m_bSFRDataValid[value] = false;
    }
    return live();
}

QLON8051_STATUS CSFRIF::ProgramSFRs() {
    if (!m_bSFRModified) return 0;
    int finalPage = kNoSfrPage;
    QLON8051_STATUS status = GetSFRPage(&finalPage);
    if (status != 0) return status;
    int targetPage = finalPage;  // the page the target is on, as far as this write-back knows
    // The bound is inclusive because entry 256 holds the registers of a device without pages.
    for (int page = 0; page <= kNoSfrPage && status == 0; ++page) {
        ProtectReservedSFRs(page);
        CSfrConfig config;
        config.InitWrite(HardwareId(), Derivative(), page);
        for (int offset = 0; offset < 128 && status == 0; ++offset) {
            if (!(m_pSFR->Flags[page][offset] & kModified)) continue;
            int current = kNoSfrPage;
            // The page is asked for before every byte, since the previous one may have been the
            // page register itself and moved the target.
            status = GetSFRPage(&current);
            if (status == 0 && current != page) status = SetSFRPage(page);
            if (status != 0) break;
            targetPage = page == kNoSfrPage ? current : page;
            status = WriteRouted(static_cast<BYTE>(0x80 + offset), m_pSFR->SFRData[page][offset], config,
                                 &finalPage, &targetPage);
            if (status != 0) break;
            // Cleared only after the write succeeded. The failing byte and those after it stay
            // marked, and m_bSFRModified stays 1, so the next call resumes with them.
            m_pSFR->Flags[page][offset] &= static_cast<BYTE>(~kModified);
        }
    }
    if (status != 0) {
        // Leave the target on the page it belongs on; the failure is what counts.
        SetSFRPage(finalPage);
        return status;
    }
    // Only a target that is not on the final page gets a page write.
    if (finalPage != targetPage && (status = SetSFRPage(finalPage)) != 0) return status;
    m_bSFRModified = 0;
    return 0;
}
