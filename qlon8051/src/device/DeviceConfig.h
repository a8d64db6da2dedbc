// The device record: everything the library knows about the target chip,
// filled by the description sequence (CMainFrame::SetTargetDependencies).
#pragma once

#include "QLON8051.h"

struct MCUstruct {
    BYTE bCodeAddrBits;  // flash address width: 16, or 17 for 128 KB parts
    BYTE bDSRderiv;      // derivative id
    BYTE bDSRrevision;   // debug-firmware revision id
    BYTE bFLscale;       // flash timing scale written before flash operations
    BYTE bSFRset;        // unused, stays 0
    BYTE bPartRev;       // chip revision
    DWORD dwCodeSz;      // code space as addressed (on some parts flash plus the scratch pad)
    DWORD dwLockSectorSize;
    DWORD dwPageSize;
    DWORD dwRamSz;
    DWORD dwReadLock;
    DWORD dwReserveEnd;
    DWORD dwReserveStart;
    DWORD dwScratchSz;  // 0: no scratch pad; never above the 1 KiB image
    DWORD dwScratchStart;
    DWORD dwWriteLock;
    WORD hardwareId;
    DWORD dwXRamSz;         // 0x10000 for a full external memory bus
    DWORD dwProtectedFWSz;  // protected firmware at the bottom of flash
    bool isCodeBanked;
    int nHardwareBP;
    char sName[64];
};

// Size of the host's scratch-pad image.
constexpr DWORD kScratchImageSize = 1024;

// The debug firmware keeps a register only at a save address inside its save
// area (0x20 to 0x3F); any other address means the register is used live.
constexpr BYTE kSaveAreaFirst = 0x20;
constexpr BYTE kSaveAreaLast = 0x3F;
constexpr bool IsSaveAreaAddr(BYTE address) { return address >= kSaveAreaFirst && address <= kSaveAreaLast; }
