// Preparing the chip for a flash operation and giving it back afterwards:
// the C2 VDD-monitor and flash-scale steps, the JTAG suspend and clock steps,
// the flash write cache around a download, and the OTP write mode.
#include <algorithm>
#include <cstdio>
#include <string>

#include "DeviceConfig.h"
#include "DeviceTables.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "TransportStatus.h"
#include "SFRIF.h"
#include "boardprotocol.h"

namespace {

using devtables::HwSet;

constexpr HwSet kMonitorSet = "12, 14, 15, 17, 18, 20-22, 28-35, 37, 40-43, 46-48, 50, 52, 54, 57-60";
constexpr HwSet kPageZeroSet = "22, 28, 31-34, 37, 41, 42, 46, 50, 52, 54, 57-60";
constexpr HwSet kSecondWindowSet = "20, 28, 29, 32-34, 43, 48, 50, 52, 54, 57-60";
constexpr HwSet kNewerPowerSet = "57, 59, 60";
constexpr HwSet kNoCacheSet = "20-22, 24-26, 29-31, 35, 37, 41-44, 46-48, 50, 52, 54, 57-60";
constexpr HwSet kFlsclProgramSet = "28, 32-34";
constexpr HwSet kMonitorBothBitsSet = "17, 28, 32-34";
constexpr HwSet kCacheSlotSfrSet = "11, 12, 14, 15, 40";

constexpr BYTE kFLSCL = 0xB6, kREG0CN = 0xC9, kPageRegister = 0xA7, kVDM0CN = 0xFF, kRSTSRC = 0xEF;
constexpr BYTE kWindowA = 0xA0, kWindowB = 0xB0, kSfrBF = 0xBF;
constexpr BYTE kCacheSuspendState = 4;
// Bits of m_bFlashPrepared: which saved JTAG register values are real.
constexpr BYTE kSavedFLSCL = 0x01, kSavedCacheLock = 0x02, kSavedIOSC = 0x04, kSavedCLKSEL = 0x08;
constexpr DWORD kDsrSuspendCommand = 0x2802;
constexpr BYTE kCacheAddressSelect = 0x47;

constexpr QLON8051_STATUS First(QLON8051_STATUS a, QLON8051_STATUS b) { return a != 0 ? a : b; }

void Diagnostic(const char* format, QLON8051_STATUS status) {
    std::fprintf(stderr, format, CMainFrame::StatusText(status, 0).c_str());
    std::fputc('\n', stderr);
}

}  // namespace

BOOL CMainFrame::Gen1PowerArchitecture(const MCUstruct* mcu) {
    return !(mcu && kNewerPowerSet.Contains(mcu->hardwareId));
}

WORD CMainFrame::FlashHardwareId() const { return m_pMCU ? m_pMCU->hardwareId : 0; }

// ---- the bracket ----

QLON8051_STATUS CMainFrame::PreFlashAccess(int bProgramming) {
    if (m_nPXprotocol == 1) {
        // Flags of an earlier bracket must not make this one's post write stale values.
        bRestoreFLSCL = bRestoreVDM0CN = bRestoreRSTSRC = bRestoreREG0CN = 0;
        QLON8051_STATUS status = C2ConfigureFLSCL(bProgramming);
        return status != 0 ? status : EnableVDDMON(bProgramming);
    }
    // Kept first, so a post after a failed preparation gives back the state
    // the core had and writes back only registers this preparation read.
    m_OriginalDUTState = m_DUTState;
    m_bFlashPrepared = 0;
    QLON8051_STATUS status = SaveFlashScale();
    if (status == 0) status = SetCacheLock();
    if (status == 0) status = SwitchClockInternal();
    if (status == 0) status = SuspendCore();
    if (status != 0) return status;
    if (FlashHardwareId() == 7) return SetFlashScale();
    return pCBoardProtocol->SetFlashScale(m_pMCU ? m_pMCU->bFLscale : 0);
}

QLON8051_STATUS CMainFrame::PostFlashAccess() {
    if (m_nPXprotocol == 1) {
        QLON8051_STATUS status = C2RestoreFLSCL();
        return status != 0 ? status : RestoreVDDMON();
    }
    m_DUTState = m_OriginalDUTState;
    QLON8051_STATUS status = pCBoardProtocol->SetState(m_DUTState, 0);
    if (status != 0) {
        m_DUTState = 255;
        return status;
    }
    if ((status = RestoreFlashScale()) != 0) return status;
    if ((status = RestoreClock()) != 0) return status;
    return RestoreCacheLock();
}

// ---- C2: flash scale and VDD monitor ----

QLON8051_STATUS CMainFrame::C2ConfigureFLSCL(int bProgramming) {
    bRestoreFLSCL = 0;
    if (!bProgramming || !kFlsclProgramSet.Contains(FlashHardwareId())) return 0;
    QLON8051_STATUS status = pCBoardProtocol->C2ReadSFR(kFLSCL, &m_bSaveFLSCL);
    if (status != 0 || (m_bSaveFLSCL & 0x02)) return status;
    bRestoreFLSCL = 1;
    return pCBoardProtocol->C2WriteSFR(kFLSCL, static_cast<BYTE>(m_bSaveFLSCL | 0x02));
}

QLON8051_STATUS CMainFrame::C2RestoreFLSCL() {
    return bRestoreFLSCL ? pCBoardProtocol->C2WriteSFR(kFLSCL, m_bSaveFLSCL) : 0;
}

QLON8051_STATUS CMainFrame::EnableVDDMON(int bProgramming) {
    if (m_bOTPDevice) return 0;
    CBoardProtocol& p = *pCBoardProtocol;
    const WORD id = FlashHardwareId();
    const BYTE deriv = m_pMCU ? m_pMCU->bDSRderiv : 0;
    QLON8051_STATUS status = 0;

    bRestoreREG0CN = 0;
    if (bProgramming && id == 17 && deriv >= 0xD0 && deriv <= 0xDB) {
        status = p.C2ReadSFR(kREG0CN, &m_bSaveREG0CN);
        if (status == 0 && !(m_bSaveREG0CN & 0x10)) {
            bRestoreREG0CN = 1;
            status = p.C2WriteSFR(kREG0CN, static_cast<BYTE>(m_bSaveREG0CN | 0x10));
        }
        if (status != 0) return status;
    }
    if (!kMonitorSet.Contains(id)) return status;

    bRestoreVDM0CN = 0;
    bRestoreRSTSRC = 0;
    const bool gen1 = Gen1PowerArchitecture(m_pMCU);
    const bool pageZero = kPageZeroSet.Contains(id);
    const bool sfrBF = id == 15 || id == 40;
    const BYTE window = kSecondWindowSet.Contains(id) ? kWindowB : kWindowA;

    BYTE keptPage = 0, keptBF = 0, keptWindow = 0;
    bool pageForced = false, bfForced = false, windowOpen = false;
    auto steps = [&]() -> QLON8051_STATUS {
        QLON8051_STATUS s = 0;
        if (pageZero) {
            if ((s = p.C2ReadSFR(kPageRegister, &keptPage)) != 0) return s;
            if ((s = p.C2WriteSFR(kPageRegister, 0)) != 0) return s;
            pageForced = true;
        }
        if (gen1 && (s = p.C2ReadSFR(kVDM0CN, &m_bSaveVDM0CN)) != 0) return s;
        if (sfrBF) {
            if ((s = p.C2ReadSFR(kSfrBF, &keptBF)) != 0) return s;
            if ((s = p.C2WriteSFR(kSfrBF, 1)) != 0) return s;
            bfForced = true;
        }
        if ((s = p.C2ReadSFR(window, &keptWindow)) != 0) return s;
        if ((s = p.C2WriteSFR(window, static_cast<BYTE>(keptWindow | 0x10))) != 0) return s;
        windowOpen = true;
        if ((s = GetXSFRBlock(1, &m_bSaveRSTSRC, kRSTSRC, 0)) != 0) return s;
        windowOpen = false;
        if ((s = p.C2WriteSFR(window, keptWindow)) != 0) return s;
        if (sfrBF) {
            bfForced = false;
            if ((s = p.C2WriteSFR(kSfrBF, keptBF)) != 0) return s;
        }
        // A reset-source flag of a monitor that is off would make the chip reset at once.
        if (gen1 && (m_bSaveRSTSRC & 0x02) && !(m_bSaveVDM0CN & 0x80)) {
            m_bSaveRSTSRC = static_cast<BYTE>(m_bSaveRSTSRC & ~0x02);
            if ((s = p.C2WriteSFR(kRSTSRC, m_bSaveRSTSRC)) != 0) return s;
        }
        if (bProgramming && gen1) {
            const BYTE wanted = kMonitorBothBitsSet.Contains(id) ? 0xA0 : 0x80;
            if ((m_bSaveVDM0CN & wanted) != wanted) {
                bRestoreVDM0CN = 1;
                if ((s = p.C2WriteSFR(kVDM0CN, static_cast<BYTE>(m_bSaveVDM0CN | wanted))) != 0) return s;
            }
        }
        if (gen1 && !(m_bSaveRSTSRC & 0x02)) {
            bRestoreRSTSRC = 1;
            if ((s = p.C2WriteSFR(kRSTSRC, static_cast<BYTE>(m_bSaveRSTSRC | 0x02))) != 0) return s;
        }
        if (pageZero) {
            pageForced = false;
            s = p.C2WriteSFR(kPageRegister, keptPage);
        }
        return s;
    };
    status = steps();
    // A failed step leaves the window, SFR 0xBF and the page as the chip had them.
    if (windowOpen) p.C2WriteSFR(window, keptWindow);
    if (bfForced) p.C2WriteSFR(kSfrBF, keptBF);
    if (pageForced) p.C2WriteSFR(kPageRegister, keptPage);
    return status;
}

QLON8051_STATUS CMainFrame::RestoreVDDMON() {
    const WORD id = FlashHardwareId();
    if (m_bOTPDevice || !kMonitorSet.Contains(id)) return 0;
    CBoardProtocol& p = *pCBoardProtocol;
    const bool pageZero = kPageZeroSet.Contains(id);
    BYTE keptPage = 0;
    QLON8051_STATUS status = 0;
    if (pageZero) {
        if ((status = p.C2ReadSFR(kPageRegister, &keptPage)) != 0) return status;
        if ((status = p.C2WriteSFR(kPageRegister, 0)) != 0) return status;
    }
    if (bRestoreRSTSRC) status = p.C2WriteSFR(kRSTSRC, m_bSaveRSTSRC);
    if (status == 0 && bRestoreVDM0CN) status = p.C2WriteSFR(kVDM0CN, m_bSaveVDM0CN);
    // The page goes back also when a restore failed.
    if (pageZero) status = First(status, p.C2WriteSFR(kPageRegister, keptPage));
    if (status == 0 && bRestoreREG0CN) {
        bRestoreREG0CN = 0;
        status = p.C2WriteSFR(kREG0CN, m_bSaveREG0CN);
    }
    return status;
}

// ---- JTAG: flash scale, cache lock, clock, core state ----

namespace {

struct PagedSfr {
    BYTE sfr;
    int page;
};

PagedSfr FlashScaleRegister(WORD id) { return (id >= 5 && id <= 7) ? PagedSfr{0xB7, 0} : PagedSfr{0xB6, 256}; }
PagedSfr OscillatorRegister(WORD id) { return (id >= 5 && id <= 7) ? PagedSfr{0x8A, 0x0F} : PagedSfr{0xB2, 256}; }
constexpr PagedSfr kClkSel7{0x97, 0x0F};

bool CacheLockRegister(WORD id, PagedSfr* reg) {
    if (id == 7) *reg = {0xA3, 0x0F};
    else if (id == 18) *reg = {0xD2, 0x0F};
    else return false;
    return true;
}

}  // namespace

QLON8051_STATUS CMainFrame::SaveFlashScale() {
    const PagedSfr r = FlashScaleRegister(FlashHardwareId());
    QLON8051_STATUS status = pSFRIF->GetSFRregister(r.sfr, &m_bFLSCL, r.page);
    if (status == 0) m_bFlashPrepared |= kSavedFLSCL;
    return status;
}

QLON8051_STATUS CMainFrame::RestoreFlashScale() {
    if (!(m_bFlashPrepared & kSavedFLSCL)) return 0;
    const PagedSfr r = FlashScaleRegister(FlashHardwareId());
    QLON8051_STATUS status = pSFRIF->SetSFRregister(r.sfr, m_bFLSCL, r.page);
    if (status != 0) Diagnostic("Failed setting FLSCL value. %s", status);
    return status;
}

QLON8051_STATUS CMainFrame::SetCacheLock() {
    PagedSfr r{};
    if (!CacheLockRegister(FlashHardwareId(), &r)) return 0;
    QLON8051_STATUS status = pSFRIF->GetSFRregister(r.sfr, &m_bCCH0LC, r.page);
    if (status != 0) {
        Diagnostic("Failed reading Cache Lock Register. %s", status);
        return status;
    }
    m_bFlashPrepared |= kSavedCacheLock;
    if ((status = pSFRIF->SetSFRregister(r.sfr, 0, r.page)) != 0)
        Diagnostic("Failed setting Cache Lock Register. %s", status);
    return status;
}

QLON8051_STATUS CMainFrame::RestoreCacheLock() {
    PagedSfr r{};
    if (!CacheLockRegister(FlashHardwareId(), &r) || !(m_bFlashPrepared & kSavedCacheLock)) return 0;
    QLON8051_STATUS status = pSFRIF->SetSFRregister(r.sfr, m_bCCH0LC, r.page);
    if (status != 0) Diagnostic("Failed setting Cache Lock Register. %s", status);
    return status;
}

QLON8051_STATUS CMainFrame::SwitchClockInternal() {
    const WORD id = FlashHardwareId();
    const PagedSfr osc = OscillatorRegister(id);
    QLON8051_STATUS status = pSFRIF->GetSFRregister(osc.sfr, &m_bIOSC, osc.page);
    if (status != 0) {
        Diagnostic("Failed Reading INTOSC Value. %s", status);
        return status;
    }
    m_bFlashPrepared |= kSavedIOSC;
    if ((status = pSFRIF->SetSFRregister(osc.sfr, (id >= 5 && id <= 7) ? 0x80 : 0x04, osc.page)) != 0) {
        Diagnostic("Failed Setting INTOSC Value. %s", status);
        return status;
    }
    if (id != 7) return 0;
    if ((status = pSFRIF->GetSFRregister(kClkSel7.sfr, &m_bCLKSEL, kClkSel7.page)) != 0) {
        Diagnostic("Failed Reading CLKSEL Value. %s", status);
        return status;
    }
    m_bFlashPrepared |= kSavedCLKSEL;
    if ((status = pSFRIF->SetSFRregister(kClkSel7.sfr, static_cast<BYTE>(m_bCLKSEL & 0xF0), kClkSel7.page)) != 0)
        Diagnostic("Failed Setting CLKSEL Value. %s", status);
    return status;
}

QLON8051_STATUS CMainFrame::RestoreClock() {
    const WORD id = FlashHardwareId();
    QLON8051_STATUS status = 0;
    if (id == 7 && (m_bFlashPrepared & kSavedCLKSEL) &&
        (status = pSFRIF->SetSFRregister(kClkSel7.sfr, m_bCLKSEL, kClkSel7.page)) != 0) {
        Diagnostic("Failed setting CLKSEL value. %s", status);
        return status;
    }
    if (!(m_bFlashPrepared & kSavedIOSC)) return 0;
    const PagedSfr osc = OscillatorRegister(id);
    if ((status = pSFRIF->SetSFRregister(osc.sfr, m_bIOSC, osc.page)) != 0)
        std::fprintf(stderr, "Failed setting INTOSC value (%s).\n", StatusText(status, 0).c_str());
    return status;
}

QLON8051_STATUS CMainFrame::SuspendCore() {
    m_OriginalDUTState = m_DUTState;
    m_DUTState = kCacheSuspendState;
    QLON8051_STATUS status = pCBoardProtocol->SetState(kCacheSuspendState, 0);
    if (status == 0 && FlashHardwareId() == 7) status = pCBoardProtocol->SendDSRPortCommand(kDsrSuspendCommand);
    if (status != 0) m_DUTState = 255;
    return status;
}

QLON8051_STATUS CMainFrame::ResumeCore() {
    m_DUTState = m_OriginalDUTState;
    QLON8051_STATUS status = pCBoardProtocol->SetState(m_OriginalDUTState, 0);
    if (status != 0) {
        Diagnostic("Failed setting core state. %s", status);
        m_DUTState = 255;
    }
    return status;
}

QLON8051_STATUS CMainFrame::SetFlashScale() {
    CBoardProtocol& p = *pCBoardProtocol;
    BYTE page = 0;
    // Without the page value nothing is written: a guessed page would stay selected.
    QLON8051_STATUS status = p.JtagXSFRRead(0x84, &page);
    if (status != 0) return status;
    p.JtagXSFRWrite(0x84, 0);
    p.JtagXSFRWrite(0xB7, m_pMCU ? m_pMCU->bFLscale : 0);
    return p.JtagXSFRWrite(0x84, page);
}

// ---- extended SFR block on a page ----

QLON8051_STATUS CMainFrame::GetXSFRBlock(unsigned n, BYTE* buffer, int address, int page) {
    int current = 256;
    QLON8051_STATUS status = pSFRIF->GetSFRPage(&current);
    if (status != 0) return status;
    const bool switched = page != 256 && page != current;
    if (switched && (status = pSFRIF->SetSFRPage(page)) != 0) return status;
    status = pCBoardProtocol->GetXSFRBlock(n, buffer, static_cast<DWORD>(address));
    // Switched back also after a failed read.
    if (switched) status = First(status, pSFRIF->SetSFRPage(current));
    return status;
}

// ---- the flash write cache ----

namespace {

struct CacheSlotSfrs {
    BYTE address, data;
    int controlPage;
};

CacheSlotSfrs CacheSlotRegisters(WORD id) {
    if (id == 15) return {0xAF, 0xAE, 1};
    if (id == 40) return {0xE7, 0xE6, 1};
    return {0xE3, 0xE7, 0};
}

}  // namespace

bool CMainFrame::HasWriteCacheSlot() const {
    const WORD id = FlashHardwareId();
    if (kNoCacheSet.Contains(id)) return false;
    if (id == 15 && m_pMCU && m_pMCU->bDSRderiv == 0xC1) return false;
    return id == 7 || id == 18 || kCacheSlotSfrSet.Contains(id);
}

int CMainFrame::CacheDebugPage() {
    int page = 256;
    pSFRIF->GetDebugPage(&page);
    return page == 256 ? 15 : page;
}

QLON8051_STATUS CMainFrame::CacheControl18(bool save) {
    CBoardProtocol& p = *pCBoardProtocol;
    BYTE keptPage = 0;
    QLON8051_STATUS status = p.C2ReadSFR(kPageRegister, &keptPage);
    if (status != 0) return status;
    status = p.C2WriteSFR(kPageRegister, 0x0F);
    if (status == 0 && save) status = p.C2ReadSFR(0x84, &m_bSaveCCH0CN);
    if (status == 0) status = p.C2WriteSFR(0x84, save ? static_cast<BYTE>(m_bSaveCCH0CN | 0x01) : m_bSaveCCH0CN);
    // The page goes back also after a failed access.
    return First(status, p.C2WriteSFR(kPageRegister, keptPage));
}

QLON8051_STATUS CMainFrame::ReadCacheBytes(BYTE* bytes) {
    CBoardProtocol& p = *pCBoardProtocol;
    if (m_nPXprotocol == 1) {
        BYTE keptPage = 0, keptAD = 0;
        QLON8051_STATUS status = p.C2ReadSFR(kPageRegister, &keptPage);
        if (status != 0) return status;
        status = p.C2WriteSFR(kPageRegister, 1);
        if (status == 0) status = p.C2ReadSFR(0xAD, &keptAD);
        if (status == 0) status = p.C2WriteSFR(0xAD, 0x4A);
        for (int i = 0; i < 4 && status == 0; ++i) status = p.C2ReadSFR(0xAC, &bytes[i]);
        return First(status, p.C2WriteSFR(kPageRegister, keptPage));
    }
    for (int word = 0; word < 2; ++word) {
        DWORD value = 0;
        QLON8051_STATUS status = ReadCacheDataWord(&value);
        if (status != 0) return status;
        bytes[2 * word] = static_cast<BYTE>(value & 0xFF);
        bytes[2 * word + 1] = static_cast<BYTE>((value >> 8) & 0xFF);
    }
    return 0;
}

QLON8051_STATUS CMainFrame::ReadCacheDataWord(DWORD* value) {
    return pCBoardProtocol->GetJTAGIndirectRegister(0xC3, 16, value);
}

QLON8051_STATUS CMainFrame::SaveCacheWriteSlot() {
    if (!HasWriteCacheSlot()) return 0;
    const WORD id = FlashHardwareId();
    QLON8051_STATUS status = 0;
    if (id == 7 || id == 18) {
        if (id == 18) {
            status = CacheControl18(true);
        } else {
            status = pSFRIF->GetSFRregister(0xA1, &m_bSaveCCH0CN, 0x0F);
            if (status == 0) status = pSFRIF->SetSFRregister(0xA1, static_cast<BYTE>(m_bSaveCCH0CN | 0x01), 0x0F);
        }
        if (status != 0) return status;
        if ((status = SuspendCore()) != 0) {
            Diagnostic("Failed suspending core. %s", status);
            return status;
        }
        QLON8051_STATUS readStatus = 0;
        status = pCBoardProtocol->SetJTAGIndirectRegister(0xC2, 7, kCacheAddressSelect);
        if (status != 0)
            Diagnostic("Failed Setting JTAG Address %s", status);
        else
            readStatus = ReadCacheBytes(m_saveWriteCache);
        // The core gets its state back also when a cache byte could not be read.
        status = ResumeCore();
        return First(readStatus, status);
    }
    const CacheSlotSfrs r = CacheSlotRegisters(id);
    const int debugPage = CacheDebugPage();
    BYTE kept = 0;
    status = pSFRIF->GetSFRregister(r.address, &m_bSaveCCH0CN, 0);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, static_cast<BYTE>(m_bSaveCCH0CN | 0x01), r.controlPage);
    if (status == 0) status = pSFRIF->GetSFRregister(r.address, &kept, debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, 6, debugPage);
    if (status == 0) status = pSFRIF->GetSFRregister(r.data, &m_saveWriteCache[0], debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, kept, debugPage);
    return status;
}

QLON8051_STATUS CMainFrame::RestoreCacheWriteSlot() {
    if (!HasWriteCacheSlot()) return 0;
    const WORD id = FlashHardwareId();
    QLON8051_STATUS status = 0;
    BYTE writeLock = 0xFF;
    if (id == 7 || id == 18) {
        if (!(m_bSaveCCH0CN & 0x01)) return 0;
        status = id == 18 ? CacheControl18(false) : pSFRIF->SetSFRregister(0xA1, m_bSaveCCH0CN, 0x0F);
        if (status != 0) return status;
        if ((status = ReadLockByte(m_pMCU->dwWriteLock, &writeLock, 0)) != 0) return status;
        // Every way out of here posts what this prepares.
        CFlashAccessGuard bracket(*this, 1);
        if ((status = bracket.PreStatus()) != 0) return status;
        if (writeLock == 0) return 101;
        int sector = 0;
        while (!(writeLock & (1u << sector))) ++sector;
        const DWORD target = m_pMCU->dwLockSectorSize * static_cast<DWORD>(sector);
        if (!DownloadFlashBuffer(target, 3, m_saveWriteCache, &status)) return qlon::TransportOr(status, 101);
        status = pCBoardProtocol->SetJTAGIndirectRegister(0xC2, 7, kCacheAddressSelect);
        if (status != 0) {
            Diagnostic("Failed Setting JTAG Address %s", status);
            return status;
        }
        BYTE readBack[4] = {};
        if ((status = ReadCacheBytes(readBack)) != 0) return status;
        if (!std::equal(readBack, readBack + 3, m_saveWriteCache)) return 101;
        return bracket.Post();
    }
    const CacheSlotSfrs r = CacheSlotRegisters(id);
    const int debugPage = CacheDebugPage();
    if ((status = ReadLockByte(m_pMCU->dwWriteLock, &writeLock, 0)) != 0) return status;
    const DWORD target = m_pMCU->dwReserveStart - 2 * m_pMCU->dwPageSize;
    if (id == 11 ? writeLock == 0xF0 : PageWriteLocked(writeLock, target, 0) != 0) return 96;
    // The monitor goes back whatever happened after it was switched on.
    status = EnableVDDMON(1);
    QLON8051_STATUS why = 0;
    if (status == 0 && id != 15 && id != 40 && !DownloadFlashBuffer(target, 1, m_saveWriteCache, &why))
        status = qlon::TransportOr(why, 97);
    status = First(status, RestoreVDDMON());
    if (status != 0) return status;
    BYTE probe = 0, errorCode = 0x0D;
    if (ReadFlash(1, 0, &probe, 0, 0, &errorCode) == 0 && errorCode == 3) return 96;
    BYTE kept = 0, data = 0;
    status = pSFRIF->GetSFRregister(r.address, &kept, debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, 6, debugPage);
    if (status == 0) status = pSFRIF->GetSFRregister(r.data, &data, debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, kept, debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(r.address, m_bSaveCCH0CN, 0);
    if (status != 0) return status;
    return data == m_saveWriteCache[0] ? 0 : 101;
}

// ---- one-time-programmable write mode ----

namespace {

struct RegisterWrite {
    BYTE address, value;
    const char* failure;  // null: the status alone
};

QLON8051_STATUS WriteSequence(CBoardProtocol& p, std::initializer_list<RegisterWrite> writes) {
    for (const RegisterWrite& w : writes) {
        QLON8051_STATUS status = p.C2WriteSFR(w.address, w.value);
        if (status == 0) continue;
        if (w.failure) std::fprintf(stderr, "%s\n", w.failure);
        return status;
    }
    return 0;
}

}  // namespace

QLON8051_STATUS CMainFrame::SetOTPModeWrite() {
    if (!m_bOTPDevice) return 0;
    return WriteSequence(*pCBoardProtocol, {{0x02, 0x04, "Error occur writing SFR 0x02 = 0x04!"},
                                            {0xDF, 0x40, "Error occur writing SFR 0xDF = 0x40!"},
                                            {0xDF, 0x58, "Error occur writing SFR 0xDF = 0x58!"}});
}

QLON8051_STATUS CMainFrame::ClearOTPModeWrite() {
    if (!m_bOTPDevice) return 0;
    return WriteSequence(*pCBoardProtocol, {{0xDF, 0x40, "Error occured writing SFR 0xDF = 0x40!"},
                                            {0xDF, 0x00, "Error occured writing SFR 0xDF = 0x00!"},
                                            {0x02, 0x02, "Error occured writing SFR 0x02 = 0x02!"},
                                            {0x02, 0x04, "Error occured writing SFR 0x02 = 0x04!"},
                                            {0x02, 0x01, nullptr}});
}
