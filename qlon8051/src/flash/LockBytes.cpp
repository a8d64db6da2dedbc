// Reading flash into the code or scratch image, and the lock bytes, which a
// read-locked chip only shows through an SFR that mirrors them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "DeviceConfig.h"
#include "FlashAccess.h"
#include "MainFrame.h"
#include "boardprotocol.h"

namespace {

constexpr BYTE kLockedError = 3;

// Eight bytes at the top of some parts' flash that a block read does not
// return correctly; they are read again on their own.
struct EightByteArea {
    WORD hardwareId;
    DWORD start;
};
const EightByteArea kEightByteAreas[] = {{24, 0x3FF8}, {25, 0x3FF8}, {26, 0x1FF8}, {44, 0xFFF8}, {47, 0x07F8}};

// Where a read-locked chip mirrors its read-lock byte.
struct LockMirror {
    std::initializer_list<WORD> hardwareIds;
    BYTE pageRegister;  // 0: none
    BYTE pageValue;
    bool onlyWhenDiffers;  // the page register is written (and restored) only when it differs
    BYTE mirror;
    bool complement;
};
const LockMirror kLockMirrors[] = {
    {{8, 9, 10, 13, 20, 29}, 0, 0, false, 0xB5, true},
    {{15}, 0, 0, false, 0xB4, true},
    {{11}, 0x97, 0, false, 0xB5, true},
    {{21}, 0xA7, 1, false, 0xAC, true},
    {{18}, 0xA7, 1, false, 0xA4, false},
    {{30}, 0xA7, 1, false, 0xA4, true},
    {{35}, 0xA7, 1, false, 0xB5, true},
    {{12, 17, 22, 28, 31, 33, 34, 37, 41, 42, 46}, 0xA7, 1, false, 0xB5, false},
    {{32}, 0xA7, 1, false, 0xB6, false},
    {{14}, 0xA7, 1, false, 0xB5, true},
    {{24, 25, 26, 44}, 0xBF, 1, true, 0xA7, false},
    {{40}, 0xBF, 1, true, 0xB3, true},
    {{43}, 0xA7, 1, true, 0xB3, true},
    {{48, 52, 54, 57, 58, 59, 60}, 0xA7, 1, true, 0xB5, true},
    {{50}, 0xA7, 1, true, 0xB5, true},
};

const LockMirror* MirrorOf(WORD hardwareId) {
    for (const auto& row : kLockMirrors)
        if (std::find(row.hardwareIds.begin(), row.hardwareIds.end(), hardwareId) != row.hardwareIds.end()) return &row;
    return nullptr;
}

constexpr WORD kNoLockAccessPart = 36;
constexpr WORD kTwoProbePart = 50;
constexpr DWORD kTwoProbeWriteLockProbe = 0xFB80;
constexpr DWORD kCodeImageSize = 0x20000;

}  // namespace

QLON8051_STATUS CMainFrame::ReadFlash(DWORD count, DWORD start, BYTE* buffer, int bScratch, int bUpdateImage,
                                      BYTE* errorCode) {
    CBoardProtocol& p = *pCBoardProtocol;
    QLON8051_STATUS status = ConfigurePSCTL(bScratch);
    if (status != 0) {
        std::fputs("SFLE Configuration error.\n", stderr);
        return status;
    }
    // Inside the flash bracket; the bracket is closed and PSCTL put back on
    // every path, so a failed read never leaves the chip in flash-read mode.
    auto readInBracket = [&]() -> QLON8051_STATUS {
        CFlashAccessGuard bracket(*this, 0);
        if (bracket.PreStatus() != 0) {
            std::fputs("Flash Initialization error.\n", stderr);
            return bracket.PreStatus();
        }
        QLON8051_STATUS s = p.SetFlashAddress(start & 0xFFFF, m_pMCU->bCodeAddrBits);
        if (s != 0) {
            PrintStatus("Flash read failed.\n(Could not set address pointer.) %s\n", s);
            return s;
        }
        s = p.SetFlashControl(1);
        if (s != 0) {
            PrintStatus("Failed setting Flash Control State Read Block. %s\n", s);
            return s;
        }
        s = p.ReadFlashBlock(count, buffer, start, errorCode);
        for (const auto& area : kEightByteAreas) {
            if (s != 0 || count <= 1 || area.hardwareId != m_pMCU->hardwareId) continue;
            if (start >= area.start + 8 || start + count <= area.start) continue;
            BYTE eight[8] = {};
            s = p.ReadFlashBlock(8, eight, area.start, nullptr);
            for (DWORD a = std::max(start, area.start); s == 0 && a < std::min(start + count, area.start + 8); ++a)
                buffer[a - start] = eight[a - area.start];
        }
        if (s == 0 && bUpdateImage) {
            // Bytes read from the chip are stored as they are: no write checks
            // apply. A block still waiting to be programmed keeps the host's
            // bytes: what a failed programming left on the chip must not
            // become what the retry programs.
            BYTE* image = bScratch ? pScratchSpaceBuffer : pCodeSpaceBuffer;
            const DWORD size = bScratch ? kScratchImageSize : kCodeImageSize;
            for (DWORD i = 0; i < count && start + i < size; ++i) {
                const DWORD block = GetFlashAddressPage(start + i);
                if (!bScratch && block < std::size(m_FlashBlockModified) && m_FlashBlockModified[block]) continue;
                image[start + i] = buffer[i];
            }
        }
        const QLON8051_STATUS ignore = p.SetFlashControl(0);
        if (ignore != 0) PrintStatus("Failed setting Flash Control State to write/read ignore. %s\n", ignore);
        if (s == 0) s = ignore;
        const QLON8051_STATUS post = bracket.Post();
        if (post != 0) PrintStatus("Failed Post Flash Access processing. %s\n", post);
        return s != 0 ? s : post;
    };
    status = readInBracket();
    const QLON8051_STATUS restore = RestorePSCTL();
    if (restore != 0) std::fputs("Restore SFLE error.\n", stderr);
    return status != 0 ? status : restore;
}

QLON8051_STATUS CMainFrame::ReadLockByte(DWORD address, BYTE* value, int bUpdateImage) {
    const QLON8051_STATUS status = ReadLockByteFromChip(address, value, bUpdateImage);
    if (status == 0) {
        NoteLockBytes(address == m_pMCU->dwWriteLock ? *value : m_knownWriteLock,
                      address == m_pMCU->dwReadLock ? *value : m_knownReadLock);
    }
    return status;
}

QLON8051_STATUS CMainFrame::ReadLockByteFromChip(DWORD address, BYTE* value, int bUpdateImage) {
    const WORD id = m_pMCU->hardwareId;
    if (id == kNoLockAccessPart) {
        *value = 0xFF;
        return 0;
    }
    const LockMirror* row = MirrorOf(id);
    if (!row) return ReadFlash(1, address, value, 0, bUpdateImage);

    const DWORD probeAt = (id == kTwoProbePart && address == m_pMCU->dwWriteLock) ? kTwoProbeWriteLockProbe : 0;
    BYTE probe = 0, error = 0x0D;
    QLON8051_STATUS status = ReadFlash(1, probeAt, &probe, 0, 0, &error);
    if (status != 0) return status;
    if (error != kLockedError || (id == kTwoProbePart && address != m_pMCU->dwReadLock))
        return ReadFlash(1, address, value, 0, bUpdateImage);

    // Read-locked: the mirror SFR, on its page, through direct C2 accesses.
    CBoardProtocol& p = *pCBoardProtocol;
    BYTE savedPage = 0;
    bool switched = false;
    if (row->pageRegister) {
        status = p.C2ReadSFR(row->pageRegister, &savedPage);
        if (status != 0) return status;
        switched = !row->onlyWhenDiffers || savedPage != row->pageValue;
        if (switched) status = p.C2WriteSFR(row->pageRegister, row->pageValue);
    }
    BYTE mirror = 0;
    if (status == 0) status = p.C2ReadSFR(row->mirror, &mirror);
    if (switched) {
        const QLON8051_STATUS restore = p.C2WriteSFR(row->pageRegister, savedPage);
        if (status == 0) status = restore;
    }
    if (status != 0) return status;

    const DWORD lockAt = m_pMCU->dwReadLock;
    const BYTE imaged = lockAt < kCodeImageSize ? pCodeSpaceBuffer[lockAt] : 0xFF;
    BYTE result = row->complement ? static_cast<BYTE>(~mirror) : mirror;
    if (!row->complement && mirror == 0xFF && imaged != 0xFF) result = imaged;
    if (lockAt < kCodeImageSize) pCodeSpaceBuffer[lockAt] = result;
    *value = result;
    return 0;
}

QLON8051_STATUS CMainFrame::JtagRangeReadLocked(DWORD start, DWORD count, bool* locked) {
    *locked = false;
    // Over C2 the adapter's error byte says so; JTAG answers zeros without a word.
    if (m_nPXprotocol == 1 || count == 0) return 0;
    BYTE lock = 0xFF;
    if (QLON8051_STATUS status = ReadLockByte(m_pMCU->dwReadLock, &lock, 0)) return status;
    if (lock == 0xFF) return 0;
    for (DWORD a = start; a < start + count && !*locked; ++a) *locked = PageWriteLocked(lock, a, 0) != 0;
    return 0;
}
