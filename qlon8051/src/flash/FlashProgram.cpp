// Programming flash: one program block from the image with optional
// verification, and a few bytes for the write-cache restore.
#include <cstdio>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

// Programs ranges of flash and answers 1 or 0. WriteFlashBlock erases first if asked, then hands
// on to DownloadFlashBlock, which checks the range against the image size and passes a pointer to
// the first byte to ProgramFlashBlock. There the write and the optional CRC check happen between
// switching flash control to write and back to idle. DownloadFlashBuffer is a separate path for
// loose bytes: it neither verifies nor touches the image.
constexpr BYTE kCtlIdle = 0x00;
constexpr BYTE kCtlWrite = 0x10;
constexpr DWORD kCodeImageSize = 0x20000;

}  // namespace

BOOL CMainFrame::WriteFlashBlock(DWORD size, DWORD start, BYTE erased, BOOL verify) {
    // Only a zero in erased triggers the erase; a failed erase ends the call before anything is
    // written.
    if ((erased & 0xFF) == 0 && FlashPageErase(start) != 0) return 0;
    return DownloadFlashBlock(start, size, pCodeSpaceBuffer, verify);
}

BOOL CMainFrame::DownloadFlashBlock(DWORD start, DWORD size, const BYTE* image, BOOL verify, QLON8051_STATUS* why) {
    // Testing start first keeps the subtraction from wrapping. With start 0x1FF00 there is room
    // for 0x100 bytes, so a size of 0x200 is refused.
    if (start > kCodeImageSize || size > kCodeImageSize - start) return 0;
    // image is the base of a whole image indexed by flash address, while ProgramFlashBlock expects
    // data to point at the first byte to write.
    return ProgramFlashBlock(start, size, image + start, verify, why);
}

BOOL CMainFrame::ProgramFlashBlock(DWORD start, DWORD size, const BYTE* data, BOOL verify, QLON8051_STATUS* why) {
    CBoardProtocol& p = *pCBoardProtocol;
    m_bAccessingFlash = 1;
    QLON8051_STATUS ignored = 0;
    QLON8051_STATUS& cause = why ? *why : ignored;
    cause = 0;
    auto fail = [this, &cause](const char* line, QLON8051_STATUS status) {
        MemoryDiag(line);
        m_bAccessingFlash = 0;
        cause = status;
        return 0;
    };
    if (QLON8051_STATUS s = p.SetFlashControl(kCtlWrite)) return fail("Flash Control State error.", s);
    if (QLON8051_STATUS s = p.SetFlashAddress(start, m_pMCU->bCodeAddrBits)) return fail("Flash Addressing error.", s);
    BOOL verified = 1;
    // Only the first address is tested. A block that starts at a reserved address is skipped, yet
    // the call still answers 1.
    if (!IsReservedAddress(start)) {
        QLON8051_STATUS status = 0;
        DWORD at = start;
        if (m_nPXprotocol != 1) {
            status = p.WriteFlashBlock(size, data);
        } else if (m_bOTPDevice && m_bLockByteModified && start >= m_pMCU->dwReserveStart) {
            at = m_pMCU->dwWriteLock;  // only the lock byte changes in a programmed OTP block
            status = p.C2WriteProgramBlock(1, at, pCodeSpaceBuffer + at);
        } else {
            status = p.C2WriteProgramBlock(size, start, data);
        }
        if (status == qlon::kFlashFailure) {
            std::fprintf(stderr, "Failed writing flash sector at address %04lXH\r\nPossible locked sector.\n",
                         static_cast<unsigned long>(at));
            m_bAccessingFlash = 0;
            cause = status;
            return 0;
        }
        if (status != 0) return fail("Flash Write Command failed.", status);
        if (verify && !m_bLockByteModified) {
            if (m_nPXprotocol == 1 && !IsBankedCode())
                verified = C2CRCVerifyFlashBlock(size, start, data, &cause);
            else
                verified = CRCVerifyFlashBlock(size, start, data, 1, &cause);
            // No early return here: flash control must still go back to idle before the failed
            // check is reported.
            if (!verified) MemoryDiag("Flash Download Cancelled!\r\nFlash state is now unknown!");
        }
    }
    if (QLON8051_STATUS s = p.SetFlashControl(kCtlIdle)) return fail("Flash Control State Error!", s);
    m_bAccessingFlash = 0;
    return verified;
}

BOOL CMainFrame::DownloadFlashBuffer(DWORD address, DWORD n, const BYTE* data, QLON8051_STATUS* why) {
    CBoardProtocol& p = *pCBoardProtocol;
    QLON8051_STATUS ignored = 0;
    QLON8051_STATUS& status = why ? *why : ignored;
    if ((status = p.SetFlashControl(kCtlWrite)) != 0) return 0;
    if (!IsReservedAddress(address)) {
        if (m_nPXprotocol == 1) {
            if ((status = p.C2WriteProgramBlock(n, address, data)) != 0) return 0;
        } else {
            // Outside C2 each byte gets its own address command, and the first failure stops the
            // loop with its status kept for the caller.
            for (DWORD k = 0; k < n; ++k)
                if ((status = p.SetFlashAddress(address + k, m_pMCU->bCodeAddrBits)) != 0 ||
                    (status = p.WriteFlash(data[k])) != 0)
                    return 0;
        }
    }
    return (status = p.SetFlashControl(kCtlIdle)) == 0;
}
