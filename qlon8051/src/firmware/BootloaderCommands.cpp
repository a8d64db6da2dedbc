// The adapter bootloader's commands: 3-byte frames answered raw, and the
// feature reports that stand in for some of them on the stick adapters.
#include <cstdio>

#include "AdapterFirmware.h"
#include "BoardIF.h"
#include "MainFrame.h"
#include "TransportStatus.h"
#include "boardprotocol.h"

namespace {

constexpr BYTE kBLVersion = 0x00, kBLSetPage = 0x01, kBLErasePage = 0x02, kBLWritePage = 0x03, kBLCRCPage = 0x04,
               kBLReadByte = 0x05, kBLGo = 0x06, kBLUpdateFlag = 0x80;
constexpr BYTE kRunBootloaderUpdate = 0xFB;
constexpr uint64_t kUpdateAckWindowMs = 1000;

}  // namespace

bool CBoardProtocol::StickAdapter() const { return m_pMainFrame->GetAdapterKind() != AdapterKind::DebugAdapter; }

QLON8051_STATUS CBoardProtocol::SendBLCommand(BYTE cmd, BYTE p1, BYTE p2) {
    const BYTE frame[] = {cmd, p1, p2};
    return m_pMainFrame->pCBoardIF->SendBuffer(sizeof frame, frame);
}

// A command answered by one byte; a failed send answers 1.
QLON8051_STATUS CBoardProtocol::BLQuery(BYTE cmd, BYTE p1, BYTE p2, BYTE* answer) {
    QLON8051_STATUS status = SendBLCommand(cmd, p1, p2);
    if (status != 0) {
        *answer = 1;
        return status;
    }
    return m_pMainFrame->pCBoardIF->ReceiveRawBuffer(answer, 1);
}

QLON8051_STATUS CBoardProtocol::BL_GetVersion(BYTE* version) {
    if (StickAdapter()) return m_pMainFrame->QLONHID_RXFeatureReport(0x43, version, 2);
    return BLQuery(kBLVersion, 0, 0, version);
}

QLON8051_STATUS CBoardProtocol::BL_SetPage(BYTE page, BYTE* answer) { return BLQuery(kBLSetPage, page, 0, answer); }

QLON8051_STATUS CBoardProtocol::BL_ErasePage(BYTE* answer) { return BLQuery(kBLErasePage, 0, 0, answer); }

QLON8051_STATUS CBoardProtocol::BL_WritePage(unsigned count, const FWStruct* page, BYTE* answer) {
    if (count > sizeof page->data) return 48;
    QLON8051_STATUS status = BLQuery(kBLWritePage, Hi(count), Lo(count), answer);
    if (status != 0) return status;
    if (*answer != 0) return 177;  // the header was refused: the data are not sent
    status = m_pMainFrame->pCBoardIF->SendBuffer(count, page->data);
    if (status != 0) {
        *answer = 1;
        return status;
    }
    return m_pMainFrame->pCBoardIF->ReceiveRawBuffer(answer, 1);
}

QLON8051_STATUS CBoardProtocol::BL_CRCPage(const FWStruct* page) {
    BYTE crc[2] = {};
    QLON8051_STATUS status = SendBLCommand(kBLCRCPage, 0, 0);
    if (status == 0) status = m_pMainFrame->pCBoardIF->ReceiveRawBuffer(crc, sizeof crc);
    if (status != 0) {
        std::fputs("CRC Command failed.", stderr);
        return status;
    }
    if (crc[0] != page->bHIcrc || crc[1] != page->bLOcrc) {
        std::fprintf(stderr, "CRC Comparison Failure!\nStored CRC = %02X%02X\nReturned CRC = %02X%02X\n",
                     page->bHIcrc, page->bLOcrc, crc[0], crc[1]);
        return 102;
    }
    return 0;
}

QLON8051_STATUS CBoardProtocol::BL_ReadByte(WORD address, BYTE* value) {
    return BLQuery(kBLReadByte, Hi(address), Lo(address), value);
}

QLON8051_STATUS CBoardProtocol::BL_GoCommand(BYTE* version, unsigned delayMs) {
    CMainFrame& f = *m_pMainFrame;
    if (StickAdapter()) {
        const BYTE run[2] = {0x41, 0x00};
        QLON8051_STATUS status = f.QLONHID_SetFeatureReport(run, sizeof run);
        if (status != 0) return status;
        BYTE state = 0;
        status = f.QLONHID_RXFeatureReport(0x42, &state, 2);
        if (status != 0) return status;
        if (state == 1) return f.QLONHID_RXFeatureReport(0x44, version, 2);
        *version = 0;  // the firmware did not start: restart the adapter
        const BYTE busReset[2] = {0x40, 0x01};
        return f.QLONHID_SetFeatureReport(busReset, sizeof busReset);
    }
    QLON8051_STATUS status = SendBLCommand(kBLGo, 0, 0);
    if (status != 0) {
        *version = 1;
        return status;
    }
    f.Delay_mS(delayMs);
    return f.pCBoardIF->ReceiveRawBuffer(version, 1);
}

QLON8051_STATUS CBoardProtocol::BL_GetOSXFlag(BYTE* flag) { return BLQuery(kBLUpdateFlag, 0, 0, flag); }

QLON8051_STATUS CBoardProtocol::RunWrenBootloaderUpdateFirmware() {
    CMainFrame& f = *m_pMainFrame;
    const uint64_t sent = f.GetTickCount();
    QLON8051_STATUS status = f.pCBoardIF->SendBuffer(1, &kRunBootloaderUpdate);
    if (status != 0) return status;
    do {
        status = f.pCBoardIF->CheckForCommandOKByte();
    } while ((status == 49 || status == qlon::kReadTimeout) && f.GetTickCount() - sent < kUpdateAckWindowMs);
    return status;
}

QLON8051_STATUS CBoardProtocol::BL_ProgramPage(const FWStruct* page) {
    BYTE answer = 0;
    QLON8051_STATUS status = BL_SetPage(page->bPage, &answer);
    if (status != 0 || answer != 0) {
        std::fprintf(stderr, "BL_SetPage error during BL_ProgramPage update: status=%02X, bBLResponse:%02X.\n",
                     static_cast<unsigned>(status), answer);
    } else {
        status = BL_ErasePage(&answer);
        if (status != 0 || answer != 0) {
            std::fprintf(stderr, "BL_ErasePage error during BL_ProgramPage update: status=%02X, bBLResponse:%02X.\n",
                         static_cast<unsigned>(status), answer);
        } else {
            status = BL_WritePage(sizeof page->data, page, &answer);
            if (status != 0 || answer != 0)
                std::fprintf(stderr,
                             "BL_WritePage error during BL_ProgramPage update: status=%02X, bBLResponse:%02X.\n",
                             static_cast<unsigned>(status), answer);
            else
                status = BL_CRCPage(page);
        }
    }
    if (answer != 0) status = 177;
    return status;
}
