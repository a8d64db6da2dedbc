// Downloading an object file: the file is read and checked whole before the
// target is erased or a byte reaches an image, then stored into the code (or
// scratch-pad) image and the changed blocks programmed; and a hex file
// verified against flash.
#include <cstdio>
#include <string>
#include <vector>

#include "CommonFileFormat.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "SymFile.h"
#include "TransportStatus.h"
#include "hexfile.h"
#include "StatusCodes.h"

namespace {

constexpr DWORD kCodeImageSize = 0x20000;

// A file read and checked completely, not yet stored anywhere.
struct PreparedFile {
    ContentTable table;
    bool omf = false;
};

bool BankValid(int bank) { return bank == CHexFile::kNoBank || (bank >= 1 && bank <= 3); }

ImageBounds CodeBounds(const MCUstruct& mcu) {
    ImageBounds bounds;
    bounds.size = mcu.dwCodeSz < kCodeImageSize ? mcu.dwCodeSz : kCodeImageSize;
    bounds.reserveStart = mcu.dwReserveStart;
    bounds.reserveEnd = mcu.dwReserveEnd;
    return bounds;
}

ImageBounds ScratchBounds(const MCUstruct& mcu) {
    ImageBounds bounds;
    bounds.size = mcu.dwScratchSz < kScratchImageSize ? mcu.dwScratchSz : kScratchImageSize;
    bounds.name = "scratch pad";
    return bounds;
}

// Tells the format by content and reads the whole file with the matching
// reader, checking every address against the image it is meant for.
QLON8051_STATUS ReadObjectFile(CMainFrame& frame, const char* path, bool scratch, int bank, PreparedFile& file,
                               std::string& why) {
    file = PreparedFile{};
    const MCUstruct& mcu = *frame.ExportMCUStruct();
    if (scratch && mcu.dwScratchSz == 0) {
        // Without a scratch pad its select would reach code flash instead.
        std::fputs("The device has no scratch pad.\r\nDownload aborted.\n", stderr);
        why = "The part has no scratch pad.";
        return qlon::kInvalidArgument;
    }
    if (!scratch) {
        if (QLON8051_STATUS geometry = frame.CheckFlashGeometry()) return geometry;
    }
    const ImageBounds bounds = scratch ? ScratchBounds(mcu) : CodeBounds(mcu);
    CSymFile sym;
    if (sym.ConfirmKnownFileFormat(path)) {
        // Object files carry code addresses only.
        if (scratch) {
            std::fputs("An OMF file cannot be downloaded to the scratch pad.\r\nDownload aborted.\n", stderr);
            why = "An OMF file cannot be downloaded to the scratch pad.";
            return qlon::kInvalidArgument;
        }
        const QLON8051_STATUS status = sym.PrepareDownLoad(path, bounds);
        why = sym.Refusal();
        if (status != 0) return status;
        file.table = sym.Content();
        file.omf = true;
        return 0;
    }
    if (frame.ConfirmHexFile(path)) {
        CHexFile hex;
        const QLON8051_STATUS status = hex.PrepareDownLoad(path, bounds, mcu.hardwareId, bank, file.table);
        why = hex.Refusal();
        return status;
    }
    std::fputs("File entered is not a known format.\r\nDownload aborted.\n", stderr);
    why = "The file is of no known format: neither Intel hex nor OMF-51 nor OMF2.";
    return qlon::kInvalidFilePath;
}

QLON8051_STATUS PrepareObjectFile(CMainFrame& frame, const char* path, bool scratch, int bank, PreparedFile& file) {
    std::string why;
    const QLON8051_STATUS status = ReadObjectFile(frame, path, scratch, bank, file, why);
    if (status != 0) frame.m_fileRefusal.Note(status, why);
    return status;
}

// A byte no block program reaches is refused only when it is stored, after
// a full erase: so the whole file is checked before the chip is touched.
QLON8051_STATUS CheckProgrammable(CMainFrame& frame, const ContentTable& table) {
    for (const ContentInfo& entry : table) {
        for (size_t i = 0; i < entry.data.size(); ++i) {
            const DWORD address = static_cast<DWORD>(entry.address) + static_cast<DWORD>(i);
            if (frame.DownloadProgramsByte(address)) continue;
            std::fprintf(stderr, "Warning! An attempt was made to modify address %lu which is restricted!\n",
                         static_cast<unsigned long>(address));
            frame.m_fileRefusal.Note(
                qlon::kInvalidArgument,
                FormatText("Address 0x%04lX is outside the part's code flash %s: no block program reaches it.",
                           static_cast<unsigned long>(address), DescribeBounds(CodeBounds(*frame.ExportMCUStruct())).c_str()));
            return qlon::kInvalidArgument;
        }
    }
    return 0;
}

// Stores a prepared file into the code image, marking its blocks. A failed
// store is undone whole, so no half-loaded block is ever programmed, and
// blocks that waited to be programmed before it still do.
QLON8051_STATUS StoreIntoCodeImage(CMainFrame& frame, const PreparedFile& file, int bPersistFlash) {
    std::string message;
    const CMainFrame::FlashImageState before = frame.SaveFlashImageState();
    const QLON8051_STATUS status = StoreContent(file.table, [&](DWORD address, BYTE value) {
        return frame.SetCodeSpaceVal(address, value, 1, message, bPersistFlash);
    });
    if (status == 0) return 0;
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    if (file.omf) std::fputs("Flash Download Cancelled!\r\nFlash state is now unknown!\n", stderr);
    frame.RestoreFlashImageState(before);
    return status;
}

// The scratch area is erased whole: bytes the file does not hold keep what
// the device has (or what a failed write meant it to have).
QLON8051_STATUS DownloadScratch(CMainFrame& frame, const PreparedFile& file) {
    std::vector<BYTE> content;
    if (QLON8051_STATUS status = frame.ScratchContent(content)) return status;
    const DWORD size = static_cast<DWORD>(content.size());
    StoreContent(file.table, [&](DWORD address, BYTE value) {
        content[address] = value;  // checked against the scratch size when read
        return QLON8051_STATUS{0};
    });
    return frame.WriteScratchMem(size, 0, content.data());
}

// Stores a prepared file and programs what changed; sets m_bCodeisDownloaded.
QLON8051_STATUS DownloadPrepared(CMainFrame& frame, const PreparedFile& file, QLON8051_PROGRESS_CALLBACK progress,
                                 void* userData, bool scratch, int bPersistFlash, BOOL bFlashErased) {
    frame.m_bCodeisDownloaded = false;
    if (scratch) {
        const QLON8051_STATUS status = DownloadScratch(frame, file);
        frame.m_bCodeisDownloaded = status == 0;
        return status;
    }
    if (QLON8051_STATUS status = StoreIntoCodeImage(frame, file, bPersistFlash)) return status;
    QLON8051_STATUS out = 0;
    if (!frame.DLModifiedFlashPages(progress, userData, bFlashErased, &out)) return qlon::TransportOr(out, qlon::kFlashFailure);
    frame.m_bCodeisDownloaded = out == 0;
    return out;
}

// Passes progress on to the caller's callback and remembers a cancel, so a
// cancel wins over whatever happens after it.
struct CancelWatch {
    QLON8051_PROGRESS_CALLBACK callback;
    void* userData;
    bool cancelled = false;

    static int Report(int percent, void* self) {
        auto* watch = static_cast<CancelWatch*>(self);
        const int go = watch->callback(percent, watch->userData);
        if (go == 0) watch->cancelled = true;
        return go;
    }
    QLON8051_PROGRESS_CALLBACK Callback() const { return callback ? &CancelWatch::Report : nullptr; }
};

QLON8051_STATUS ResetTarget(CMainFrame& frame) {
    const QLON8051_STATUS status = frame.ExecuteResetSequence(0, 1, 1);
    if (status != 0)
        std::fputs("Target could not be reset.\r\nConfirm cable and power connections and retry.\n", stderr);
    return status;
}

}  // namespace

QLON8051_STATUS CMainFrame::DownloadFile(const char* path, QLON8051_PROGRESS_CALLBACK progress, void* userData,
                                         int bAccessScratchPad, int bank, int bPersistFlash, BOOL bFlashErased) {
    m_bCodeisDownloaded = false;
    if (!path) return qlon::kInvalidArgument;
    PreparedFile file;
    if (QLON8051_STATUS status = PrepareObjectFile(*this, path, bAccessScratchPad != 0, bank, file)) return status;
    return DownloadPrepared(*this, file, progress, userData, bAccessScratchPad != 0, bPersistFlash, bFlashErased);
}

QLON8051_STATUS CMainFrame::VerifyDownload(const char* path, int bank) {
    if (!path) return qlon::kInvalidArgument;
    const MCUstruct& mcu = *ExportMCUStruct();
    if (QLON8051_STATUS geometry = CheckFlashGeometry()) return geometry;
    PreparedFile file;
    CHexFile hex;
    if (QLON8051_STATUS status = hex.PrepareDownLoad(path, CodeBounds(mcu), mcu.hardwareId, bank, file.table)) {
        m_fileRefusal.Note(status, hex.Refusal());
        return status;
    }
    // Every block the file touches is read from the target first, then holds
    // the file's bytes over the chip's. A verify programs nothing, so what it
    // stored is undone afterwards: blocks still waiting to be programmed
    // keep the host's bytes and their marks.
    const FlashImageState before = SaveFlashImageState();
    QLON8051_STATUS status = StoreIntoCodeImage(*this, file, 1);
    if (status == 0) status = VerifyStoredFile();
    RestoreFlashImageState(before);
    return status;
}

QLON8051_STATUS CMainFrame::VerifyStoredFile() {
    if (QLON8051_STATUS status = VerifyFlashPages()) return status;
    // The partial last block holds code as much as any other.
    DWORD count = 0, partial = 0;
    GetFlashProgramBlockCount(&count, &partial);
    if (partial != 0 && m_FlashBlockModified[count]) {
        QLON8051_STATUS why = 0;
        if (!VerifyBlock(GetFlashProgramBlockAddress(count), partial, pCodeSpaceBuffer, &why))
            return qlon::TransportOr(why, qlon::kCrcFailure);
        m_FlashBlockModified[count] = 0;
    }
    return 0;
}

QLON8051_STATUS CMainFrame::Download(const char* file, QLON8051_PROGRESS_CALLBACK progress, void* userData,
                                     int nDeviceErase, int nDownloadScratchPadSFLE, int nBankSelect, int nLockFlash,
                                     BOOL bPersistFlash) {
    if (!file || (nDeviceErase != 0 && nDeviceErase != 1) ||
        (nDownloadScratchPadSFLE != 0 && nDownloadScratchPadSFLE != 1) || !BankValid(nBankSelect))
        return qlon::kInvalidArgument;
    if (!m_bConnectedState) return qlon::kNotConnected;
    if (QLON8051_STATUS status = CheckFileExists(file)) return status;
    const bool scratch = nDownloadScratchPadSFLE == 1;
    CancelWatch watch{progress, userData};
    if (SetProgress(0, watch.Callback(), &watch) == qlon::kDownloadCancelled) return qlon::kDownloadCancelled;

    // A damaged file must not cost the chip its code: read it all first.
    PreparedFile prepared;
    QLON8051_STATUS result = PrepareObjectFile(*this, file, scratch, nBankSelect, prepared);
    if (result == 0 && !scratch) result = CheckProgrammable(*this, prepared.table);
    if (result != 0) return result == qlon::kNoTargetResponse ? qlon::kNotConnected : result;

    if (nDeviceErase == 1) {
        if (!scratch) {
            if (const QLON8051_STATUS erase = EraseUserCode(1)) {
                std::fputs("User Code Erase Error.\r\nDownload aborted.\n", stderr);
                // What stopped the erase, as the erase itself reports it.
                return qlon::TransportOr(erase, qlon::kEraseFailed);
            }
            if (SetProgress(25, watch.Callback(), &watch) == qlon::kDownloadCancelled) return qlon::kDownloadCancelled;
        }
        if (QLON8051_STATUS status = ResetTarget(*this)) return status;
    }
    result = DownloadPrepared(*this, prepared, watch.Callback(), &watch, scratch, bPersistFlash ? 1 : 0,
                              nDeviceErase == 1);
    if (watch.cancelled) {
        m_bCodeisDownloaded = false;
        return qlon::kDownloadCancelled;
    }
    if (result == qlon::kNoTargetResponse) result = qlon::kNotConnected;
    if (m_bCodeisDownloaded) {
        if (QLON8051_STATUS status = ResetTarget(*this)) return status;
        if (nLockFlash != 0 && LockCodeSpace(0, 0) != 0) return qlon::kLockFailed;
        // The block loop stops short of 100; the finished job says so. A
        // cancel asked for now has nothing left to cancel.
        SetProgress(100, watch.Callback(), &watch);
        return 0;
    }
    if (result != 0) return result;
    std::fputs("Download Error.\r\nDownload aborted.\n", stderr);
    return qlon::kCodeNotDownloaded;
}
