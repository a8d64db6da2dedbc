// The scratch-pad flash: reached by flash reads and writes while PSCTL's
// scratch select is set. A write erases the whole scratch area and programs
// it again from the scratch image.
#include <algorithm>
#include <vector>

#include "DeviceConfig.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "TransportStatus.h"
#include "boardprotocol.h"

namespace {

constexpr BYTE kScratchFlashSelect = 0x80;

}  // namespace

QLON8051_STATUS CMainFrame::ReadScratchFlash(unsigned n, DWORD start, BYTE* buffer) {
    pCBoardProtocol->SetJtagFlashSelInfo(kScratchFlashSelect);
    const QLON8051_STATUS status = ReadFlash(n, start, buffer, 1, 1);
    pCBoardProtocol->SetJtagFlashSelInfo(0);
    return status;
}

void CMainFrame::SetScratchSpaceVal(DWORD address, BYTE value) {
    if (address < kScratchImageSize) pScratchSpaceBuffer[address] = value;
}

void CMainFrame::WriteScratchImage(unsigned n, DWORD start, const BYTE* data) {
    for (unsigned i = 0; i < n; ++i) SetScratchSpaceVal(start + i, data[i]);
}

void CMainFrame::UpdateScratchImage(unsigned n, DWORD start, const BYTE* data) { WriteScratchImage(n, start, data); }

BOOL CMainFrame::WriteScratchBlock(DWORD size, DWORD start, BYTE erased, BOOL verify, QLON8051_STATUS* why) {
    if (!erased) {
        if (const QLON8051_STATUS status = FlashPageErase(start)) {
            std::fprintf(stderr, "Failed erasing scratch flash address %04lXH\r\nPossible locked sector.\r\n",
                         static_cast<unsigned long>(start));
            if (why) *why = status;
            return 0;
        }
    }
    return DownloadFlashBlock(start, size, pScratchSpaceBuffer, verify, why);
}

QLON8051_STATUS CMainFrame::ScratchContent(std::vector<BYTE>& content) {
    const DWORD size = m_pMCU->dwScratchSz;
    if (m_scratchWaiting.size() == size) {
        content = m_scratchWaiting;
        return 0;
    }
    content.assign(size, 0xFF);
    return size != 0 ? ReadScratchFlash(size, 0, content.data()) : 0;
}

QLON8051_STATUS CMainFrame::WriteScratchMem(unsigned n, DWORD start, const BYTE* data) {
    const DWORD size = m_pMCU->dwScratchSz;
    if (start > size || n > size - start) return 48;
    // The erase takes the whole area: what the caller does not write is read
    // from the device first, and nothing is erased when that read fails. Once
    // an erase has begun, what the device holds is no longer what it should:
    // until a write finishes, the next one starts from what this one meant.
    std::vector<BYTE> content;
    if (const QLON8051_STATUS status = ScratchContent(content)) return status;
    std::copy(data, data + n, content.begin() + start);
    WriteScratchImage(size, 0, content.data());
    m_scratchWaiting = content;

    QLON8051_STATUS status = ConfigurePSCTL(1);
    if (status != 0) return status;
    bool slotSaved = true;
    status = SaveCacheWriteSlot();
    if (status == 101) {
        MemoryDiag("Flash state error preventing cache save and restore operation.");
        slotSaved = false;
    } else if (status != 0) {
        RestorePSCTL();
        return status;
    }

    pCBoardProtocol->SetJtagFlashSelInfo(kScratchFlashSelect);
    QLON8051_STATUS result = 0;
    {
        // Posted on every way out, also after a failed preparation.
        CFlashAccessGuard bracket(*this, 1);
        result = bracket.PreStatus();
        if (result != 0)
            MemoryDiag("Flash Initialization error.");
        else if (QLON8051_STATUS why = 0; !WriteScratchBlock(size, 0, 0, 0, &why))
            result = qlon::TransportOr(why, 97);  // a gone cable or a time-out says so
        const QLON8051_STATUS post = bracket.Post();
        if (post != 0) {
            MemoryDiag(*this, "Flash Configuration Error. %s", post);
            if (result == 0) result = post;
        }
    }
    pCBoardProtocol->SetJtagFlashSelInfo(0);
    const QLON8051_STATUS restored = RestorePSCTL();
    if (result == 0) result = restored;

    if (result == 0) m_scratchWaiting.clear();

    if (slotSaved) {
        const QLON8051_STATUS cache = RestoreCacheWriteSlot();
        if (cache == 101)
            MemoryDiag("Locked flash prevented cache restore");
        else if (cache != 0)
            MemoryDiag(*this, "%s", cache);
        if (result == 0) result = cache;
    }
    return result;
}
