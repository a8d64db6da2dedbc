// The host image of code flash and its map of modified program blocks: how
// bytes get into it, and how a block is loaded from the target the first
// time it is touched.
#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceConfig.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;
constexpr DWORD kBlockMapSize = 257;

std::string AddressWarning(DWORD address, const char* what) {
    return "Warning! An attempt was made to modify address " + std::to_string(address) + what;
}

}  // namespace

QLON8051_STATUS CMainFrame::SetCodeSpaceVal(DWORD address, BYTE value, int bWrite, std::string& message,
                                            int bUpload) {
    // Beyond the code space a byte would never be programmed, and beyond the
    // image it would land outside it.
    if (CheckFlashGeometry() != 0 || address >= m_pMCU->dwCodeSz) {
        message = AddressWarning(address, " which is not within the code space address range!");
        return qlon::kInvalidArgument;
    }
    if (bWrite) {
        if (IsReservedAddress(address) || !DownloadProgramsByte(address)) {
            message = AddressWarning(address, " which is restricted!");
            return qlon::kInvalidArgument;
        }
        m_bLockByteModified = m_bOTPDevice && (address == m_pMCU->dwReadLock || address == m_pMCU->dwWriteLock);
        if (QLON8051_STATUS status = SetModifiedBlocks(1, address, 1, bUpload)) return status;
        m_bImageByteStored[address] = true;
    }
    pCodeSpaceBuffer[address] = value;
    return 0;
}

BOOL CMainFrame::SetCodeSpaceValRestricted(DWORD address, BYTE value, int bWrite, std::string& message,
                                           int bUpload) {
    return StoreCodeByte(address, value, bWrite, message, bUpload) == 0;
}

QLON8051_STATUS CMainFrame::StoreCodeByte(DWORD address, BYTE value, int bWrite, std::string& message,
                                          int bUpload) {
    if (!bWrite) {
        if (address >= kCodeImageSize) return qlon::kRestrictedLocation;
        pCodeSpaceBuffer[address] = value;
        return 0;
    }
    if (CheckFlashGeometry() != 0 || address >= m_pMCU->dwCodeSz) {
        message = AddressWarning(address, " which is not within the code space address range!");
        return qlon::kRestrictedLocation;
    }
    if (IsReservedAddress(address) || !DownloadProgramsByte(address)) {
        message = AddressWarning(address, " which is restricted!");
        return qlon::kRestrictedLocation;
    }
    const DWORD writeLock = m_pMCU->dwWriteLock;
    const BYTE lock = writeLock < kCodeImageSize ? pCodeSpaceBuffer[writeLock] : 0xFF;
    if (PageWriteLocked(lock, address, value)) {
        message = "Warning! An attempt was made to modify flash\naddress " + std::to_string(address) +
                  " which has been write protected!";
        return qlon::kRestrictedLocation;
    }
    m_bLockByteModified = m_bOTPDevice && (address == m_pMCU->dwReadLock || address == writeLock);
    if (QLON8051_STATUS status = SetModifiedBlocks(1, address, 1, bUpload)) return status;
    m_bImageByteStored[address] = true;
    pCodeSpaceBuffer[address] = value;
    return 0;
}

BOOL CMainFrame::UpdateCodeImage(DWORD count, DWORD start, const BYTE* buffer, int bWrite) {
    std::string message;
    const FlashImageState before = bWrite ? SaveFlashImageState() : FlashImageState{};
    for (DWORD i = 0; i < count; ++i) {
        // The edge bytes ask for their blocks from the target, so the bytes of
        // those pages outside the range survive.
        const int upload = m_bFlashPersist || i == 0 || i + 1 == count;
        if (!SetCodeSpaceValRestricted(start + i, buffer[i], bWrite, message, upload)) {
            message += "\n\rCode edit has been cancelled";
            MemoryDiag(message.c_str());
            // The edit is undone whole; blocks that waited to be programmed before it still do.
            if (bWrite) RestoreFlashImageState(before);
            return 0;
        }
    }
    return 1;
}

QLON8051_STATUS CMainFrame::SetModifiedBlocks(DWORD count, DWORD start, int bSet, int bUpload) {
    if (QLON8051_STATUS status = CheckFlashGeometry()) return status;
    if (count == 0) return 0;
    const DWORD reserved = GetFlashReservePage();
    const DWORD last = std::min(GetFlashAddressPage(start + count - 1), kBlockMapSize - 1);
    for (DWORD block = GetFlashAddressPage(start); block <= last; ++block) {
        if (block == reserved) continue;  // never marked, so never programmed
        if (!m_FlashBlockModified[block]) {
            m_FlashBlockBlanked[block] = 0;
            if (bUpload) {
                if (QLON8051_STATUS status = UploadFlashPage(block)) return status;
            } else {
                ClearFlashPageImage(block);
                m_FlashBlockBlanked[block] = 1;
            }
        } else if (bUpload && m_FlashBlockBlanked[block]) {
            if (QLON8051_STATUS status = UploadFlashPage(block)) return status;
        }
        m_FlashBlockModified[block] = static_cast<BYTE>(bSet);
    }
    return 0;
}

// The image bytes of a block, cut to the code space and the image.
static void BlockSpan(const CMainFrame& frame, DWORD block, DWORD* start, DWORD* size) {
    DWORD count = 0, excess = 0;
    frame.GetFlashProgramBlockCount(&count, &excess);
    *start = frame.GetFlashProgramBlockAddress(block);
    *size = (block == count && excess) ? excess : frame.GetFlashProgramBlockSize(block);
    if (*start >= kCodeImageSize) *size = 0;
    else *size = std::min(*size, kCodeImageSize - *start);
}

QLON8051_STATUS CMainFrame::UploadFlashPage(DWORD block) {
    if (QLON8051_STATUS status = CheckFlashGeometry()) return status;
    bool connectedHere = false;
    if (!m_bConnectedState) {
        if (QLON8051_STATUS status = ConnectToPX()) return status;
        connectedHere = true;
    }
    DWORD start = 0, size = 0;
    BlockSpan(*this, block, &start, &size);
    std::vector<BYTE> bytes(size, 0xFF);
    const QLON8051_STATUS status = ReadFlashPage(block, bytes);
    if (status == 0) {
        // Bytes an edit stored since the block was blanked stay as stored.
        const bool blanked = m_FlashBlockBlanked[block] != 0;
        for (DWORD i = 0; i < size; ++i)
            if (!blanked || !m_bImageByteStored[start + i]) pCodeSpaceBuffer[start + i] = bytes[i];
        m_FlashBlockBlanked[block] = 0;
        m_bFlashUploaded = 1;
    }
    if (connectedHere) Disconnect(false);
    return status;
}

QLON8051_STATUS CMainFrame::ReadFlashPage(DWORD block, std::vector<BYTE>& bytes) {
    DWORD start = 0, size = 0;
    BlockSpan(*this, block, &start, &size);
    bytes.assign(size, 0xFF);
    bool locked = false;
    if (QLON8051_STATUS status = JtagRangeReadLocked(start, size, &locked)) return status;
    if (locked) {
        MemoryDiag(*this, "Flash read failure. %s", qlon::kFlashLocked);
        return qlon::kFlashLocked;
    }
    CBoardProtocol& p = *pCBoardProtocol;
    CFlashAccessGuard access(*this, 0);
    QLON8051_STATUS status = access.PreStatus();
    BYTE error = 0;
    if (status == 0 && (status = p.SetFlashAddress(start, m_pMCU->bCodeAddrBits)) != 0)
        MemoryDiag(*this, "Flash read failure.\n(Could not set address pointer.) %s", status);
    if (status == 0 && (status = p.SetFlashControl(1)) != 0)
        MemoryDiag(*this, "Failed setting Flash Control State Read Block. %s", status);
    if (status == 0) {
        status = p.ReadFlashBlock(size, bytes.data(), start, &error);
        // A read-locked chip answers zeros: they must never become the image.
        if (status == 0 && error == 3) status = qlon::kFlashLocked;
        if (status != 0) MemoryDiag(*this, "Flash read failure. %s", status);
    }
    if (status == 0 && (status = p.SetFlashControl(0)) != 0)
        MemoryDiag(*this, "Failed setting Flash Control State to write/read ignore. %s", status);
    const QLON8051_STATUS post = access.Post();
    if (post != 0) MemoryDiag(*this, "Failed Post Flash Access processing. %s", post);
    return status != 0 ? status : post;
}

void CMainFrame::ClearFlashPageImage(DWORD block) {
    DWORD start = 0, size = 0;
    BlockSpan(*this, block, &start, &size);
    std::memset(pCodeSpaceBuffer + start, 0xFF, size);
    std::fill(m_bImageByteStored.begin() + start, m_bImageByteStored.begin() + start + size, false);
}

void CMainFrame::ClearFlashBlockMap() {
    std::memset(m_FlashBlockModified, 0, sizeof m_FlashBlockModified);
    std::memset(m_FlashBlockBlanked, 0, sizeof m_FlashBlockBlanked);
}

void CMainFrame::EraseCodeSpaceImage() {
    std::memset(pCodeSpaceBuffer, 0xFF, std::min(m_pMCU->dwReserveStart, kCodeImageSize));
    m_16BitCheckSumValue = 0;
}

CMainFrame::FlashImageState CMainFrame::SaveFlashImageState() const {
    FlashImageState state;
    state.image.assign(pCodeSpaceBuffer, pCodeSpaceBuffer + kCodeImageSize);
    state.modified.assign(std::begin(m_FlashBlockModified), std::end(m_FlashBlockModified));
    state.blanked.assign(std::begin(m_FlashBlockBlanked), std::end(m_FlashBlockBlanked));
    state.stored = m_bImageByteStored;
    return state;
}

void CMainFrame::RestoreFlashImageState(const FlashImageState& state) {
    std::copy(state.image.begin(), state.image.end(), pCodeSpaceBuffer);
    std::copy(state.modified.begin(), state.modified.end(), std::begin(m_FlashBlockModified));
    std::copy(state.blanked.begin(), state.blanked.end(), std::begin(m_FlashBlockBlanked));
    m_bImageByteStored = state.stored;
}
