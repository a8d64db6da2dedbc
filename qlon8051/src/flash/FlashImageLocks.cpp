// Flash lock bytes: which addresses a lock byte protects, whether the target
// is locked, and programming new lock values.
#include <cstdio>

#include "DeviceConfig.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "TransportStatus.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;

}  // namespace

BOOL CMainFrame::PageWriteLocked(BYTE lock, DWORD address, BYTE value) const {
    if (m_pMCU->dwLockSectorSize == m_pMCU->dwCodeSz) return lock < 0xF0;
    if (m_pMCU->dwLockSectorSize == m_pMCU->dwPageSize) return PageLockedComplement(lock, address, value);
    return PageLocked(lock, address);
}

BOOL CMainFrame::PageLocked(BYTE lock, DWORD address) const {
    if (lock == 0xFF) return 0;
    if (m_pMCU->dwLockSectorSize == 0) return 1;  // no sector map: any lock protects everything
    const DWORD sector = (address / m_pMCU->dwLockSectorSize) % 32;
    return sector >= 8 || (lock & (1u << sector)) == 0;
}

BOOL CMainFrame::PageLockedComplement(BYTE lock, DWORD address, BYTE /*value*/) const {
    if (lock == 0xFF) return 0;
    const uint32_t lastLocked = static_cast<uint32_t>(lock) * m_pMCU->dwPageSize - 1u;  // lock 0: every address
    if (address <= lastLocked) return 1;
    // A set lock also protects the sector that holds the lock bytes.
    const DWORD lockSector = m_pMCU->hardwareId == 50 ? 64 : m_pMCU->dwLockSectorSize;
    return address >= m_pMCU->dwReserveStart - lockSector && address < m_pMCU->dwReadLock;
}

QLON8051_STATUS CMainFrame::FlashLocked(int* locked) {
    *locked = 0;
    BYTE writeLock = 0xFF, readLock = 0xFF;
    if (QLON8051_STATUS status = ReadLockByte(m_pMCU->dwWriteLock, &writeLock, 0)) return status;
    if (m_pMCU->dwReadLock == m_pMCU->dwWriteLock)
        readLock = writeLock;
    else if (QLON8051_STATUS status = ReadLockByte(m_pMCU->dwReadLock, &readLock, 0))
        return status;
    *locked = LockBytesLockFlash(writeLock, readLock);
    return 0;
}

BOOL CMainFrame::LockBytesLockFlash(BYTE writeLock, BYTE readLock) const {
    if (writeLock == 0xFF && readLock == 0xFF) return 0;
    const BYTE deriv = m_pMCU->bDSRderiv;
    if (m_pMCU->hardwareId == 37 && (deriv == 0x40 || deriv == 0x50 || deriv == 0x51 || deriv == 0x52))
        return static_cast<DWORD>(writeLock) * m_pMCU->dwPageSize < m_pMCU->dwCodeSz ? 0 : 1;
    return 1;
}

bool CMainFrame::FlashKnownLocked() const {
    if (m_knownWriteLock < 0 && m_knownReadLock < 0) return false;
    const auto known = [](int value) { return static_cast<BYTE>(value < 0 ? 0xFF : value); };
    return LockBytesLockFlash(known(m_knownWriteLock), known(m_knownReadLock)) != 0;
}

void CMainFrame::NoteLockBytes(int writeLock, int readLock) {
    m_knownWriteLock = writeLock;
    m_knownReadLock = readLock;
}

QLON8051_STATUS CMainFrame::LockCodeSpace(BYTE readLockValue, BYTE writeLockValue) {
    const DWORD readAt = m_pMCU->dwReadLock, writeAt = m_pMCU->dwWriteLock;
    if (readAt >= kCodeImageSize || writeAt >= kCodeImageSize) return 66;
    bool writeChanged = false, readChanged = false;
    BYTE current = 0xFF;
    if (QLON8051_STATUS status = ReadLockByte(writeAt, &current, 1)) return status;
    if (writeLockValue != 0xFF && writeLockValue != current) {
        pCodeSpaceBuffer[writeAt] = writeLockValue;
        writeChanged = true;
    }
    if (readAt != writeAt) {
        if (QLON8051_STATUS status = ReadLockByte(readAt, &current, 1)) return status;
        if (readLockValue != 0xFF && readLockValue != current) {
            pCodeSpaceBuffer[readAt] = readLockValue;
            readChanged = true;
        }
    }
    if (!writeChanged && !readChanged) return 0;

    CFlashAccessGuard access(*this, 1);
    QLON8051_STATUS status = access.PreStatus();
    if (status != 0) return status;
    if (m_bOTPDevice) {
        status = SetOTPModeWrite();
        if (status == 0) status = pCBoardProtocol->C2WriteProgramBlock(1, writeAt, pCodeSpaceBuffer + writeAt);
        const QLON8051_STATUS clear = ClearOTPModeWrite();
        if (status == 0) status = clear;
    } else {
        // Programming without erase ANDs bytes into flash: only the changed
        // lock bytes are written, so no other (perhaps stale) image byte is,
        // and no page that the new write lock protects is touched. A gone
        // cable or an unanswered write says so: the lock may well have taken.
        QLON8051_STATUS why = 0;
        if (readChanged && !ProgramFlashBlock(readAt, 1, pCodeSpaceBuffer + readAt, 0, &why))
            status = qlon::TransportOr(why, qlon::kLockFailed);
        if (status == 0 && writeChanged && !ProgramFlashBlock(writeAt, 1, pCodeSpaceBuffer + writeAt, 0, &why))
            status = qlon::TransportOr(why, qlon::kLockFailed);
    }
    // The bracket is closed also after a failed write.
    const QLON8051_STATUS post = access.Post();
    if (status == 0 && post == 0) NoteLockBytes(pCodeSpaceBuffer[writeAt], pCodeSpaceBuffer[readAt]);
    return status != 0 ? status : post;
}
