// The read and write dispatchers of the memory spaces: 0 internal RAM,
// 1 code, 2 XRAM, 3 private (debug) RAM, 4 scratch pad, 5 SFRs.
#include <algorithm>
#include <array>
#include <string>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "SFRIF.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;
constexpr DWORD kXramImageSize = 0x10000;
constexpr DWORD kPrivateRamImageSize = 65;
constexpr DWORD kSfrFirst = 0x80;
constexpr DWORD kSfrEnd = 0x100;
constexpr unsigned kPiece = 255;
// What the code read's error byte says when a locked block was met.
constexpr BYTE kLockedBlock = 3;

bool InRange(DWORD start, DWORD length, DWORD first, DWORD end) {
    return start >= first && start <= end && length <= end - start;
}

}  // namespace

bool CMainFrame::SpaceRangeValid(int space, DWORD start, DWORD length) const {
    switch (space) {
    case 0: return InRange(start, length, 0, std::min<DWORD>(m_pMCU->dwRamSz, 0x100));
    case 1: return InRange(start, length, 0, kCodeImageSize);
    case 2: return InRange(start, length, 0, kXramImageSize);
    case 3: return InRange(start, length, 0, kPrivateRamImageSize);
    case 4: return InRange(start, length, 0, std::min(m_pMCU->dwScratchSz, kScratchImageSize));
    case 5: return InRange(start, length, kSfrFirst, kSfrEnd);
    default: return false;
    }
}

QLON8051_STATUS CMainFrame::GetEmulatorMemory(BYTE* buffer, DWORD address, unsigned length, int space) {
    if (!SpaceRangeValid(space, address, length)) return 48;
    if (!m_bConnectedState) {
        std::fill(buffer, buffer + length, BYTE{0});
        return 112;
    }
    switch (space) {
    case 0: return ReadRamSpace(buffer, address, length);
    case 1: return ReadCodeSpace(buffer, address, length);
    case 2: {
        const QLON8051_STATUS status = ReadXRAM(length, address, buffer);
        // A failed read leaves the image as it was: it holds what was last seen.
        if (status == 0) std::copy(buffer, buffer + length, pXRamSpaceBuffer + address);
        return status;
    }
    case 3: {
        const QLON8051_STATUS status = ReadPrivateRAM(length, static_cast<int>(address), buffer);
        if (status == 0) std::copy(buffer, buffer + length, pPrivateRamBuffer + address);
        return status;
    }
    case 4: return ReadScratchFlash(length, address, buffer);
    default: return pSFRIF->ReadSFRSpace(buffer, address, length);
    }
}

QLON8051_STATUS CMainFrame::ReadRamSpace(BYTE* buffer, DWORD address, unsigned length) {
    QLON8051_STATUS status = ReadRAM(length, static_cast<int>(address), buffer);
    if (status != 0) return status;
    if (address < 3) {
        // The live R0 to R2 belong to the debug firmware; the user's are saved.
        BYTE r0r1[2] = {}, r2[2] = {};
        status = GetSavedRamPair(m_R0SaveAddr, r0r1);
        if (status == 0) status = GetSavedRamPair(m_R2SaveAddr, r2);
        if (status != 0) return status;
        const BYTE saved[3] = {r0r1[0], r0r1[1], r2[0]};
        for (DWORD a = address; a < 3 && a < address + length; ++a) buffer[a - address] = saved[a];
    }
    for (unsigned i = 0; i < length; ++i) SetRamSpaceVal(address + i, buffer[i]);
    return 0;
}

QLON8051_STATUS CMainFrame::ReadCodeSpace(BYTE* buffer, DWORD address, unsigned length) {
    const DWORD last = address + length - 1;
    BYTE error = 0x0D;
    QLON8051_STATUS status = ReadFlash(length, address, buffer, 0, 1, &error);
    bool locked = error == kLockedBlock;
    if (status == 0 && !locked) {
        status = JtagRangeReadLocked(address, length, &locked);
        if (status != 0) return status;
    }
    if (locked) {
        // Page by page, so that the pages that are not locked still read.
        if (GetFlashAddressPage(address) != GetFlashAddressPage(last)) {
            DWORD at = address;
            for (DWORD page = GetFlashAddressPage(address); page <= GetFlashAddressPage(last) && at <= last; ++page) {
                const DWORD pageLast = GetFlashProgramBlockAddress(page) + GetFlashProgramBlockSize(page) - 1;
                const DWORD pieceLast = std::min(pageLast, last);
                if (pieceLast >= at) ReadFlash(pieceLast - at + 1, at, buffer + (at - address), 0, 0);
                at = GetFlashProgramBlockAddress(page + 1);
            }
        }
    } else if (status != 0) {
        return status;
    }
    status = 0;
    const DWORD writeLock = m_pMCU->dwWriteLock, readLock = m_pMCU->dwReadLock;
    auto inRange = [&](DWORD lock) { return lock >= address && lock <= last; };
    if (inRange(writeLock)) status = ReadLockByte(writeLock, &buffer[writeLock - address], 1);
    if (readLock != writeLock && inRange(readLock)) status = ReadLockByte(readLock, &buffer[readLock - address], 1);
    if (status != 0) return status;
    // A range with locked bytes has not been read whole: that is not success.
    return locked ? 96 : 0;
}

QLON8051_STATUS CMainFrame::ReadMemandWriteFile(DWORD start, DWORD end, int space, BYTE* buffer) {
    if (end < start) return 48;
    const DWORD length = end - start + 1;
    std::array<BYTE, kPiece> piece{};
    for (DWORD done = 0; done < length;) {
        const unsigned k = static_cast<unsigned>(std::min<DWORD>(kPiece, length - done));
        const QLON8051_STATUS status = GetEmulatorMemory(piece.data(), start + done, k, space);
        if (status != 0) return status;
        std::copy(piece.begin(), piece.begin() + k, buffer + done);
        done += k;
    }
    return 0;
}

QLON8051_STATUS CMainFrame::FillMemorySpace(BYTE space, DWORD start, DWORD end, const BYTE* data) {
    if (end < start) return 48;
    const DWORD count = end - start + 1;
    if (space > 3) return 97;
    if (!SpaceRangeValid(space, start, count)) return 48;
    switch (space) {
    case 0:
        for (DWORD i = 0; i < count; ++i) SetRamSpaceVal(start + i, data[i]);
        return WriteRAM(count, static_cast<int>(start), pRamSpaceBuffer + start);
    case 1: return WriteCodeSpace(start, count, data);
    case 2:
        std::copy(data, data + count, pXRamSpaceBuffer + start);
        return WriteXRAM(count, start, pXRamSpaceBuffer + start);
    default:
        for (DWORD i = 0; i < count; ++i) SetPrivateRamSpaceVal(start + i, data[i]);
        return WritePrivateRAM(count, static_cast<int>(start), pPrivateRamBuffer + start);
    }
}

QLON8051_STATUS CMainFrame::WriteCodeSpace(DWORD start, DWORD count, const BYTE* data) {
    const DWORD last = start + count - 1;
    // A byte no block program would reach is refused before anything is read or erased.
    for (DWORD a = start; a <= last; ++a)
        if (!IsReservedAddress(a) && a < m_pMCU->dwCodeSz && !DownloadProgramsByte(a))
            return 48;
    for (DWORD lock : {m_pMCU->dwWriteLock, m_pMCU->dwReadLock}) {
        if (lock >= kCodeImageSize) continue;
        const QLON8051_STATUS status = ReadLockByte(lock, &pCodeSpaceBuffer[lock], 0);
        if (status != 0) return status;
    }
    std::string message;
    const FlashImageState before = SaveFlashImageState();
    for (DWORD a = start; a <= last; ++a) {
        // Only the two edge pages may need their other bytes from the target.
        const int upload = (a == start || a == last) ? 1 : 0;
        if (QLON8051_STATUS status = StoreCodeByte(a, data[a - start], 1, message, upload)) {
            // Nothing of a refused write stays in the image; blocks that waited to be programmed still do.
            RestoreFlashImageState(before);
            return status;
        }
    }
    QLON8051_STATUS status = 0;
    if (!DLModifiedFlashPages(nullptr, nullptr, 0, &status) && status == 0) return 97;
    return status;
}
