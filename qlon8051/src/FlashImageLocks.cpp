// Flash lock bytes: which addresses a lock byte protects, whether the target
// is locked, and programming new lock values.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DeviceConfig.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;
constexpr QLON8051_STATUS kCannotLock = 98;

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
    if (writeLock == 0xFF && readLock == 0xFF) return 0;
    const BYTE deriv = m_pMCU->bDSRderiv;
    if (m_pMCU->hardwareId == 37 && (deriv == 0x40 || deriv == 0x50 || deriv == 0x51 || deriv == 0x52)) {
        *locked = static_cast<DWORD>(writeLock) * m_pMCU->dwPageSize < m_pMCU->dwCodeSz ? 0 : 1;
        return 0;
    }
    *locked = 1;
    return 0;
}

// Programming without erase ANDs the bytes into flash, so the block is
// written from the chip's own bytes (`chip`) with only the lock bytes replaced.
QLON8051_STATUS CMainFrame::ProgramLockBlock(DWORD block, std::vector<BYTE> chip) {
    const DWORD start = GetFlashProgramBlockAddress(block);
    const DWORD size = static_cast<DWORD>(chip.size());
    for (DWORD lockAddress : {m_pMCU->dwWriteLock, m_pMCU->dwReadLock})
        if (lockAddress >= start && lockAddress < start + size) chip[lockAddress - start] = pCodeSpaceBuffer[lockAddress];
    return ProgramFlashBlock(start, size, chip.data(), 0) ? 0 : kCannotLock;
}

// The chip's bytes of a lock block; a read-locked chip shows none, and then
// erased bytes leave flash as it is.
static std::vector<BYTE> ChipBytes(CMainFrame& frame, DWORD block) {
    std::vector<BYTE> bytes;
    if (frame.ReadFlashPage(block, bytes) != 0) {
        std::fill(bytes.begin(), bytes.end(), 0xFF);
    } else if (!frame.m_FlashBlockModified[block]) {
        // An unmarked block's image learns the chip's bytes; the new lock values stay.
        const DWORD start = frame.GetFlashProgramBlockAddress(block);
        const MCUstruct& mcu = *frame.m_pMCU;
        for (DWORD i = 0; i < bytes.size(); ++i)
            if (start + i != mcu.dwWriteLock && start + i != mcu.dwReadLock) frame.pCodeSpaceBuffer[start + i] = bytes[i];
    }
    return bytes;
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

    const DWORD writeBlock = GetFlashAddressPage(writeAt), readBlock = GetFlashAddressPage(readAt);
    std::vector<BYTE> writeBlockBytes, readBlockBytes;
    if (!m_bOTPDevice) {
        if (writeBlock == readBlock || writeChanged) writeBlockBytes = ChipBytes(*this, writeBlock);
        if (writeBlock != readBlock && readChanged) readBlockBytes = ChipBytes(*this, readBlock);
    }
    CFlashAccessGuard access(*this, 1);
    QLON8051_STATUS status = access.PreStatus();
    if (status != 0) return status;
    if (m_bOTPDevice) {
        status = SetOTPModeWrite();
        if (status == 0) status = pCBoardProtocol->C2WriteProgramBlock(1, writeAt, pCodeSpaceBuffer + writeAt);
        const QLON8051_STATUS clear = ClearOTPModeWrite();
        if (status == 0) status = clear;
    } else {
        if (!writeBlockBytes.empty()) status = ProgramLockBlock(writeBlock, writeBlockBytes);
        if (status == 0 && !readBlockBytes.empty()) status = ProgramLockBlock(readBlock, readBlockBytes);
        if (status != 0) status = kCannotLock;
    }
    // The bracket is closed also after a failed write.
    const QLON8051_STATUS post = access.Post();
    return status != 0 ? status : post;
}
