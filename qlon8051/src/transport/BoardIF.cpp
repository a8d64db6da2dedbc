#include "BoardIF.h"

#include <cstdio>

#include "MainFrame.h"
#include "TransportStatus.h"

CBoardIF::~CBoardIF() {
    if (bPortOpenState) ClosePX3();
}

BOOL CBoardIF::SetPortOpen(BOOL open) {
    if (open) {
        bPortOpenState = 0;
        if (m_pMainFrame->QLONHID_OpenPX3() == 0) bPortOpenState = 1;
        return bPortOpenState;
    }
    // No stream runs on a closed port; the next open resets the adapter.
    m_pMainFrame->m_bStreamingData = 0;
    if (bPortOpenState) {
        ClosePX3();
        // The handle is released even when cancelling failed.
        if (!m_pMainFrame->m_AdapterIF.IsOpen()) bPortOpenState = 0;
    }
    return bPortOpenState ? 0 : 1;
}

QLON8051_STATUS CBoardIF::ClosePX3() {
    QLON8051_STATUS cancel = m_pMainFrame->m_AdapterIF.AIF_CancelIO();
    QLON8051_STATUS close = m_pMainFrame->m_AdapterIF.AIF_Close();
    return close != 0 ? close : cancel;
}

QLON8051_STATUS CBoardIF::SendBuffer(DWORD n, const BYTE* bytes) {
    // A command sent while the adapter streams would take stream bytes for
    // its answer, and the stream would miss them.
    if (m_pMainFrame->m_bStreamingData) return qlon::kAdapterStreaming;
    return m_pMainFrame->QLONHID_PX3Write(bytes, n);
}

QLON8051_STATUS CBoardIF::PX3DLLRead(BYTE* buffer, DWORD n) {
    DWORD got = 0;
    return m_pMainFrame->QLONHID_PX3Read(buffer, n, &got, false);
}

QLON8051_STATUS CBoardIF::AckStatus(BYTE ack) {
    switch (ack) {
        case 0x0D: return 0;
        case 0x01: return 114;
        case 0x02: return 53;
        case 0x03: return 101;
        case 0x57: return 52;
        default: return 49;
    }
}

QLON8051_STATUS CBoardIF::CheckForCommandOKByte() {
    BYTE ack = 0;
    // A transport that failed says so; only a read that got no byte for another reason is an invalid response.
    if (QLON8051_STATUS status = ReceiveBuffer(&ack, 1)) return qlon::IsTransportFailure(status) ? status : 49;
    return AckStatus(ack);
}

BOOL CBoardIF::ResetPX3() {
    CMainFrame& f = *m_pMainFrame;
    if (!f.m_bPinbarDevice) return f.QLONHID_FirmwareReset() == 0;

    BYTE state = 0;
    if (f.QLONHID_RXFeatureReport(0x42, &state, 2) == 0) {
        if (state == 0) return 1;  // the bootloader runs already: reset done
        const BYTE firmwareReset[2] = {0x40, 0x02};
        if (f.QLONHID_SetFeatureReport(firmwareReset, 2) == 0 && f.QLONHID_RXFeatureReport(0x42, &state, 2) == 0 &&
            state == 0)
            return 1;
    }
    const BYTE busReset[2] = {0x40, 0x01};
    BOOL done = f.QLONHID_SetFeatureReport(busReset, 2) == 0 && f.QLONHID_RXFeatureReport(0x42, &state, 2) == 0 &&
                state == 0;
    std::fprintf(stderr, "Bus reset attempt %02X\n", done ? 1u : 0u);
    return done;
}
