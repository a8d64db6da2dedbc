// Adapter selection, report framing, feature reports and timeouts.
#include <algorithm>
#include <cstring>
#include <vector>

#include "MainFrame.h"
#include "qlon/Settings.h"

namespace {

// Reports of fewer than two bytes carry no payload; framing would never end.
constexpr WORD kMinReportLength = 2;
// Upper bound of reports dropped after a failed read.
constexpr int kMaxDrainReports = 64;
constexpr DWORD kDrainTimeoutMs = 5;

}  // namespace

QLON8051_STATUS CMainFrame::QLONHID_EnumerateUsbDevices(DWORD* count) { return m_AdapterIF.AIF_GetNumDevices(count); }

QLON8051_STATUS CMainFrame::QLONHID_SetUSBDevice(const char* serial) {
    QLON8051_STATUS status = m_AdapterIF.AIF_SetUSBDevice(serial);
    if (status == 0) {
        std::strncpy(m_SetDeviceStr, serial, sizeof m_SetDeviceStr - 1);
        m_SetDeviceStr[sizeof m_SetDeviceStr - 1] = '\0';
    }
    return status;
}

QLON8051_STATUS CMainFrame::QLONHID_GetDeviceSerialNbr(DWORD index, const char** text) {
    return m_AdapterIF.AIF_GetAdapterString(index, text);
}

QLON8051_STATUS CMainFrame::QLONHID_GetDeviceProductName(DWORD index, const char** text) {
    return m_AdapterIF.AIF_GetDeviceProductName(index, text);
}

QLON8051_STATUS CMainFrame::QLONHID_GetSelectedDeviceSerialNbr(const char** text) {
    if (!text) return 32;
    *text = m_SetDeviceStr;
    return 0;
}

QLON8051_STATUS CMainFrame::QLONHID_OpenPX3() {
    QLON8051_STATUS status = m_AdapterIF.AIF_OpenPX3(m_SetDeviceStr);
    if (status != 0) return status;
    DWORD index = 0;
    WORD pid = 0;
    m_AdapterIF.AIF_GetOpenListIndex(&index);
    status = m_AdapterIF.AIF_GetDeviceProductId(index, &pid);
    if (status == 0) m_bPinbarDevice = GetIsPinbarTypeAdapter(pid);
    DWORD getMs = 0, setMs = 0;
    if (m_AdapterIF.AIF_GetTimeouts(&getMs, &setMs) == 0) m_dwReadTimeout = getMs;
    return status;
}

QLON8051_STATUS CMainFrame::OpenFailureStatus() const {
    switch (m_AdapterIF.LastOpenFailure()) {
        case qlonhid::OpenFailure::Permission: return 36;
        case qlonhid::OpenFailure::InUse: return 37;
        case qlonhid::OpenFailure::Gone: return 38;
        case qlonhid::OpenFailure::Changed: return 39;
        case qlonhid::OpenFailure::None: break;
    }
    return 35;
}

QLON8051_STATUS CMainFrame::QLONHID_PX3Write(const BYTE* bytes, DWORD n) {
    const WORD length = m_AdapterIF.AIF_GetOutputReportBufferLength();
    if (length < kMinReportLength) return 8;
    if (m_bDrainBeforeNextWrite) DrainInput();
    std::vector<BYTE> report(length);
    QLON8051_STATUS status = 0;
    DWORD sent = 0;
    while (sent < n && status == 0) {
        const DWORD k = std::min<DWORD>(length - 1, n - sent);
        std::fill(report.begin(), report.end(), 0);
        report[0] = static_cast<BYTE>(k);
        std::memcpy(&report[1], bytes + sent, k);
        status = m_AdapterIF.AIF_SetOutputReport_Interrupt(report.data(), length);
        sent += k;
    }
    return status;
}

QLON8051_STATUS CMainFrame::QLONHID_PX3Read(BYTE* buffer, DWORD n, DWORD* bytesRead, bool withReportId) {
    const WORD length = m_AdapterIF.AIF_GetOutputReportBufferLength();
    if (length < kMinReportLength) return 8;
    std::vector<BYTE> report(length);
    QLON8051_STATUS status = 0;
    DWORD got = 0;
    while (got < n && status == 0) {
        const DWORD k = std::min<DWORD>(length - 1, n - got);
        DWORD received = 0;
        status = m_AdapterIF.AIF_GetInputReport_Interrupt(report.data(), length, 1, &received);
        if (status != 0) break;
        std::memcpy(buffer + got, withReportId ? &report[0] : &report[1], k);
        got += k;
    }
    if (bytesRead) *bytesRead = got;
    if (status != 0) {
        if (status == 4 && m_AdapterIF.OpenDeviceIsSimulated())
            m_pClock->AdvanceMs(std::max<DWORD>(m_dwReadTimeout, 1));
        // A late answer to this read must not become the answer to the next
        // command; it is dropped when that command is sent. Reading again
        // before then (polling for a slow acknowledge) still sees it.
        m_bDrainBeforeNextWrite = true;
    }
    return status;
}

void CMainFrame::DrainInput() {
    m_bDrainBeforeNextWrite = false;
    if (!m_AdapterIF.IsOpen()) return;
    const WORD length = m_AdapterIF.AIF_GetOutputReportBufferLength();
    DWORD getMs = 0, setMs = 0;
    if (length < kMinReportLength || m_AdapterIF.AIF_GetTimeouts(&getMs, &setMs) != 0) return;
    m_AdapterIF.AIF_SetTimeouts(kDrainTimeoutMs, setMs);
    std::vector<BYTE> report(length);
    for (int i = 0; i < kMaxDrainReports; ++i) {
        DWORD received = 0;
        if (m_AdapterIF.AIF_GetInputReport_Interrupt(report.data(), length, 1, &received) != 0) break;
    }
    m_AdapterIF.AIF_SetTimeouts(getMs, setMs);
}

QLON8051_STATUS CMainFrame::QLONHID_SetFeatureReport(const BYTE* buffer, DWORD length) {
    return m_AdapterIF.AIF_SetFeatureReport_Control(buffer, length);
}

QLON8051_STATUS CMainFrame::QLONHID_RXFeatureReport(BYTE reportId, BYTE* buffer, DWORD length) {
    if (length < 1) return 8;
    std::vector<BYTE> report(length, 0);
    report[0] = reportId;
    QLON8051_STATUS status = m_AdapterIF.AIF_GetFeatureReport_Control(report.data(), length);
    if (status == 0 && length > 1) buffer[0] = report[1];
    return status;
}

QLON8051_STATUS CMainFrame::QLONHID_FirmwareReset() {
    const BYTE reset[4] = {0x40, 0x02, 0x00, 0x00};
    QLON8051_STATUS status = QLONHID_SetFeatureReport(reset, sizeof reset);
    if (status != 0) return status;
    BYTE answer = 0;  // the adapter answers 0xFF
    DWORD got = 0;
    return QLONHID_PX3Read(&answer, 1, &got, false);
}

QLON8051_STATUS CMainFrame::QLONHID_BusReset() {
    const BYTE reset[4] = {0x40, 0x01, 0x00, 0x00};
    return QLONHID_SetFeatureReport(reset, sizeof reset);
}

QLON8051_STATUS CMainFrame::QLONHID_SetPX3ReadTimeout(DWORD ms) {
    DWORD getMs = 0, setMs = 0;
    QLON8051_STATUS status = m_AdapterIF.AIF_GetTimeouts(&getMs, &setMs);
    if (status != 0) return status;
    status = m_AdapterIF.AIF_SetTimeouts(ms, setMs);
    if (status == 0) m_dwReadTimeout = ms;
    return status;
}

BOOL CMainFrame::GetIsPinbarTypeAdapter(WORD productId) {
    m_wSelectedProductId = productId;
    const auto ids = qlon::settings::UsbIds();
    return productId == ids[1].pid || productId == ids[2].pid;
}

QLON8051_STATUS CMainFrame::QLONHID_GetHIDDLLVersion(const char** text) {
    BYTE major = 0, minor = 0;
    qlonhid::BOOL release = 0;
    QLON8051_STATUS status = m_AdapterIF.Hid().HidDevice_GetHidLibraryVersion(&major, &minor, &release);
    if (status != 0) return status;
    QLONHIDversionStr = "QLONHIDDevice.dll Version: " + std::to_string(major) + std::to_string(minor) +
                        (release ? "Release" : "Debug");
    if (text) *text = QLONHIDversionStr.c_str();
    return 0;
}
