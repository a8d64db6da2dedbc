// Adapter firmware update: the images read from the firmware folder, the page
// checksum and scrambler, and the two update procedures the bootloader runs.
#include "AdapterFirmware.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "BoardIF.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"

namespace {

struct ImageRow {
    FirmwareImage image;
    const char* file;
    unsigned pages;
};

const ImageRow kImageRows[] = {
    {FirmwareImage::DebugAdapter, "debug-adapter.fw", 19},
    {FirmwareImage::StickV2, "stick-v2.fw", 17},
    {FirmwareImage::Pinbar, "stick.fw", 20},
    {FirmwareImage::DebugAdapterBootloaderUpdate, "debug-adapter-bootloader-update.fw", 14},
    {FirmwareImage::PinbarBootloaderUpdate, "stick-bootloader-update.fw", 13},
};

const ImageRow& RowOf(FirmwareImage image) {
    for (const auto& row : kImageRows)
        if (row.image == image) return row;
    return kImageRows[0];
}

constexpr unsigned kGoPage = 12;
constexpr unsigned kGoDelayMs = 100;
constexpr unsigned kAfterBootloaderUpdateMs = 2500;
constexpr BYTE kUpdateProgramAnswer = 0xFB;

unsigned PowerPage(AdapterKind kind) { return kind == AdapterKind::DebugAdapter ? 11 : 10; }

}  // namespace

namespace qlonfw {

const char* ImageFileName(FirmwareImage image) { return RowOf(image).file; }
unsigned ImagePageCount(FirmwareImage image) { return RowOf(image).pages; }

WORD CalculateCS(const BYTE* page) {
    WORD cs = 0;
    for (unsigned i = 0; i < kPageSize; ++i) {
        cs ^= static_cast<WORD>(page[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            // The bootloader tests bit 15 after the shift, not before it.
            cs = static_cast<WORD>(cs << 1);
            if (cs & 0x8000) cs ^= 0x1021;
        }
    }
    return cs;
}

void EncryptPageData(BYTE* page) {
    const BYTE key = qlon::settings::PageScrambler();
    for (unsigned i = 0; i < kPageSize; ++i) page[i] ^= key;
}

bool LoadImageFile(const std::string& path, unsigned pages, std::vector<FWStruct>* image, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot be read";
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != size_t{pages} * sizeof(FWStruct)) {
        *why = "is " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(pages) + " pages of " +
               std::to_string(sizeof(FWStruct));
        return false;
    }
    std::vector<FWStruct> records(pages);
    std::memcpy(records.data(), bytes.data(), bytes.size());
    std::set<unsigned> seen;
    for (unsigned i = 0; i < pages; ++i) {
        FWStruct plain = records[i];
        if (plain.bPage >= kAdapterPages || !seen.insert(plain.bPage).second) {
            *why = "names page " + std::to_string(plain.bPage) + " in record " + std::to_string(i) +
                   ", outside the adapter or twice";
            return false;
        }
        EncryptPageData(plain.data);
        const WORD cs = CalculateCS(plain.data);
        if (cs != (plain.bHIcrc << 8 | plain.bLOcrc)) {
            *why = "has a wrong checksum in record " + std::to_string(i);
            return false;
        }
    }
    *image = std::move(records);
    return true;
}

}  // namespace qlonfw

FirmwareImage DebugFirmwareImage(AdapterKind kind) {
    switch (kind) {
        case AdapterKind::DebugAdapter: return FirmwareImage::DebugAdapter;
        case AdapterKind::StickV2: return FirmwareImage::StickV2;
        case AdapterKind::Pinbar: return FirmwareImage::Pinbar;
    }
    return FirmwareImage::DebugAdapter;
}

WORD CMainFrame::CalculateCS(const BYTE* page) { return qlonfw::CalculateCS(page); }
void CMainFrame::EncryptPageData(BYTE* page) { qlonfw::EncryptPageData(page); }

std::vector<FWStruct>& CMainFrame::FirmwareImageData(FirmwareImage image) {
    switch (image) {
        case FirmwareImage::DebugAdapter: return m_PX3fw;
        case FirmwareImage::StickV2: return m_PX3_V2_fw;
        case FirmwareImage::Pinbar: return m_Pinbarfw;
        case FirmwareImage::DebugAdapterBootloaderUpdate: return Wren_BL_Updatefw;
        case FirmwareImage::PinbarBootloaderUpdate: return Pinbar_BL_Updatefw;
    }
    return m_PX3fw;
}

QLON8051_STATUS CMainFrame::LoadFirmwareImage(FirmwareImage image) {
    std::vector<FWStruct>& data = FirmwareImageData(image);
    if (!data.empty()) return 0;  // read once; a patched power page stays patched
    const std::string path = qlon::settings::FirmwareDir() + "/" + qlonfw::ImageFileName(image);
    std::string why;
    if (qlonfw::LoadImageFile(path, qlonfw::ImagePageCount(image), &data, &why)) return 0;
    std::fprintf(stderr,
                 "Adapter firmware image %s %s; the adapter was not updated. Set QLON_FIRMWARE_DIR to the folder "
                 "that holds the adapter firmware images.\n",
                 path.c_str(), why.c_str());
    return 35;
}

BYTE CMainFrame::ExpectedAdapterFirmware() const {
    switch (GetAdapterKind()) {
        case AdapterKind::DebugAdapter: return 0x28;
        case AdapterKind::StickV2: return 5;
        case AdapterKind::Pinbar: return 20;
    }
    return 0x28;
}

void CMainFrame::ClosePortDisconnected() {
    pCBoardIF->SetPortOpen(0);
    m_bConnectedState = 0;
}

QLON8051_STATUS CMainFrame::DownLoadPXfirmware() {
    std::fputs("PX firmware update in progress.\n", stderr);
    const AdapterKind kind = GetAdapterKind();
    const FirmwareImage which = DebugFirmwareImage(kind);
    QLON8051_STATUS status = LoadFirmwareImage(which);
    if (status != 0) return status;
    std::vector<FWStruct>& image = FirmwareImageData(which);
    CBoardProtocol& p = *pCBoardProtocol;

    const unsigned powerPage = PowerPage(kind);
    BYTE power = 0;
    // A download cut short left its pages half programmed: the setting read
    // before it began is the adapter's, not what its power page holds now.
    const std::string adapter = OpenAdapterSerial();
    const auto unfinished = m_powerSettingOfUnfinishedUpdate.find(adapter);
    if (unfinished != m_powerSettingOfUnfinishedUpdate.end()) {
        power = unfinished->second;
        status = 0;
    } else {
        status = p.BL_ReadByte(static_cast<WORD>(powerPage * qlonfw::kPageSize + 511), &power);
        if (status == 0) m_powerSettingOfUnfinishedUpdate[adapter] = power;
    }
    if (status != 0) {
        std::fprintf(stderr, "The power value was not read from the firmware: status=%02X,\n",
                     static_cast<unsigned>(status));
    } else if (kind != AdapterKind::StickV2) {
        // The adapter's power setting lives in the last byte of its power page.
        for (FWStruct& page : image) {
            if (page.bPage != powerPage) continue;
            EncryptPageData(page.data);
            page.data[511] = power;
            const WORD cs = CalculateCS(page.data);
            page.bHIcrc = static_cast<BYTE>(cs >> 8);
            page.bLOcrc = static_cast<BYTE>(cs & 0xFF);
            EncryptPageData(page.data);
            if (kind == AdapterKind::Pinbar) break;
        }
    }
    for (size_t i = 0; i < image.size(); ++i) {
        status = p.BL_ProgramPage(&image[i]);
        if (status != 0) {
            std::fprintf(stderr, "ProgramPage error during PXfirmware update: page=%02X, status:%02X.\n",
                         static_cast<unsigned>(i), static_cast<unsigned>(status));
            return status;
        }
    }
    m_powerSettingOfUnfinishedUpdate.erase(adapter);
    return GoPX2();
}

QLON8051_STATUS CMainFrame::GoPX2() {
    CBoardProtocol& p = *pCBoardProtocol;
    BYTE answer = 0;
    QLON8051_STATUS status = 0;
    if (GetAdapterKind() == AdapterKind::DebugAdapter) status = p.BL_SetPage(kGoPage, &answer);
    if (status != 0 || answer != 0) {
        std::fprintf(stderr, "BLSetPage command failure: status:%02X, BLresponse:%02X.\n",
                     static_cast<unsigned>(status), answer);
        return answer != 0 ? 177 : status;
    }
    status = p.BL_GoCommand(&m_bPXversion, kGoDelayMs);
    const bool wrongVersion = status == 0 && m_bPXversion != ExpectedAdapterFirmware();
    if (status != 0 || wrongVersion) {
        std::fprintf(stderr, "Firmware execution error: status:%02X.\n", static_cast<unsigned>(status));
        if (wrongVersion) {
            std::fputs("Incorrect Firmware version download!", stderr);
            status = 177;
        }
        return status;
    }
    status = ExecuteResetSequence(0, 1, 1);
    if (status != 0) {
        std::fputs("Target could not be reset. Confirm cable and power connections and retry.", stderr);
        ClosePortDisconnected();
    } else {
        m_bConnectedState = 1;
    }
    return status;
}

QLON8051_STATUS CMainFrame::UpdateWrenbootLoadfirmware() {
    std::fputs("OSX firmware update in progress.\n", stderr);
    const AdapterKind kind = GetAdapterKind();
    if (kind == AdapterKind::StickV2) {
        std::fputs("Bootload update failed: Unsupported Adapter ID.", stderr);
        return 176;
    }
    const bool debugAdapter = kind == AdapterKind::DebugAdapter;
    const FirmwareImage which =
        debugAdapter ? FirmwareImage::DebugAdapterBootloaderUpdate : FirmwareImage::PinbarBootloaderUpdate;
    // Both images are checked before the first page is erased: a missing debug
    // firmware would leave the adapter with none.
    QLON8051_STATUS status = LoadFirmwareImage(which);
    if (status == 0) status = LoadFirmwareImage(DebugFirmwareImage(kind));
    if (status != 0) return status;

    CBoardProtocol& p = *pCBoardProtocol;
    std::vector<FWStruct>& image = FirmwareImageData(which);
    for (size_t i = 0; i < image.size(); ++i) {
        status = p.BL_ProgramPage(&image[i]);
        if (status != 0) {
            std::fprintf(stderr, "ProgramPage error during BLfirmware update: page=%02X, status:%02X.\n",
                         static_cast<unsigned>(i), static_cast<unsigned>(status));
            return status;
        }
    }
    BYTE answer = 0;
    if (debugAdapter) status = p.BL_SetPage(kGoPage, &answer);
    if (status != 0 || answer != 0) {
        std::fprintf(stderr, "BL SetPage Command failure: status:%02X, BLresponse:%02X.\n",
                     static_cast<unsigned>(status), answer);
        return answer != 0 ? 177 : status;
    }
    status = p.BL_GoCommand(&answer, kGoDelayMs);
    if (status != 0 || answer != kUpdateProgramAnswer) {
        std::fprintf(stderr, "Bootload Run Command failure: status:%02X, FWresponse:%02X.\n",
                     static_cast<unsigned>(status), answer);
        return status != 0 ? status : 177;
    }
    status = p.RunWrenBootloaderUpdateFirmware();
    if (status != 0) {
        std::fputs("Target could not be reset. Confirm cable and power connections and retry.\n", stderr);
        ClosePortDisconnected();
        return status;
    }
    if (!debugAdapter) {
        if (!pCBoardIF->ResetPX3()) {
            std::fputs("Reset failure following bootloader update. No debug firmware on adapter now.\n", stderr);
            ClosePortDisconnected();
            return 176;
        }
        Delay_mS(kAfterBootloaderUpdateMs);
    } else {
        QLONHID_BusReset();
        Delay_mS(kAfterBootloaderUpdateMs);
        ClosePortDisconnected();
        m_DUTState = 255;
        if (!OpenAdapter()) {
            std::fputs("Port failure following bootloader update. No debug firmware on adapter now.\n", stderr);
            ClosePortDisconnected();
            return 176;
        }
    }
    status = DownLoadPXfirmware();
    if (status != 0) {
        std::fprintf(stderr, "DownloadPXfirmware failure: status:%02X.\n", static_cast<unsigned>(status));
        return status;
    }
    Disconnect(false);  // resets the adapter into its bootloader
    if (!OpenAdapter()) {
        std::fputs("Port failure following firmware update. Potentially corrupt firmware.\n", stderr);
        return 35;
    }
    return 0;
}
