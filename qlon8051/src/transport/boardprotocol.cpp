// Command frames, the accesses shared by C2 and JTAG, and the adapter's own
// commands and target identification of the device object.
#include "boardprotocol.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BoardIF.h"
#include "MainFrame.h"
#include "qlon/Settings.h"

namespace {

// Bytes the next frame may move: at most a frame's worth, and never across
// the end of the address space the frame's address can name, so an advancing
// block continues at the wrapped address instead of running past it.
unsigned FrameCount(unsigned remaining, DWORD address, DWORD addressSpan) {
    unsigned k = std::min(remaining, CBoardProtocol::kMaxFrameData);
    if (addressSpan) k = static_cast<unsigned>(std::min<DWORD>(k, addressSpan - address % addressSpan));
    return k;
}

// cmd, address low, [address high], count: the head of every C2 block frame.
std::vector<BYTE> BlockHeader(BYTE cmd, DWORD address, bool withHighAddress, unsigned count) {
    std::vector<BYTE> frame{cmd, CBoardProtocol::Lo(address)};
    if (withHighAddress) frame.push_back(CBoardProtocol::Hi(address));
    frame.push_back(static_cast<BYTE>(count));
    return frame;
}

// Commands whose answer carries a trailing error byte after the data.
bool AnswersErrorByte(BYTE cmd) { return cmd == 0x2E || cmd == 0x32; }

constexpr BYTE kJtagReadDirect = 2;
constexpr BYTE kJtagReadRam = 6;

}  // namespace

// ---- frame shapes ----

QLON8051_STATUS CBoardProtocol::QueryFrame(const BYTE* frame, DWORD length, BYTE* answer, DWORD answerLength) {
    QLON8051_STATUS status = m_pMainFrame->pCBoardIF->SendBuffer(length, frame);
    if (status != 0 || answerLength == 0) return status;
    return m_pMainFrame->pCBoardIF->ReceiveBuffer(answer, answerLength);
}

QLON8051_STATUS CBoardProtocol::SendFrame(const BYTE* frame, DWORD length) {
    QLON8051_STATUS status = m_pMainFrame->pCBoardIF->SendBuffer(length, frame);
    if (status != 0) return status;
    return m_pMainFrame->pCBoardIF->CheckForCommandOKByte();
}

QLON8051_STATUS CBoardProtocol::SendCommand(BYTE cmd) {
    // The one-byte commands run, step, halt and reset the core, any of which may move the SFR page.
    m_livePage.Forget();
    return SendFrame(&cmd, 1);
}

QLON8051_STATUS CBoardProtocol::SendCommandValue(BYTE cmd, BYTE value) {
    const BYTE frame[] = {cmd, value};
    return SendFrame(frame, sizeof frame);
}

QLON8051_STATUS CBoardProtocol::SendAByte(BYTE cmd, BYTE data) {
    const BYTE frame[] = {cmd, 1, data};
    return SendFrame(frame, sizeof frame);
}

QLON8051_STATUS CBoardProtocol::SendTwoBytes(BYTE cmd, BYTE d1, BYTE d2) {
    const BYTE frame[] = {cmd, 2, d1, d2};
    return SendFrame(frame, sizeof frame);
}

QLON8051_STATUS CBoardProtocol::ReceiveAByte(BYTE cmd, BYTE* value) {
    const BYTE frame[] = {cmd, 0};
    return QueryFrame(frame, sizeof frame, value, 1);
}

QLON8051_STATUS CBoardProtocol::ReceiveABlock(BYTE cmd, unsigned n, BYTE* buffer, DWORD address) {
    QLON8051_STATUS status = 0;
    for (unsigned done = 0; done < n && status == 0;) {
        const DWORD at = address + done;
        const unsigned k = FrameCount(n - done, at, 0x100);
        const BYTE frame[] = {cmd, 2, Lo(at), static_cast<BYTE>(k)};
        status = QueryFrame(frame, sizeof frame, buffer + done, k);
        done += k;
    }
    return status;
}

QLON8051_STATUS CBoardProtocol::ReceiveFlashBlock(BYTE cmd, unsigned n, BYTE* buffer, DWORD address) {
    QLON8051_STATUS status = 0;
    for (unsigned done = 0; done < n && status == 0;) {
        const unsigned k = FrameCount(n - done, 0, 0);
        status = SetFlashAddress(address + done, CodeAddrBits());
        if (status != 0) break;
        const BYTE frame[] = {cmd, 2, Lo(k), Hi(k)};
        status = QueryFrame(frame, sizeof frame, buffer + done, k);
        done += k;
    }
    return status;
}

QLON8051_STATUS CBoardProtocol::SendABlock(BYTE cmd, unsigned n, const BYTE* data) {
    CBoardIF& port = *m_pMainFrame->pCBoardIF;
    QLON8051_STATUS status = 0;
    for (unsigned done = 0; done < n && status == 0;) {
        const unsigned k = FrameCount(n - done, 0, 0);
        const BYTE header[] = {cmd, 2, Lo(k), Hi(k)};
        status = port.SendBuffer(sizeof header, header);
        if (status == 0) status = port.SendBuffer(k, data + done);
        if (status == 0) status = port.CheckForCommandOKByte();
        done += k;
    }
    return status;
}

QLON8051_STATUS CBoardProtocol::C2ReadBlockCommand(BYTE cmd, unsigned n, DWORD address, BYTE* buffer,
                                                   bool withHighAddress, BYTE* errorByte, bool advance) {
    // The error byte is always read where the command sends one, so the next
    // command never reads it as its own answer.
    const bool trailer = errorByte || AnswersErrorByte(cmd);
    const DWORD span = advance ? (withHighAddress ? 0x10000 : 0x100) : 0;
    BYTE answer[kMaxFrameData + 1];
    bool locked = false;
    BYTE lastError = 0;
    QLON8051_STATUS status = 0;
    for (unsigned done = 0; done < n && status == 0;) {
        const DWORD at = advance ? address + done : address;
        const unsigned k = FrameCount(n - done, at, span);
        const std::vector<BYTE> frame = BlockHeader(cmd, at, withHighAddress, k);
        status = QueryFrame(frame.data(), static_cast<DWORD>(frame.size()), trailer ? answer : buffer + done,
                            trailer ? k + 1 : k);
        if (status == 0 && trailer) {
            std::copy_n(answer, k, buffer + done);
            lastError = answer[k];
            locked = locked || lastError == 3;
        }
        done += k;
    }
    if (errorByte && n > 0) *errorByte = locked ? 3 : lastError;
    return status;
}

QLON8051_STATUS CBoardProtocol::C2WriteBlockCommand(BYTE cmd, unsigned n, DWORD address, const BYTE* data,
                                                    bool withHighAddress, bool advance) {
    const DWORD span = advance ? (withHighAddress ? 0x10000 : 0x100) : 0;
    QLON8051_STATUS status = 0;
    for (unsigned done = 0; done < n && status == 0;) {
        const DWORD at = advance ? address + done : address;
        const unsigned k = FrameCount(n - done, at, span);
        std::vector<BYTE> frame = BlockHeader(cmd, at, withHighAddress, k);
        frame.insert(frame.end(), data + done, data + done + k);
        status = SendFrame(frame.data(), static_cast<DWORD>(frame.size()));
        done += k;
    }
    return status;
}

// ---- what the protocol reads of the device object ----

bool CBoardProtocol::Connected() const { return m_pMainFrame->m_bConnectedState != 0; }
bool CBoardProtocol::OverC2() const { return m_pMainFrame->m_nPXprotocol == 1; }
WORD CBoardProtocol::HardwareId() const { return m_pMainFrame->m_usPartNumber; }

// ---- target access over either interface ----

QLON8051_STATUS CBoardProtocol::GetISFRBlock(unsigned n, BYTE* buffer, DWORD address) {
    if (!Connected()) return 112;
    if (OverC2()) return C2ReadDirectBlock(n, address, buffer);
    return ReceiveABlock(kJtagReadDirect, n, buffer, address);
}

QLON8051_STATUS CBoardProtocol::GetXSFRBlock(unsigned n, BYTE* buffer, DWORD address) {
    return GetISFRBlock(n, buffer, address);
}

QLON8051_STATUS CBoardProtocol::SetISFRByte(DWORD address, BYTE value) {
    if (!Connected()) return 112;
    if (OverC2()) return C2WriteDirectBlock(1, address, &value);
    return JTAGWriteSFRByte(address, value);
}

QLON8051_STATUS CBoardProtocol::GetRamBlock(unsigned n, BYTE* buffer, DWORD address) {
    if (!Connected()) return 112;
    if (OverC2()) return C2ReadIndirectBlock(n, address, buffer);
    return ReceiveABlock(kJtagReadRam, n, buffer, address);
}

QLON8051_STATUS CBoardProtocol::SetRamBlock(unsigned n, DWORD address, const BYTE* data) {
    if (!Connected()) return 112;
    if (OverC2()) return C2WriteIndirectBlock(n, address, data);
    return JTAGWriteRAMBuf(address, n, data);
}

QLON8051_STATUS CBoardProtocol::GetSFRregister(DWORD address, BYTE* value) { return GetXSFRBlock(1, value, address); }

QLON8051_STATUS CBoardProtocol::SetSFRregister(DWORD address, BYTE value) { return SetISFRByte(address, value); }

// ---- the device object's adapter commands and identification ----


namespace {

// Parts whose OTP status SFR sits behind an enable SFR.
bool OtpStatusBehindEnable(WORD hardwareId) {
    return hardwareId == 24 || hardwareId == 25 || hardwareId == 26 || hardwareId == 44;
}

constexpr BYTE kOtpEnableSfr = 0xBF;
constexpr BYTE kOtpStatusSfr = 0xB3;
constexpr BYTE kOtpPlainStatusSfr = 0xB7;
constexpr DWORD kIdentifyTimeoutMs = 1000;
constexpr DWORD kCommandTimeoutMs = 1500;

}  // namespace

QLON8051_STATUS CMainFrame::GetOTPStatus(BYTE* status) {
    CBoardProtocol& p = *pCBoardProtocol;
    if (!OtpStatusBehindEnable(m_usPartNumber)) return p.C2ReadSFR(kOtpPlainStatusSfr, status);

    BYTE kept = 0;
    QLON8051_STATUS result = p.C2ReadSFR(kOtpEnableSfr, &kept);
    if (result != 0) return result;
    if (kept != 1) result = p.C2WriteSFR(kOtpEnableSfr, 1);
    if (result == 0) result = p.C2ReadSFR(kOtpStatusSfr, status);
    // The enable SFR goes back even when a step failed; the first failure is kept.
    if (kept != 1) {
        QLON8051_STATUS restore = p.C2WriteSFR(kOtpEnableSfr, kept);
        if (result == 0) result = restore;
    }
    return result;
}

QLON8051_STATUS CMainFrame::SendUSBPowerCommand(int setting) {
    return pCBoardProtocol->SendCommandValue(0xFE, static_cast<BYTE>(setting));
}

QLON8051_STATUS CMainFrame::SendC2ClockStrobeCommand(BYTE value) { return pCBoardProtocol->SendCommandValue(0x40, value); }

QLON8051_STATUS CMainFrame::SendC2StreamCommand(WORD value) {
    const BYTE frame[] = {0x44, CBoardProtocol::Lo(value), CBoardProtocol::Hi(value)};
    return pCBoardProtocol->SendFrame(frame, sizeof frame);
}

namespace {

QLON8051_STATUS IdentifyOverC2(CMainFrame& f, WORD* hardwareId, BYTE* hardwareRevision, BYTE* dsrRevision,
                               BYTE* derivativeId) {
    QLON8051_STATUS status = f.pCBoardProtocol->C2GetHardwareID(hardwareId, hardwareRevision);
    if (status != 0) return status;
    if (!f.m_bDSR) {
        *derivativeId = f.m_bDSRDerivative;
        return 0;
    }
    const BYTE cmd = 0x23;
    BYTE info[2] = {};
    status = f.pCBoardProtocol->QueryFrame(&cmd, 1, info, sizeof info);
    if (status == 0) {
        *dsrRevision = info[0];
        *derivativeId = info[1];
    }
    return status;
}

QLON8051_STATUS IdentifyOverJtag(CMainFrame& f, WORD* hardwareId, BYTE* hardwareRevision, BYTE* dsrRevision,
                                 BYTE* derivativeId, BYTE* adapterVersion) {
    CBoardProtocol& p = *f.pCBoardProtocol;
    WORD manufacturer = 0;
    QLON8051_STATUS status = p.GetVersionIDBytes(&manufacturer, hardwareId, hardwareRevision, adapterVersion);
    if (status != 0) return status;
    if (manufacturer != qlon::settings::JtagManufacturer()) {
        std::fputs("Invalid ID code returned from device. Confirm hardware power connection.\n", stderr);
        return 53;
    }
    status = p.ReceiveAByte(16, dsrRevision);  // provisional: the debug-firmware port below has the real one
    if (status != 0) return status;
    DWORD port = 0;
    status = p.GetJTAGIndirectRegister(0x80, 18, &port);
    if (status != 0) return status;
    *derivativeId = static_cast<BYTE>((port >> 10) & 0xFF);
    *dsrRevision = static_cast<BYTE>((port >> 2) & 0xFF);
    return 0;
}

}  // namespace

QLON8051_STATUS CMainFrame::GetTargetInfo(WORD* hardwareId, BYTE* hardwareRevision, BYTE* dsrRevision,
                                          BYTE* derivativeId, BYTE* adapterVersion, int protocol) {
    if (!m_bConnectedState) return 112;
    SetWrenReadTimeout(kIdentifyTimeoutMs);
    QLON8051_STATUS status = protocol == 1
                                 ? IdentifyOverC2(*this, hardwareId, hardwareRevision, dsrRevision, derivativeId)
                                 : IdentifyOverJtag(*this, hardwareId, hardwareRevision, dsrRevision, derivativeId,
                                                    adapterVersion);
    SetWrenReadTimeout(kCommandTimeoutMs);
    return status;
}
