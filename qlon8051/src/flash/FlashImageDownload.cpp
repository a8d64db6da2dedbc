// Programming the modified blocks of the code image in one pass, with the
// lock check before anything is touched, progress and cancel, and the
// verification of programmed and downloaded blocks.
#include <cstdio>
#include <vector>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "TransportStatus.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;

// Ids whose flash takes a partial block only in whole 16-bit words.
bool EvenPartialBlock(WORD id) {
    switch (id) {
        case 11: case 12: case 14: case 15: case 17: case 18: case 21: case 22: case 24: case 25: case 26:
        case 28: case 30: case 31: case 32: case 33: case 34: case 35: case 37: case 40: case 41: case 42:
        case 44: case 46: case 47:
            return true;
        default:
            return false;
    }
}

}  // namespace

BOOL CMainFrame::DLModifiedFlashPages(QLON8051_PROGRESS_CALLBACK progress, void* userData, BOOL bFlashErased,
                                      QLON8051_STATUS* status) {
    QLON8051_STATUS unused = 0;
    QLON8051_STATUS& out = status ? *status : unused;
    out = 0;
    if (QLON8051_STATUS geometry = CheckFlashGeometry()) {
        out = geometry;
        return 0;
    }
    const MCUstruct& mcu = *m_pMCU;
    if (mcu.dwReadLock >= kCodeImageSize || mcu.dwWriteLock >= kCodeImageSize) {
        out = 66;
        return 0;
    }
    int reported = 0;
    GetProgress(&reported);
    DWORD N = 0, P = 0;
    GetFlashProgramBlockCount(&N, &P);
    const DWORD reserved = GetFlashReservePage();
    const BYTE* image = pCodeSpaceBuffer;

    BYTE writeLock = 0xFF, readLock = 0xFF;
    out = ReadLockByte(mcu.dwWriteLock, &writeLock, 0);
    if (out == 0) out = ReadLockByte(mcu.dwReadLock, &readLock, 0);
    if (out != 0) return 0;

    // A download that locks the flash cannot verify afterwards: each block is verified as it is written.
    const bool immediate = !m_bOTPDevice && (image[mcu.dwWriteLock] != 0xFF || image[mcu.dwReadLock] != 0xFF);

    bool cacheSaved = false;
    QLON8051_STATUS s = SaveCacheWriteSlot();
    if (s == qlon::kFlashFailure) {
        MemoryDiag("Flash state error preventing cache save and restore operation.");
    } else if (s != 0) {
        MemoryDiag("Save flash cache operation failed.");
        out = s;
        return 0;
    } else {
        cacheSaved = true;
    }
    if ((s = ConfigurePSCTL(0)) != 0) {
        MemoryDiag("SFLE Configuration Error!");
        out = s;
        return 0;
    }
    if ((s = PreFlashAccess(1)) != 0) {
        MemoryDiag("Flash Initialization Error!");
        PostFlashAccess();  // gives back whatever the preparation changed
        RestorePSCTL();
        out = s;
        return 0;
    }
    // Leaves OTP write mode, the flash-access bracket and PSCTL as they were
    // found, also when programming stopped early.
    auto finish = [&]() {
        QLON8051_STATUS r = ClearOTPModeWrite();
        if (r != 0) MemoryDiag(*this, "Failed to clear OTP write mode. %s", r);
        if ((r = PostFlashAccess()) != 0) {
            MemoryDiag(*this, "Flash Configuration Error. %s", r);
            return r;
        }
        if ((r = RestorePSCTL()) != 0) MemoryDiag(*this, "Restore SFLE error.%s", r);
        return r;
    };
    auto giveUp = [&](QLON8051_STATUS why) {
        out = why;
        finish();
        return 0;
    };
    if ((s = SetOTPModeWrite()) != 0) {
        MemoryDiag(*this, "Failed to set OTP write mode. %s", s);
        PostFlashAccess();
        RestorePSCTL();
        out = s;
        return 0;
    }
    if (P != 0 && EvenPartialBlock(mcu.hardwareId)) P += P % 2;

    auto blockEnd = [&](DWORD block) {
        return GetFlashProgramBlockAddress(block) + (block == N ? P : GetFlashProgramBlockSize(block));
    };
    // Nothing is erased or written when any marked block is write protected.
    if (writeLock != 0xFF || readLock != 0xFF) {
        for (DWORD block = 0; block <= N; ++block) {
            if (block == reserved || !m_FlashBlockModified[block] || (block == N && P == 0)) continue;
            const DWORD last = blockEnd(block) - 1;
            if (PageWriteLocked(writeLock, last, image[last])) {
                std::fprintf(stderr, "Flash block at address %04lXH is write protected.\n",
                             static_cast<unsigned long>(GetFlashProgramBlockAddress(block)));
                return giveUp(qlon::kFlashLocked);
            }
        }
    }

    // A block whose erase or programming failed stays marked with the host's
    // bytes: the next download programs it whole again, and no later touch
    // reloads it from what the failed operation left on the chip.
    auto program = [&](DWORD block, DWORD size) {
        const DWORD address = GetFlashProgramBlockAddress(block);
        if (!bFlashErased) {
            if (QLON8051_STATUS erase = FlashPageErase(address)) {
                out = erase;
                return false;
            }
        }
        QLON8051_STATUS why = 0;
        if (!DownloadFlashBlock(address, size, image, immediate, &why)) {
            out = qlon::TransportOr(why, qlon::kFlashFailure);
            return false;
        }
        if (immediate) m_FlashBlockModified[block] = 0;
        return true;
    };
    // The blocks holding the lock bytes go last: a lock set before other
    // blocks are written would refuse them, and a cancel must lock nothing.
    const DWORD lockBlocks[2] = {GetFlashAddressPage(mcu.dwWriteLock), GetFlashAddressPage(mcu.dwReadLock)};
    auto holdsLock = [&](DWORD block) { return immediate && (block == lockBlocks[0] || block == lockBlocks[1]); };

    bool cancelled = false;
    for (DWORD block = 0; block < N; ++block) {
        if (m_FlashBlockModified[block] && block != reserved && !holdsLock(block)) {
            if (!program(block, GetFlashProgramBlockSize(block))) return giveUp(out);
        }
        if (progress) {
            const float share = static_cast<float>(block) / static_cast<float>(N);
            const float percent = static_cast<float>(reported) + share * static_cast<float>(100 - reported);
            if (SetProgress(static_cast<int>(percent), progress, userData) == qlon::kDownloadCancelled) {
                cancelled = true;
                break;
            }
        }
    }
    if (!cancelled) {
        if (P != 0 && m_FlashBlockModified[N] && N != reserved && !holdsLock(N) && !program(N, P))
            return giveUp(out);
        for (DWORD block : {lockBlocks[0], lockBlocks[1]}) {
            if (!holdsLock(block) || block == reserved || !m_FlashBlockModified[block]) continue;
            if (block == N && P == 0) continue;
            if (!program(block, block == N ? P : GetFlashProgramBlockSize(block)))
                return giveUp(out);
        }
    }

    if ((s = finish()) != 0) {
        out = s;
        return 0;
    }
    if (cacheSaved) {
        s = RestoreCacheWriteSlot();
        if (s == qlon::kFlashLocked) {
            MemoryDiag("Locked flash prevented cache restore");
        } else if (s != 0) {
            MemoryDiag(*this, "Error completing operation %s", s);
            out = s;
            return 0;
        }
    }
    // After a cancel the image keeps lock values not yet programmed, for the next download.
    s = ReadLockByte(mcu.dwWriteLock, &writeLock, cancelled ? 0 : 1);
    if (s == 0) s = ReadLockByte(mcu.dwReadLock, &readLock, cancelled ? 0 : 1);
    // Blocks not yet verified stay marked: the next download programs them again.
    if (s != 0) {
        out = s;
        return 0;
    }
    // Blocks a cancel left unprogrammed stay marked for the next download.
    if (cancelled) {
        out = qlon::kDownloadCancelled;
        return 1;
    }
    if (!immediate) {
        for (DWORD block = 0; block <= N; ++block) {
            if (block == reserved || !m_FlashBlockModified[block]) continue;
            if (block == N && P == 0) break;
            QLON8051_STATUS verify = 0;
            const DWORD size = block == N ? P : GetFlashProgramBlockSize(block);
            // A block that does not verify keeps its mark, to be programmed again.
            if (!VerifyBlock(GetFlashProgramBlockAddress(block), size, image, &verify)) {
                out = verify ? verify : qlon::kCrcFailure;
                return 1;
            }
            m_FlashBlockModified[block] = 0;
        }
    }
    m_bLockByteModified = 0;
    return 1;
}

BOOL CMainFrame::VerifyBlock(DWORD start, DWORD size, const BYTE* image, QLON8051_STATUS* status) {
    if (IsReservedAddress(start)) return 1;
    if (start > kCodeImageSize || size > kCodeImageSize - start) return 0;
    m_bAccessingFlash = 1;
    BOOL verified = 0;
    if (m_nPXprotocol == 1 && !IsBankedCode())
        verified = C2CRCVerifyFlashBlock(size, start, image + start, status);
    else
        verified = CRCVerifyFlashBlock(size, start, image + start, 0, status);
    m_bAccessingFlash = 0;
    if (!verified) MemoryDiag("Flash Verify Cancelled!");
    return verified;
}

QLON8051_STATUS CMainFrame::VerifyFlashPages() {
    if (QLON8051_STATUS status = CheckFlashGeometry()) return status;
    DWORD N = 0, P = 0;
    GetFlashProgramBlockCount(&N, &P);
    for (DWORD block = 0; block < N; ++block) {
        if (!m_FlashBlockModified[block]) continue;
        // A time-out or a gone cable compared nothing: said as such, not as
        // flash that differs.
        QLON8051_STATUS why = 0;
        if (!VerifyBlock(GetFlashProgramBlockAddress(block), GetFlashProgramBlockSize(block), pCodeSpaceBuffer, &why)) {
            ClearFlashBlockMap();
            return qlon::TransportOr(why, qlon::kCrcFailure);
        }
        m_FlashBlockModified[block] = 0;
    }
    return 0;
}
