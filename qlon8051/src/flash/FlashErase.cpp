// Erasing flash: one page (block) at a time or the whole user space, over C2
// and JTAG. A user-space erase also erases the host image and its block map.
#include <cstdio>

#include "DeviceConfig.h"
#include "DeviceTables.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"
#include "StatusCodes.h"

namespace {

constexpr BYTE kCtlErase = 0x20;
constexpr BYTE kCtlErasePoll = 0x02;

// The second flash area some JTAG parts erase with an extra confirm byte.
DWORD SecondFlashArea(WORD hardwareId) {
    switch (hardwareId) {
        case 6: return 0xFBFF;
        case 7: return 0x1FBFF;
        case 3: case 5: return 0xFDFF;
        default: return 0;
    }
}

}  // namespace

QLON8051_STATUS CMainFrame::FlashPageErase(DWORD address) {
    if (m_bOTPDevice) return 0;  // one-time-programmable flash has no erase
    if (m_bFFDDevice && address < m_pMCU->dwProtectedFWSz) return qlon::kNotSupported;
    return m_nPXprotocol == 1 ? C2FlashPageErase(address) : JTAGFlashPageErase(address);
}

QLON8051_STATUS CMainFrame::C2FlashPageErase(DWORD address) {
    CBoardProtocol& p = *pCBoardProtocol;
    const WORD id = m_pMCU->hardwareId;
    if (id == 36) return 0;
    if (!IsBankedCode()) return p.C2ProgramPageErase(GetPageEraseNumber(address));
    const BYTE bankSfr = devtables::FindCodeBankingRow(id)->bankSfr;
    BYTE saved = 0;
    QLON8051_STATUS status = p.C2ReadSFR(bankSfr, &saved);
    if (status != 0) saved = 0;
    DWORD window = address;
    if (status == 0) status = p.C2SetCodeBank(bankSfr, &window);
    if (status == 0) status = p.C2ProgramPageErase(GetPageEraseNumber(window));
    const QLON8051_STATUS restore = p.C2WriteSFR(bankSfr, saved);
    return status != 0 ? status : restore;
}

QLON8051_STATUS CMainFrame::JTAGFlashPageErase(DWORD address) {
    CBoardProtocol& p = *pCBoardProtocol;
    QLON8051_STATUS status = p.SetFlashControl(kCtlErase);
    if (status == 0) status = p.SetFlashAddress(address, m_pMCU->bCodeAddrBits);
    if (status == 0) status = p.WriteFlash(qlon::settings::EraseConfirm());
    if (status == 0) status = p.SetFlashControl(kCtlErasePoll);
    BYTE unused = 0;
    // The flash answers again once the erase has finished.
    if (status == 0) status = p.ReadFlashAfterErase(&unused);
    if (status == 0) status = p.ReadFlash(&unused);
    return status;
}

QLON8051_STATUS CMainFrame::EraseUserCode(int bDSR) {
    if (m_bOTPDevice || m_bFFDDevice) return qlon::kNotSupported;
    const QLON8051_STATUS status = m_nPXprotocol == 1 ? C2_UserSpaceErase() : JTAG_UserSpaceErase(bDSR);
    // Whatever the chip did, the image no longer says what flash holds.
    ClearFlashBlockMap();
    EraseCodeSpaceImage();
    // Erased, the lock bytes are erased too; after a failure they are unknown.
    if (status == 0) NoteLockBytes(0xFF, 0xFF);
    else NoteLockBytes(-1, -1);
    return status;
}

QLON8051_STATUS CMainFrame::C2_UserSpaceErase() {
    BYTE lock = 0xFF;
    QLON8051_STATUS status = ReadLockByte(m_pMCU->dwWriteLock, &lock, 0);
    if (status == 0) status = ReadLockByte(m_pMCU->dwReadLock, &lock, 0);
    if (status != 0) return status;
    CFlashAccessGuard access(*this, 1);
    if (access.PreStatus() != 0) return access.PreStatus();
    const QLON8051_STATUS erase = pCBoardProtocol->C2UserSpaceErase();
    const QLON8051_STATUS post = access.Post();
    return erase != 0 ? erase : post;
}

QLON8051_STATUS CMainFrame::JTAG_UserSpaceErase(int /*bDSR*/) {
    CBoardProtocol& p = *pCBoardProtocol;
    CFlashAccessGuard access(*this, 1);
    QLON8051_STATUS status = access.PreStatus();
    if (status != 0) {
        MemoryDiag(*this, "Flash Access initialization failed.\n %s", status);
        return status;
    }
    const BYTE confirm = qlon::settings::EraseConfirm();
    auto step = [&](QLON8051_STATUS s, const char* line) {
        if (s != 0 && status == 0) {
            status = s;
            if (line) MemoryDiag(*this, line, s);
        }
        return status == 0;
    };
    if (step(p.SetFlashControl(kCtlErase), "Failed setting Flash Control State to erase.\n %s") &&
        step(p.SetFlashAddress(m_pMCU->dwReadLock, m_pMCU->bCodeAddrBits), "Failed setting Flash Address.\n %s") &&
        step(p.WriteFlash(confirm), nullptr)) {
        if (const DWORD second = SecondFlashArea(m_pMCU->hardwareId)) {
            step(p.SetFlashAddress(second, m_pMCU->bCodeAddrBits), "Failed setting Flash Address.\n %s") &&
                step(p.WriteFlash(confirm), nullptr);
        }
    }
    BYTE unused = 0;
    if (status == 0 && step(p.SetFlashControl(kCtlErasePoll), "Failed setting Flash Control State.\n %s")) {
        const char* noAnswer = "Failed erasing Flash.\nFlash did not respond after erase.\n %s";
        step(p.ReadFlashAfterErase(&unused), noAnswer) && step(p.ReadFlash(&unused), noAnswer);
    }
    // The core leaves flash-access state even when the erase failed.
    const QLON8051_STATUS post = access.Post();
    if (post != 0) MemoryDiag(*this, "Failed Post Flash Access processing.\n %s", post);
    if (status != 0) return status;
    if (post != 0) return post;
    if (m_pMCU->hardwareId == 7) {
        m_DUTState = 2;
        status = p.SetState(2, 0);
        if (status != 0) std::fprintf(stderr, "Failed setting Board State (%ld).\n", static_cast<long>(status));
    }
    return status;
}
