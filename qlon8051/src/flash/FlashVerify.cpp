// Verifying programmed flash: a host CRC compared by the adapter or by the
// chip's CRC engine, the banked and JTAG CRC paths, and a read-back compare.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "DeviceConfig.h"
#include "DeviceTables.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "SFRIF.h"
#include "boardprotocol.h"
#include "TransportStatus.h"
#include "StatusCodes.h"

namespace {

// Decides whether a programmed range matches the host's bytes. CRCVerifyFlashBlock selects the
// code bank where needed, compares 256-byte blocks over JTAG, and hands banked C2 parts to
// C2CRCVerifyFlashBlock. That one fills up each CRC block and picks, by hardware id, an adapter
// CRC command, the chip's own engine in C2HardwareCRCFlashBlock, or the read-back compare in
// VerifyFlashBlock. The bank, page and control registers are saved before they are changed, since
// their old values are written back after the comparison.
constexpr DWORD kCodeImageSize = 0x20000;
constexpr DWORD kJtagCrcBlock = 256;
constexpr DWORD kBankSize = 0x8000;
constexpr BYTE kSfrPageRegister = 0xA7;
constexpr BYTE kC2DebugRegister = 0x02;
constexpr uint64_t kCrcEngineLimitMs = 1000;

// One chip CRC engine: registers with their SFR pages and how it is started.
struct CrcEngineRow {
    WORD hardwareId;
    BYTE control, controlPage, result, resultPage, count, countPage, page, pagePage;
    // start and high are both values for the control register: start is written before the run,
    // high afterwards to make the result register show the upper byte. done is the mask polled for
    // completion, and pages is what goes into the count register.
    BYTE start, high, done, pages;
    bool pageBit7;  // the page byte carries the start flag
};

const CrcEngineRow kCrcEngines[] = {
    {12, 0x84, 0, 0x86, 0, 0xB8, 1, 0xB9, 1, 0x18, 0x11, 0x40, 1, false},
    {14, 0x84, 0, 0x86, 0, 0xB8, 1, 0xB9, 1, 0x18, 0x11, 0x40, 1, false},
    {41, 0x84, 0, 0x86, 0, 0x9D, 0, 0x9E, 0, 0x18, 0x11, 0x80, 2, true},
    {46, 0x84, 0, 0x86, 0, 0x9D, 0, 0x9E, 0, 0x48, 0x01, 0x80, 2, false},
    {30, 0x91, 0x0F, 0xD9, 0x0F, 0x97, 0x0F, 0x96, 0x0F, 0x18, 0x11, 0x40, 1, true},
    {35, 0xCE, 0, 0xDE, 0, 0xD3, 0, 0xD2, 0, 0x18, 0x11, 0x40, 1, true},
};

const CrcEngineRow* FindCrcEngine(WORD id) {
    for (const CrcEngineRow& row : kCrcEngines)
        if (row.hardwareId == id) return &row;
    return nullptr;
}

bool HasCrcEngine(WORD id) { return FindCrcEngine(id) != nullptr; }

}  // namespace

// The CRC of a CRC block is taken over the whole block of image bytes, also
// when the data end inside it; the copy keeps that read inside the image.
static std::vector<BYTE> CrcBlockBytes(const BYTE* image, const BYTE* data, DWORD taken, DWORD address,
                                       DWORD blockSize) {
    std::vector<BYTE> bytes(blockSize, 0xFF);
    std::copy_n(data, taken, bytes.begin());
    // Order matters: data first, then the image's own bytes, then the 0xFF fill. For 100 bytes at
    // 0x1FF00 in a 512-byte block, bytes 0 to 99 come from data, 100 to 255 from the image, and
    // the rest stay 0xFF because the image ends at 0x20000.
    for (DWORD i = taken; i < blockSize && address + i < kCodeImageSize; ++i) bytes[i] = image[address + i];
    return bytes;
}

// Returns 1 when every block's CRC agrees and stops at the first that does not. *status is written
// only when a CRC step fails; the read-back compare leaves it alone, so callers must go by the
// return value.
BOOL CMainFrame::C2CRCVerifyFlashBlock(DWORD count, DWORD start, const BYTE* data, QLON8051_STATUS* status) {
    const WORD id = m_pMCU->hardwareId;
    // These cases are answered with 1 without any access to the chip.
    if (id == 45 || count == 1) return 1;
    if (id == 37 || (id == 50 && count == 64)) return VerifyFlashBlock(count, start, data);
    CBoardProtocol& p = *pCBoardProtocol;
    const DWORD blockSize = GetCRCBlockSize();
    DWORD address = start;
    // start has to lie on a CRC block boundary: the page number is rounded down, but the bytes are
    // taken from address itself. With 512-byte blocks a count of 600 takes two passes, the second
    // using 88 bytes of data.
    for (DWORD done = 0; done < count; done += blockSize, address += blockSize) {
        DWORD page = address / blockSize;
        // On these two parts a CRC block spans two engine pages, matching the 2 in their table
        // rows, so block 3 begins at page 6.
        if (id == 41 || id == 46) page *= 2;
        const BYTE pageByte = static_cast<BYTE>(page % 256);
        const std::vector<BYTE> bytes =
            CrcBlockBytes(pCodeSpaceBuffer, data + done, std::min(blockSize, count - done), address, blockSize);
        QLON8051_STATUS result = 0;
        if (id == 42) {
            result = p.C2CRCFlash32Bit(pageByte, CheckSumPage32Bit(bytes.data(), blockSize));
        } else {
            const WORD crc = CheckSumPage(bytes.data(), blockSize);
            // The table is asked before the OTP test, so an OTP part with a listed engine uses
            // that engine. Parts matching neither test, and part 39, fall through to the adapter's
            // command.
            if (HasCrcEngine(id))
                result = C2HardwareCRCFlashBlock(pageByte, crc);
            else if (m_bOTPDevice && id != 39)
                result = C2HardwareOTPCRCFlashBlock(address, crc);
            else
                result = p.C2CRCFlashBlock(pageByte, crc);
        }
        if (result != 0) {
            if (status) *status = result;
            return 0;
        }
    }
    return 1;
}

BOOL CMainFrame::CRCVerifyFlashBlock(DWORD count, DWORD start, const BYTE* data, int bProgramming,
                                     QLON8051_STATUS* status) {
    CBoardProtocol& p = *pCBoardProtocol;
    QLON8051_STATUS ignored = 0;
    QLON8051_STATUS& cause = status ? *status : ignored;
    // Keeps the first failing step's status for the caller.
    auto ok = [&cause](QLON8051_STATUS s) {
        if (s != 0 && cause == 0) cause = s;
        return s == 0;
    };
    const WORD id = m_pMCU->hardwareId;
    const DWORD bank = start / kBankSize;
    DWORD address = start;
    bool restoreBank7 = false;
    BYTE savedBank7 = 0;
    if (id == 7 && bank != 0) {
        // The bank goes into the high nibble, and the address moves into the upper 32K window.
        // Start 0x1A200 is bank 3, so want is 0x30 and the address becomes 0xA200.
        const BYTE want = static_cast<BYTE>(bank * 16);
        BYTE readBack = 0;
        if (!ok(p.SetState(1, 0)) || !ok(p.GetSFRregister(0xB1, &savedBank7))) return 0;
        restoreBank7 = true;
        // The chain stops at the first failure. The read-back is masked with want, so other bits
        // in the register may differ.
        bool selected = ok(p.SetSFRregister(0xB1, want)) && ok(p.GetSFRregister(0xB1, &readBack)) &&
                        (readBack & want) == want && ok(p.SetState(m_DUTState, 0)) &&
                        (m_DUTState != 4 || ok(p.SendDSRPortCommand(0x2802)));
        if (!selected) {
            p.SetSFRregister(0xB1, savedBank7);
            return 0;
        }
        address = address % kBankSize + kBankSize;
    }
    if (m_nPXprotocol == 1) {
        // C2 parts without banked code are not compared here; ProgramFlashBlock sends those
        // directly to C2CRCVerifyFlashBlock.
        if (!IsBankedCode()) return 1;
        const BYTE bankSfr = devtables::FindCodeBankingRow(id)->bankSfr;
        BYTE saved = 0;
        if (!ok(p.C2ReadSFR(bankSfr, &saved))) return 0;
        if (bank != 0) address = address % kBankSize + kBankSize;
        BOOL verified = 0;
        // Only the high nibble is replaced: saved 0x11 with bank 3 gives 0x31. Bank 0 clears the
        // nibble and leaves the address as it was.
        if (ok(p.C2WriteSFR(bankSfr, static_cast<BYTE>((saved & 0x0F) | (bank * 16))))) {
            QLON8051_STATUS crc = 0;
            verified = C2CRCVerifyFlashBlock(count, address, data, &crc);
            ok(crc);
        }
        // Kept as a statement of its own so that a failed verify cannot short-circuit the write
        // that puts the old bank back.
        const bool restored = ok(p.C2WriteSFR(bankSfr, saved));
        return verified && restored;
    }
    // While programming, the caller's flash access is closed before the CRC commands run and
    // reopened after the loop.
    if (bProgramming && !ok(PostFlashAccess())) {
        if (restoreBank7) p.SetSFRregister(0xB1, savedBank7);
        return 0;
    }
    BOOL verified = 1;
    for (DWORD done = 0; done < count && verified; done += kJtagCrcBlock, address += kJtagCrcBlock) {
        // The image is indexed with start + done, not address, because address may have been moved
        // into the bank window while the image stays linear.
        const std::vector<BYTE> bytes = CrcBlockBytes(pCodeSpaceBuffer, data + done,
                                                      std::min(kJtagCrcBlock, count - done), start + done,
                                                      kJtagCrcBlock);
        const WORD crc = CheckSumPage(bytes.data(), kJtagCrcBlock);
        verified = ok(p.CRCFlashBlock(static_cast<BYTE>(address / 256), crc));
    }
    // The bank the block was verified in is not the one the user's code runs in.
    if (restoreBank7 && !ok(p.SetSFRregister(0xB1, savedBank7))) verified = 0;
    // The caller's flash-access bracket is re-entered whatever the CRC said.
    if (bProgramming && !ok(PreFlashAccess(1))) return 0;
    return verified;
}

// Reads the range back and compares it byte by byte. It answers 1 only if the read succeeded, all
// bytes match and the earlier flash control value could be written back.
BOOL CMainFrame::VerifyFlashBlock(DWORD count, DWORD start, const BYTE* data) {
    CBoardProtocol& p = *pCBoardProtocol;
    BYTE savedControl = 0;
    if (p.GetFlashControl(&savedControl) != 0) {
        MemoryDiag("Flash Control State Error!");
        return 0;
    }
    if (p.SetFlashAddress(start, m_pMCU->bCodeAddrBits) != 0) {
        MemoryDiag("Flash Addressing Error!");
        return 0;
    }
    if (p.SetFlashControl(0x01) != 0) {
        MemoryDiag("Flash Control State Error!");
        return 0;
    }
    std::vector<BYTE> read(count, 0);
    BYTE error = 0;
    const QLON8051_STATUS status = p.ReadFlashBlock(count, read.data(), start, &error);
    BOOL matched = status == 0;
    if (status == qlon::kFlashFailure) {
        std::fprintf(stderr, "Flash Read Failure in block starting at %04lXH\r\nPossible locked sector.\n",
                     static_cast<unsigned long>(start));
    } else if (status != 0) {
        MemoryDiag("Flash Read Command Failure!");
    } else {
        for (DWORD i = 0; i < count; ++i) {
            if (read[i] != data[i]) {
                std::fprintf(stderr,
                             "Flash verify failed at address %04lX, read:%02X, expected:%02X\n\r Continue "
                             "verification?\n",
                             static_cast<unsigned long>(start + i), read[i], data[i]);
                // The first difference ends the compare, so one address at most is reported;
                // control is still restored below.
                matched = 0;
                break;
            }
        }
    }
    if (p.SetFlashControl(savedControl) != 0) {
        MemoryDiag("Flash Control State Error!");
        return 0;
    }
    return matched;
}

// Runs the chip's CRC engine on one page and compares the result with expected. Each step runs
// only while status is 0, so the first failed access skips the remaining engine steps. Returns 0
// on a match, 82 if the part has no table row.
QLON8051_STATUS CMainFrame::C2HardwareCRCFlashBlock(BYTE page, WORD expected) {
    const CrcEngineRow* e = FindCrcEngine(m_pMCU->hardwareId);
    if (!e) return 82;
    CBoardProtocol& p = *pCBoardProtocol;
    const WORD id = e->hardwareId;
    const BYTE deriv = m_pMCU->bDSRderiv;
    // Derivatives 0xD0 to 0xD2 of part 41 signal completion with bit 0x40 in the page register;
    // its other derivatives use bit 0x80 in the count register.
    const bool oldAuto41 = id == 41 && deriv >= 0xD0 && deriv <= 0xD2;
    const BYTE doneBit = oldAuto41 ? 0x40 : e->done;
    auto get = [this](BYTE sfr, BYTE sfrPage, BYTE* v) { return pSFRIF->C2NoDSR_GetSFRregister(sfr, v, sfrPage); };
    auto set = [this](BYTE sfr, BYTE sfrPage, BYTE v) { return pSFRIF->C2NoDSR_SetSFRregister(sfr, v, sfrPage); };

    BYTE savedPage = 0;
    // Saved before the first paged access and written back last, after the control register has
    // been restored through its own page.
    QLON8051_STATUS status = p.C2ReadSFR(kSfrPageRegister, &savedPage);
    if (status != 0) return status;
    BYTE debug = 0;
    if (id == 12) {
        BYTE unused = 0;
        // Suspend the core's flash accesses while the engine reads flash.
        if (status == 0) status = p.C2ReadSFR(kC2DebugRegister, &debug);
        if (status == 0) status = p.C2WriteSFR(kC2DebugRegister, static_cast<BYTE>(debug | 0x20));
        if (status == 0) status = p.C2WriteSFR(0xB4, 5);
        if (status == 0) status = p.C2ReadSFR(0xB4, &unused);
    }
    BYTE savedControl = 0;
    if (status == 0) status = get(e->control, e->controlPage, &savedControl);
    if (status == 0) status = set(e->control, e->controlPage, e->start);
    if (status == 0) status = set(e->count, e->countPage, e->pages);
    if (status == 0 && id == 46) {
        BYTE unused = 0;
        status = get(e->page, e->pagePage, &unused);
    }
    // On parts with pageBit7 this write also starts the run, so count and control must already be
    // set: page 5 is sent as 0x85.
    const BYTE pageByte = static_cast<BYTE>(e->pageBit7 ? (page | 0x80) : page);
    if (status == 0) status = set(e->page, e->pagePage, pageByte);

    bool finished = false;
    if (status == 0) {
        const bool autoCrc = id == 30 || id == 35 || id == 41 || id == 46;
        if (autoCrc && id != 46) status = set(e->control, e->controlPage, e->start);
        const uint64_t begin = GetTickCount();
        while (status == 0 && !finished) {
            BYTE v = 0;
            if (autoCrc) {
                const bool pollCount = id == 41 && !oldAuto41;
                const BYTE reg = pollCount ? e->count : id == 46 ? e->control : e->page;
                const BYTE regPage = pollCount ? e->countPage : id == 46 ? e->controlPage : e->pagePage;
                status = get(reg, regPage, &v);
                if (status == 0) std::fprintf(stderr, "Read CRC0Auto = %d!\n", v);
                finished = status == 0 && (v & doneBit) != 0;
            } else {
                // Parts 12 and 14 are watched through the C2 address register instead, where bit
                // 0x10 going clear means finished; the row's done mask plays no part.
                status = p.C2ReadAddrReg(&v);
                finished = status == 0 && (v & 0x10) == 0;
            }
            // Completion is tested before the time limit, so a result seen on the last poll still
            // counts.
            if (status != 0 || finished) break;
            if (GetTickCount() - begin >= kCrcEngineLimitMs) break;
            Delay_mS(1);
        }
        // Clears the register that holds the start flag: control on part 46, the page register on
        // the others.
        if (status == 0 && finished && autoCrc)
            status = id == 46 ? set(e->control, e->controlPage, 0) : set(e->page, e->pagePage, 0);
    }
    // A mismatch or a time-out is the answer; the engine's registers are put back all the same.
    QLON8051_STATUS outcome = 0;
    // outcome is kept apart from status because the restoring steps below run only while status is
    // 0; a mismatch must not skip them.
    if (status == 0) {
        if (finished) {
            BYTE low = 0, high = 0;
            status = get(e->result, e->resultPage, &low);
            // The low byte has to be read before this write, because both halves come through the
            // same result register. High 0x12 and low 0x34 make 0x1234.
            if (status == 0) status = set(e->control, e->controlPage, e->high);
            if (status == 0) status = get(e->result, e->resultPage, &high);
            const WORD crc = static_cast<WORD>(high * 256 + low);
            if (status == 0 && crc != expected) {
                std::fprintf(stderr,
                             "CRC Comparison Failure on Page %d!\nCalculated CRC = %04X\nReturned CRC = %04X\n",
                             page, expected, crc);
                outcome = qlon::kCrcFailure;
            }
        } else {
            // No comparison was made: the flash is not known to be wrong.
            std::fputs("CRC Engine timed out.\n", stderr);
            outcome = qlon::kCrcEngineTimedOut;
        }
    }
    if (status == 0) status = set(e->control, e->controlPage, savedControl);
    if (id == 12) {
        BYTE now = 0;
        if (p.C2ReadSFR(kC2DebugRegister, &now) == 0) p.C2WriteSFR(kC2DebugRegister, static_cast<BYTE>(now & ~0x24));
    }
    if (status == 0) status = p.C2WriteSFR(kSfrPageRegister, savedPage);
    // A failed register access outranks the comparison, so a mismatch is reported only if the
    // restoring writes that set status also succeeded.
    return status != 0 ? status : outcome;
}
