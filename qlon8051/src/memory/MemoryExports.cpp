// The exported memory, register and breakpoint functions: their own checks
// (arguments 48, connection 112, halted core 113), then the device object.
#include <cstdint>

#include "BPIF.h"
#include "DeviceConfig.h"
#include "Global.h"
#include "MainFrame.h"
#include "SFRIF.h"
#include "QLON8051.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr int kRamSpace = 0, kCodeSpace = 1, kXramSpace = 2;
constexpr BYTE kScratchFlashSelect = 0x80;

bool InReserved(const MCUstruct& mcu, uint64_t address) {
    return address >= mcu.dwReserveStart && address <= mcu.dwReserveEnd;
}

// Any start and length the caller passes, in 64 bits so that nothing wraps.
uint64_t LastOf(DWORD start, unsigned length) { return uint64_t{start} + length - 1; }

}  // namespace

#define QLON_MEM_FRAME(frame)              \
    CMainFrame* frame = g_pCMainFrame;     \
    if (!frame) return qlon::kNoDeviceObject; \
    frame->m_fileRefusal.Forget()

extern "C" {

// ---- internal RAM and XRAM ----

QLON8051_API QLON8051_STATUS GetRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > f->m_pMCU->dwRamSz) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->ReadMemandWriteFile(wStartAddress, wStartAddress + nLength - 1, kRamSpace, ptrMem);
}

QLON8051_API QLON8051_STATUS SetRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > f->m_pMCU->dwRamSz) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->FillMemorySpace(kRamSpace, wStartAddress, wStartAddress + nLength - 1, ptrMem);
}

QLON8051_API QLON8051_STATUS GetXRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > 0x10000) return 48;
    if (!f->m_bConnectedState) return 112;
    if (f->m_pMCU->dwXRamSz == 0) return 81;
    return f->ReadMemandWriteFile(wStartAddress, wStartAddress + nLength - 1, kXramSpace, ptrMem);
}

QLON8051_API QLON8051_STATUS SetXRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > 0x10000) return 48;
    if (!f->m_bConnectedState) return 112;
    if (f->m_pMCU->dwXRamSz == 0) return 81;
    return f->FillMemorySpace(kXramSpace, wStartAddress, wStartAddress + nLength - 1, ptrMem);
}

// ---- code ----

QLON8051_API QLON8051_STATUS GetCodeMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > 0x20000) return 48;
    if (!f->m_bConnectedState) return 112;
    const MCUstruct& mcu = *f->m_pMCU;
    const uint64_t last = LastOf(wStartAddress, nLength);
    const bool scratchWindow = last >= mcu.dwReserveStart && last >= mcu.dwReserveEnd && mcu.dwReserveEnd == 0xFFFF;
    const bool atLock = wStartAddress == mcu.dwWriteLock || wStartAddress == mcu.dwReadLock;
    // Past the part's code memory there is nothing to read: a read there
    // would hand back bytes no chip holds as if they were code.
    if (!scratchWindow && !atLock && last >= mcu.dwCodeSz) return 48;
    if (scratchWindow) {
        f->pCBoardProtocol->SetJtagFlashSelInfo(kScratchFlashSelect);
        const QLON8051_STATUS status = f->ReadFlash(nLength, wStartAddress, ptrMem, 0, 1);
        f->pCBoardProtocol->SetJtagFlashSelInfo(0);
        return status;
    }
    if (atLock) return f->ReadLockByte(wStartAddress, ptrMem, 1);
    return f->GetEmulatorMemory(ptrMem, wStartAddress, nLength, kCodeSpace);
}

QLON8051_API QLON8051_STATUS SetCodeMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0 || uint64_t{wStartAddress} + nLength > 0x20000) return 48;
    if (!f->m_bConnectedState) return 112;
    const MCUstruct& mcu = *f->m_pMCU;
    const bool atLock = wStartAddress == mcu.dwWriteLock || wStartAddress == mcu.dwReadLock;
    if (atLock && (nLength == 1 || nLength == 2)) {
        BYTE writeLock = 0xFF, readLock = 0xFF;
        if (nLength == 2) {
            writeLock = ptrMem[0];
            readLock = ptrMem[1];
        } else {
            if (wStartAddress == mcu.dwWriteLock) writeLock = ptrMem[0];
            if (wStartAddress == mcu.dwReadLock) readLock = ptrMem[0];
        }
        return f->LockCodeSpace(readLock, writeLock) != 0 ? 98 : 0;
    }
    const uint64_t last = LastOf(wStartAddress, nLength);
    if (InReserved(mcu, wStartAddress) || (last > mcu.dwReserveStart && last < mcu.dwReserveEnd)) return 48;
    if (last >= mcu.dwReserveEnd && mcu.dwReserveEnd == 0xFFFF) {
        f->WriteScratchImage(nLength, wStartAddress, ptrMem);
        return f->WriteScratchMem(nLength, wStartAddress, ptrMem);
    }
    return f->FillMemorySpace(kCodeSpace, wStartAddress, static_cast<DWORD>(last), ptrMem);
}

// ---- scratch pad ----

QLON8051_API QLON8051_STATUS GetScratchPadMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0) return 48;
    if (!f->m_bConnectedState) return 112;
    if (uint64_t{wStartAddress} + nLength > f->m_pMCU->dwScratchSz) return 48;
    return f->ReadScratchFlash(nLength, wStartAddress, ptrMem);
}

QLON8051_API QLON8051_STATUS SetScratchPadMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_MEM_FRAME(f);
    if (!ptrMem || nLength == 0) return 48;
    if (!f->m_bConnectedState) return 112;
    if (uint64_t{wStartAddress} + nLength > f->m_pMCU->dwScratchSz) return 48;
    f->WriteScratchImage(nLength, wStartAddress, ptrMem);
    return f->WriteScratchMem(nLength, wStartAddress, ptrMem);
}

// ---- single SFRs ----

QLON8051_API QLON8051_STATUS GetSFRByte(DWORD SFRAddress, BYTE* pSFRVal) {
    QLON_MEM_FRAME(f);
    if (!pSFRVal) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->pCBoardProtocol->GetSFRregister(SFRAddress, pSFRVal);
}

QLON8051_API QLON8051_STATUS SetSFRByte(DWORD SFRAddress, BYTE SFRVal) {
    QLON_MEM_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    const QLON8051_STATUS status = f->pCBoardProtocol->SetSFRregister(SFRAddress, SFRVal);
    f->pSFRIF->SFRWrittenDirectly(SFRAddress);  // a failed write may have landed all the same
    return status;
}

QLON8051_API QLON8051_STATUS IndGetSFRByte(DWORD SFRAddress, BYTE* pSFRVal) {
    QLON_MEM_FRAME(f);
    if (!pSFRVal) return 48;
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->pCBoardProtocol->C2ReadSFR(static_cast<BYTE>(SFRAddress), pSFRVal);
}

QLON8051_API QLON8051_STATUS IndSetSFRByte(DWORD SFRAddress, BYTE SFRVal) {
    QLON_MEM_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    const QLON8051_STATUS status = f->pCBoardProtocol->C2WriteSFR(static_cast<BYTE>(SFRAddress), SFRVal);
    f->pSFRIF->SFRWrittenDirectly(static_cast<BYTE>(SFRAddress));
    return status;
}

// ---- program counter ----

QLON8051_API QLON8051_STATUS ReadPC(DWORD* pPC) {
    QLON_MEM_FRAME(f);
    if (!pPC) return 48;
    if (!f->m_bConnectedState) return 112;
    if (f->m_DUTState != 1) return 113;
    BYTE pc[2] = {};
    const QLON8051_STATUS status = f->GetSavedRamPair(f->m_PCSaveAddr, pc);
    if (status == 51) return 112;
    if (status == 0) *pPC = DWORD{pc[0]} | DWORD{pc[1]} << 8;
    return status;
}

QLON8051_API QLON8051_STATUS WritePC(DWORD wPC) {
    QLON_MEM_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    if (f->m_DUTState != 1) return 113;
    const MCUstruct& mcu = *f->m_pMCU;
    if (InReserved(mcu, wPC) || wPC >= mcu.dwCodeSz) return 48;
    QLON8051_STATUS status = f->SetSavedRamByte(f->m_PCSaveAddr, CBoardProtocol::Lo(wPC));
    if (status == 0) status = f->SetSavedRamByte(f->m_PCSaveAddr + 1, CBoardProtocol::Hi(wPC));
    return status;
}

// ---- breakpoints ----

QLON8051_API QLON8051_STATUS SetClrBP(int nSet, DWORD wBPAddr) {
    QLON_MEM_FRAME(f);
    const MCUstruct& mcu = *f->m_pMCU;
    if (InReserved(mcu, wBPAddr)) return 129;
    if (wBPAddr >= mcu.dwCodeSz) return 130;
    if (!f->m_bConnectedState) return 112;
    if (f->m_DUTState != 1) return 113;
    CBPIF& bps = *f->pBPIF;
    const long address = static_cast<long>(wBPAddr);
    if (nSet == 0) return bps.RemoveBreakPoint(address);
    if (BPstruct* bp = bps.GetBPstruct(address)) return bp->bEnabled ? 0 : bps.EnableBP(bp);
    return bps.AddBreakPoint(address, -1, nullptr);
}

}  // extern "C"
