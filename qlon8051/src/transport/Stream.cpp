// Streaming: the adapter sends target data in a continuous run of input
// reports until it is told to stop.
#include <algorithm>
#include <cstring>
#include <vector>

#include "BoardIF.h"
#include "MainFrame.h"
#include "TransportStatus.h"

namespace {

constexpr unsigned kMaxScanRate = 131;  // the largest rate whose period fits the 16-bit count
constexpr BYTE kStopStreaming = 0xFF;
constexpr BYTE kStopAck = 0x0D;
// Reports read while waiting for the stop acknowledge before giving up.
constexpr int kMaxReportsBeforeStopAck = 4096;

}  // namespace

QLON8051_STATUS CMainFrame::StartStreaming(unsigned scanRate) {
    if (scanRate < 1 || scanRate > kMaxScanRate) return 48;
    if (QLON8051_STATUS closed = AdapterNotOpen()) return closed;
    const WORD period = static_cast<WORD>(0x10000u - scanRate * 500u);
    m_streamPending.clear();
    const QLON8051_STATUS status = SendC2StreamCommand(period);
    if (status == 0) m_bStreamingData = 1;
    return status;
}

QLON8051_STATUS CMainFrame::ReadStreamReport(std::vector<BYTE>& report, DWORD* payload) {
    const WORD length = m_AdapterIF.AIF_GetOutputReportBufferLength();
    if (length < 2) return 8;
    report.assign(length, 0);
    DWORD received = 0;
    const QLON8051_STATUS status = m_AdapterIF.AIF_GetInputReport_Interrupt(report.data(), length, 1, &received);
    if (status == 0) *payload = std::min<DWORD>(report[0], length - 1u);
    return status;
}

QLON8051_STATUS CMainFrame::ReadStream(unsigned n, BYTE* buffer) {
    if (n > 0 && !buffer) return 48;
    if (QLON8051_STATUS closed = AdapterNotOpen()) return closed;
    unsigned got = 0;
    // Bytes of an earlier report that the last call did not take come first.
    const unsigned kept = std::min<unsigned>(n, static_cast<unsigned>(m_streamPending.size()));
    std::copy_n(m_streamPending.begin(), kept, buffer);
    m_streamPending.erase(m_streamPending.begin(), m_streamPending.begin() + kept);
    got = kept;
    std::vector<BYTE> report;
    while (got < n) {
        DWORD payload = 0;
        const QLON8051_STATUS status = ReadStreamReport(report, &payload);
        if (status != 0) {
            // A failed read hands out nothing: the bytes taken wait for the next call.
            m_streamPending.insert(m_streamPending.begin(), buffer, buffer + got);
            return status;
        }
        const unsigned take = std::min<unsigned>(n - got, payload);
        std::memcpy(buffer + got, &report[1], take);
        got += take;
        m_streamPending.insert(m_streamPending.end(), report.begin() + 1 + take, report.begin() + 1 + payload);
    }
    return 0;
}

QLON8051_STATUS CMainFrame::StopStreaming() {
    QLON8051_STATUS status = QLONHID_PX3Write(&kStopStreaming, 1);
    if (status != 0) return status;
    status = qlon::kReadTimeout;
    std::vector<BYTE> report;
    for (int i = 0; i < kMaxReportsBeforeStopAck; ++i) {
        DWORD payload = 0;
        const QLON8051_STATUS read = ReadStreamReport(report, &payload);
        if (read != 0) {
            status = read;
            break;
        }
        if (report[0] == 1 && report[1] == kStopAck) {
            status = 0;
            break;
        }
    }
    m_bStreamingData = 0;
    m_streamPending.clear();
    return status;
}
