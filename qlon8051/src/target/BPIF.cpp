// The breakpoint list and its slots, and the programming of the target's
// breakpoint registers: JTAG indirect registers, C2 SFRs on the debug page.
#include "BPIF.h"

#include <cstring>
#include <vector>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "SFRIF.h"
#include "boardprotocol.h"

namespace {

constexpr int kNoPage = 256;
constexpr int kNoEnableRegister = -1;
constexpr BYTE kC2PageRegister = 0xA7;

// Marks target access by a breakpoint operation for its duration, also on failure.
class AccessMark {
public:
    explicit AccessMark(BOOL& flag) : flag_(flag) { flag_ = 1; }
    ~AccessMark() { flag_ = 0; }
    AccessMark(const AccessMark&) = delete;
    AccessMark& operator=(const AccessMark&) = delete;

private:
    BOOL& flag_;
};

// How a C2 device enables its breakpoint registers: one enable register on a
// page, or bit 7 of each address high byte (no enable register).
struct BpFamily {
    std::vector<WORD> ids;
    int enableRegister;
    int page;
};

const std::vector<BpFamily>& BpFamilies() {
    static const std::vector<BpFamily> rows = {
        {{15, 21, 40, 44}, 0xE5, 1},
        {{22, 31, 37, 41, 42, 46, 47, 48, 50, 52, 54, 57, 58, 59, 60}, 0xF4, 1},
        {{49}, 0xF4, kNoPage},
        {{28, 32, 33, 34}, 0xD6, 1},
        {{39}, 0xD6, 0},
        {{30, 35}, 0xCB, 1},
        {{36}, 0xF1, kNoPage},
        {{43}, 0xCD, 1},
        {{45}, 0xF9, 0},
        {{11}, kNoEnableRegister, 15},
        {{12, 14, 17, 18, 19, 23, 24, 25, 26, 38}, kNoEnableRegister, 1},
        {{16, 27}, kNoEnableRegister, 0},
    };
    return rows;
}

const BpFamily& FamilyOf(WORD hardwareId) {
    static const BpFamily kOthers{{}, kNoEnableRegister, kNoPage};
    for (const BpFamily& row : BpFamilies())
        for (WORD id : row.ids)
            if (id == hardwareId) return row;
    return kOthers;
}

// These parts write their breakpoint SFRs with the C2 paged-write command.
bool WritesThroughC2Page(WORD hardwareId) { return hardwareId == 30 || hardwareId == 35; }

// Bank flag of a slot for a breakpoint in code bank 2 or 3 (ids 32, 42).
constexpr BYTE kBankFlag[4] = {0x10, 0x20, 0x40, 0x80};

// Id 36 selects the slot through an index SFR and has one address register pair.
constexpr BYTE kBpIndexSfr36 = 0xF3;
constexpr BYTE kBpAddressSfr36 = 0xF4;

constexpr BYTE kJtagBpAddressReg = 0x90;
constexpr BYTE kJtagBpEnableReg = 0x86;

}  // namespace

// ---- the list ----

CBPIF::~CBPIF() {
    while (m_pBPstruct) {
        BPstruct* next = m_pBPstruct->pNext;
        delete m_pBPstruct;
        m_pBPstruct = next;
    }
}

BPstruct* CBPIF::NewBPStructure(long address, int sourceLine, const char* fileName) {
    auto* bp = new BPstruct;
    bp->lAddress = address;
    bp->bAssigned = true;
    bp->bEnabled = true;
    bp->nSourceLineN = sourceLine;
    if (fileName) std::strncpy(bp->szFileName, fileName, sizeof bp->szFileName - 1);
    BPstruct** tail = &m_pBPstruct;
    while (*tail) tail = &(*tail)->pNext;
    *tail = bp;
    AssignBPReg(bp);
    return bp;
}

void CBPIF::AssignBPReg(BPstruct* bp) {
    int slot = 0;
    while (slot < 4 && !(m_dBPAvailableMask & (1u << slot))) ++slot;
    if (slot == 4) {
        MemoryDiag("No BP Enables clear! Shouldn't happen?!");
        while (slot < 8 && !(m_dBPAvailableMask & (1u << slot))) ++slot;
    }
    const WORD bit = static_cast<WORD>(1u << slot);
    m_dBPAvailableMask = static_cast<WORD>(m_dBPAvailableMask & ~bit);
    m_dBPEnableMask = static_cast<WORD>(m_dBPEnableMask | bit);
    bp->dEnableMask = bit;
    bp->nHardwareRegID = slot;
}

void CBPIF::Unlink(BPstruct* bp) {
    for (BPstruct** link = &m_pBPstruct; *link; link = &(*link)->pNext) {
        if (*link != bp) continue;
        *link = bp->pNext;
        const WORD bit = static_cast<WORD>(bp->dEnableMask);
        m_dBPEnableMask = static_cast<WORD>(m_dBPEnableMask & ~bit);
        m_dBPAvailableMask = static_cast<WORD>(m_dBPAvailableMask | bit);
        --m_nBP;
        delete bp;
        return;
    }
}

QLON8051_STATUS CBPIF::AddBreakPoint(long address, int sourceLine, const char* fileName) {
    // A limit above the eight slots (a damaged description) ends at the last free slot.
    if (m_nBP >= m_pMainFrame->m_pMCU->nHardwareBP || (m_dBPAvailableMask & 0xFF) == 0) {
        MemoryDiag("Maximum number of breakpoints reached.\r\nNo more may be added.");
        return 128;
    }
    BPstruct* bp = NewBPStructure(address, sourceLine, fileName);
    ++m_nBP;
    QLON8051_STATUS status = tp_AddBP(bp);
    if (status == 0) status = tp_EnableBP(bp);
    // A breakpoint the target did not take is not kept: its slot would stay
    // taken and its enable bit would be programmed by every later change.
    if (status != 0) Unlink(bp);
    return status;
}

QLON8051_STATUS CBPIF::RemoveBreakPoint(long address) {
    BPstruct* bp = GetBPstruct(address);
    if (!bp) return 0;
    const QLON8051_STATUS status = tp_RemoveBP(bp);
    Unlink(bp);
    return status;
}

QLON8051_STATUS CBPIF::ToggleBPExists(long address) {
    if (GetBPstruct(address)) return RemoveBreakPoint(address);
    return AddBreakPoint(address, -1, nullptr);
}

BPstruct* CBPIF::GetBPstruct(long address) {
    for (BPstruct* bp = m_pBPstruct; bp; bp = bp->pNext)
        if (bp->lAddress == address) return bp;
    return nullptr;
}

QLON8051_STATUS CBPIF::EnableBP(BPstruct* bp) {
    const QLON8051_STATUS status = tp_EnableBP(bp);
    if (status == 0) bp->bEnabled = true;
    return status;
}

void CBPIF::Clrallbp() {
    while (m_pBPstruct) ToggleBPExists(m_pBPstruct->lAddress);
}

// ---- target operations ----

QLON8051_STATUS CBPIF::tp_AddBP(BPstruct* bp) {
    AccessMark mark(m_pMainFrame->m_bAccessingHW);
    const QLON8051_STATUS status = m_pMainFrame->pCBoardProtocol->SetBreakPointTarget(
        static_cast<BYTE>(bp->nHardwareRegID), m_pMainFrame->m_pMCU->bCodeAddrBits, static_cast<DWORD>(bp->lAddress));
    if (status != 0) MemoryDiag(*m_pMainFrame, "Failed Setting BreakPoint Target.%s", status);
    return status;
}

QLON8051_STATUS CBPIF::ProgramSlots() {
    const QLON8051_STATUS status = m_pMainFrame->pCBoardProtocol->SetBreakPointEnable(m_dBPEnableMask);
    m_bSlotsOutOfStep = status != 0;
    return status;
}

QLON8051_STATUS CBPIF::BringSlotsInStep() {
    if (!m_bSlotsOutOfStep) return 0;
    AccessMark mark(m_pMainFrame->m_bAccessingHW);
    const QLON8051_STATUS status = ProgramSlots();
    if (status != 0) MemoryDiag(*m_pMainFrame, "Unable to program the breakpoints:%s", status);
    return status;
}

QLON8051_STATUS CBPIF::tp_EnableBP(BPstruct* bp) {
    AccessMark mark(m_pMainFrame->m_bAccessingHW);
    const WORD bit = static_cast<WORD>(bp->dEnableMask);
    m_dBPEnableMask = static_cast<WORD>(m_dBPEnableMask | bit);
    bp->bEnabled = true;
    const QLON8051_STATUS status = ProgramSlots();
    if (status != 0) {
        m_dBPEnableMask = static_cast<WORD>(m_dBPEnableMask & ~bit);
        bp->bEnabled = false;
        MemoryDiag(*m_pMainFrame, "Unable to enable breakpoint:%s", status);
    }
    return status;
}

QLON8051_STATUS CBPIF::tp_RemoveBP(BPstruct* bp) {
    AccessMark mark(m_pMainFrame->m_bAccessingHW);
    const WORD bit = static_cast<WORD>(bp->dEnableMask);
    m_dBPEnableMask = static_cast<WORD>(m_dBPEnableMask & ~bit);
    m_dBPAvailableMask = static_cast<WORD>(m_dBPAvailableMask | bit);
    const QLON8051_STATUS status = ProgramSlots();
    if (status != 0) MemoryDiag(*m_pMainFrame, "Unable to remove breakpoint: %s", status);
    return status;
}

// ---- breakpoint registers ----

namespace {

// One breakpoint SFR on a page of a C2 device.
QLON8051_STATUS WriteBreakpointSfr(CMainFrame& f, BYTE sfr, BYTE value, int page) {
    if (WritesThroughC2Page(f.m_usPartNumber))
        return f.pCBoardProtocol->C2WriteSFROnPage(sfr, value, kC2PageRegister, static_cast<BYTE>(page));
    return f.pSFRIF->SetSFRregister(sfr, value, page);
}

}  // namespace

QLON8051_STATUS CBoardProtocol::SetBreakPointTarget(BYTE slot, BYTE addressBits, DWORD address) {
    if (OverC2()) return 0;
    return SetJTAGIndirectRegister(static_cast<BYTE>(kJtagBpAddressReg + slot), addressBits, address);
}

QLON8051_STATUS CBoardProtocol::SetBreakPointEnable(WORD mask) {
    if (!OverC2()) return SetJTAGIndirectRegister(kJtagBpEnableReg, 16, mask);

    CMainFrame& f = *m_pMainFrame;
    const WORD id = HardwareId();
    const BpFamily& family = FamilyOf(id);
    const bool hasEnableRegister = family.enableRegister != kNoEnableRegister;
    const BYTE enableRegister = static_cast<BYTE>(family.enableRegister);

    // Clear every slot first; an unused register (address 0) is not touched.
    QLON8051_STATUS status = 0;
    if (hasEnableRegister) {
        status = WriteBreakpointSfr(f, enableRegister, 0, family.page);
    } else {
        for (BYTE low : {f.m_C2_BP0, f.m_C2_BP1, f.m_C2_BP2, f.m_C2_BP3}) {
            if (low == 0) continue;
            status = WriteBreakpointSfr(f, static_cast<BYTE>(low + 1), 0, family.page);
            if (status != 0) break;
        }
    }
    if (mask == 0 || status != 0) return status;

    BYTE enable = 0;
    for (BPstruct* bp = f.pBPIF->ExportBPstruct(); bp && status == 0; bp = bp->pNext) {
        if (!(mask & bp->dEnableMask)) continue;
        const int slot = bp->nHardwareRegID;
        const DWORD address = static_cast<DWORD>(bp->lAddress);
        if ((id == 32 || id == 42) && CalcBankFromLinearAddr(address) >= 2 && slot < 4) enable |= kBankFlag[slot];
        status = C2ProgramBP(address, static_cast<BYTE>(slot), bp->bEnabled, kC2PageRegister, family.page);
        if (hasEnableRegister) {
            enable = static_cast<BYTE>(enable | (1u << slot));
            if (status == 0) status = WriteBreakpointSfr(f, enableRegister, enable, family.page);
        }
    }
    return status;
}

QLON8051_STATUS CBoardProtocol::C2ProgramBP(DWORD address, BYTE slot, WORD enabled, BYTE pageSfr, int page) {
    CMainFrame& f = *m_pMainFrame;
    const WORD id = HardwareId();
    const bool hasEnableRegister = FamilyOf(id).enableRegister != kNoEnableRegister;
    const BYTE low = Lo(address);
    BYTE high = Hi(address);
    if (enabled && !hasEnableRegister) high = static_cast<BYTE>(high | 0x80);

    BYTE location = 0;
    if (id == 36) {
        const QLON8051_STATUS status = SetSFRregister(kBpIndexSfr36, slot);
        if (status != 0) return status;
        location = kBpAddressSfr36;
    } else {
        const BYTE lows[4] = {f.m_C2_BP0, f.m_C2_BP1, f.m_C2_BP2, f.m_C2_BP3};
        if (slot > 3) return 50;
        location = lows[slot];
        // A register the description does not name is not written: address 0 is R0.
        if (location == 0) return 50;
    }

    if (WritesThroughC2Page(id)) {
        QLON8051_STATUS status = C2WriteSFROnPage(location, low, pageSfr, static_cast<BYTE>(page));
        if (status == 0) status = C2WriteSFROnPage(static_cast<BYTE>(location + 1), high, pageSfr, static_cast<BYTE>(page));
        return status;
    }
    int debugPage = 0;
    if (id != 39) f.pSFRIF->GetDebugPage(&debugPage);
    QLON8051_STATUS status = WriteBreakpointSfr(f, location, low, debugPage);
    if (status == 0) status = WriteBreakpointSfr(f, static_cast<BYTE>(location + 1), high, debugPage);
    return status;
}
