// The C2 command layer: block commands per memory space, banked code access,
// SFR and C2 register commands, run control, erase and page CRCs.
#include <algorithm>
#include <cstdio>

#include "BoardIF.h"
#include "DeviceTables.h"
#include "MainFrame.h"
#include "boardprotocol.h"
#include "TransportStatus.h"

namespace {

constexpr BYTE kReadDirect = 0x28;
constexpr BYTE kWriteDirect = 0x29;
constexpr BYTE kReadIndirect = 0x2A;
constexpr BYTE kWriteIndirect = 0x2B;
constexpr BYTE kReadExternal = 0x2C;
constexpr BYTE kWriteExternal = 0x2D;
constexpr BYTE kReadProgram = 0x2E;
constexpr BYTE kWriteProgram = 0x2F;
constexpr BYTE kWriteOtpProgram = 0x33;
constexpr BYTE kReadEmif = 0x3E;
constexpr BYTE kWriteEmif = 0x3F;

constexpr BYTE kSfrPageRegister = 0xA7;
constexpr DWORD kBankSize = 0x8000;
// Hardware ids above this answer as no device at all.
constexpr WORD kLastHardwareId = 60;
}  // namespace

// ---- block commands per space ----

QLON8051_STATUS CBoardProtocol::C2ReadDirectBlock(unsigned n, DWORD address, BYTE* buffer) {
    return C2ReadBlockCommand(kReadDirect, n, address, buffer, false, nullptr, true);
}
QLON8051_STATUS CBoardProtocol::C2WriteDirectBlock(unsigned n, DWORD address, const BYTE* data) {
    const QLON8051_STATUS status = C2WriteBlockCommand(kWriteDirect, n, address, data, false, true);
    m_livePage.Written(address, n, data, status == 0);
    return status;
}
QLON8051_STATUS CBoardProtocol::C2ReadIndirectBlock(unsigned n, DWORD address, BYTE* buffer) {
    return C2ReadBlockCommand(kReadIndirect, n, address, buffer, false, nullptr, true);
}
QLON8051_STATUS CBoardProtocol::C2WriteIndirectBlock(unsigned n, DWORD address, const BYTE* data) {
    return C2WriteBlockCommand(kWriteIndirect, n, address, data, false, true);
}
QLON8051_STATUS CBoardProtocol::C2ReadExternalBlock(unsigned n, DWORD address, BYTE* buffer) {
    return C2ReadBlockCommand(kReadExternal, n, address, buffer, true, nullptr, false);
}
QLON8051_STATUS CBoardProtocol::C2WriteExternalBlock(unsigned n, DWORD address, const BYTE* data) {
    return C2WriteBlockCommand(kWriteExternal, n, address, data, true, false);
}
QLON8051_STATUS CBoardProtocol::C2ReadEMIFExternalBlock(unsigned n, DWORD address, BYTE* buffer) {
    return C2ReadBlockCommand(kReadEmif, n, address, buffer, true, nullptr, true);
}
QLON8051_STATUS CBoardProtocol::C2WriteEMIFExternalBlock(unsigned n, DWORD address, const BYTE* data) {
    return C2WriteBlockCommand(kWriteEmif, n, address, data, true, true);
}

// ---- banked code access ----

bool CBoardProtocol::IsBankedPart() const {
    const devtables::CodeBankingRow* banking = devtables::FindCodeBankingRow(HardwareId());
    return banking && banking->bankedOverC2;
}

// Asked only of a banked C2 part.
BYTE CBoardProtocol::BankSfr() const {
    const devtables::CodeBankingRow* banking = devtables::FindCodeBankingRow(HardwareId());
    return banking ? banking->bankSfr : 0;
}

BYTE CBoardProtocol::CalcBankFromLinearAddr(DWORD address) const {
    const WORD id = HardwareId();
    if (id == 7 || id == 32 || id == 42) return static_cast<BYTE>((address >> 15) & 3);
    return 0;
}

QLON8051_STATUS CBoardProtocol::C2SetCodeBank(BYTE bankSfr, DWORD* address) {
    BYTE current = 0;
    QLON8051_STATUS status = C2ReadSFR(bankSfr, &current);
    if (status != 0) return status;
    const BYTE bank = CalcBankFromLinearAddr(*address);
    // Banks 1 to 3 all appear in the upper half of the 64 KiB window.
    if (bank > 0) *address = (*address & 0xFFFF) + (bank == 2 ? 0x8000 : 0);
    status = C2WriteSFR(bankSfr, static_cast<BYTE>((bank << 4) | bank));
    if (status != 0) return status;
    return C2ReadSFR(bankSfr, &current);
}

QLON8051_STATUS CBoardProtocol::RestoreSFR(BYTE address, BYTE saved, QLON8051_STATUS status) {
    QLON8051_STATUS restore = C2WriteSFR(address, saved);
    return status != 0 ? status : restore;
}

QLON8051_STATUS CBoardProtocol::InEachBank(unsigned n, DWORD address, const BankPiece& transfer) {
    const BYTE bankSfr = BankSfr();
    BYTE saved = 0;
    QLON8051_STATUS status = C2ReadSFR(bankSfr, &saved);
    if (status != 0) return status;
    // Each 32 KiB bank is selected on its own: a block never runs on into the wrong bank.
    for (unsigned done = 0; done < n && status == 0;) {
        const DWORD linear = address + done;
        const unsigned k = std::min<unsigned>(n - done, kBankSize - linear % kBankSize);
        DWORD window = linear;
        status = C2SetCodeBank(bankSfr, &window);
        if (status == 0) status = transfer(done, k, window);
        done += k;
    }
    return RestoreSFR(bankSfr, saved, status);
}

QLON8051_STATUS CBoardProtocol::C2ReadProgramBlock(unsigned n, DWORD address, BYTE* buffer, BYTE* errorByte) {
    if (!IsBankedPart()) return C2ReadBlockCommand(kReadProgram, n, address, buffer, true, errorByte, true);
    bool locked = false;
    BYTE lastError = 0;
    QLON8051_STATUS status = InEachBank(n, address, [&](unsigned done, unsigned k, DWORD window) {
        QLON8051_STATUS s = C2ReadBlockCommand(kReadProgram, k, window, buffer + done, true, &lastError, true);
        locked = locked || lastError == 3;
        return s;
    });
    if (errorByte && n > 0) *errorByte = locked ? 3 : lastError;
    return status;
}

QLON8051_STATUS CBoardProtocol::C2WriteProgramBlock(unsigned n, DWORD address, const BYTE* data) {
    if (m_pMainFrame->m_bOTPDevice) {
        QLON8051_STATUS status = C2WriteBlockCommand(kWriteOtpProgram, n, address, data, true, true);
        if (status != 0) return status;
        BYTE otp = 0;
        status = m_pMainFrame->GetOTPStatus(&otp);
        if (status != 0) return status;
        return (otp & 1) ? 101 : 0;
    }
    if (!IsBankedPart()) return C2WriteBlockCommand(kWriteProgram, n, address, data, true, true);
    return InEachBank(n, address, [&](unsigned done, unsigned k, DWORD window) {
        return C2WriteBlockCommand(kWriteProgram, k, window, data + done, true, true);
    });
}

// ---- SFRs, paged SFRs and the C2 registers ----

QLON8051_STATUS CBoardProtocol::C2ReadSFR(BYTE address, BYTE* value) {
    const BYTE frame[] = {0x36, address, 1};
    return QueryFrame(frame, sizeof frame, value, 1);
}

QLON8051_STATUS CBoardProtocol::C2WriteSFR(BYTE address, BYTE value) {
    const BYTE frame[] = {0x37, address, 1, value};
    const QLON8051_STATUS status = SendFrame(frame, sizeof frame);
    m_livePage.Written(address, 1, &value, status == 0);
    return status;
}

QLON8051_STATUS CBoardProtocol::C2WriteSFROnPage(BYTE sfr, BYTE value, BYTE pageSfr, BYTE page) {
    BYTE saved = 0;
    QLON8051_STATUS status = C2ReadSFR(pageSfr, &saved);
    if (status != 0) return status;
    status = C2WriteSFR(pageSfr, page);
    if (status == 0) status = C2WriteSFR(sfr, value);
    return RestoreSFR(pageSfr, saved, status);
}

QLON8051_STATUS CBoardProtocol::UpperBoundsFlag(BYTE sfr, BYTE value) {
    BYTE saved = 0;
    QLON8051_STATUS status = C2ReadSFR(kSfrPageRegister, &saved);
    if (status != 0) return status;
    status = C2WriteSFR(kSfrPageRegister, 1);
    BYTE previous = 0;
    if (status == 0) status = C2ReadSFR(sfr, &previous);
    if (status == 0) {
        status = C2WriteSFR(sfr, value);
        // A refused write leaves the flag as it was found, as far as the chip lets us.
        if (status != 0) status = RestoreSFR(sfr, previous, status);
    }
    return RestoreSFR(kSfrPageRegister, saved, status);
}

QLON8051_STATUS CBoardProtocol::SetWriteToUpperBoundsFlag(BYTE value) { return UpperBoundsFlag(0xC6, value); }

QLON8051_STATUS CBoardProtocol::SetUpperBoundsFlag(BYTE value) { return UpperBoundsFlag(0xA2, value); }

QLON8051_STATUS CBoardProtocol::C2ReadAddrReg(BYTE* value) {
    const BYTE cmd = 0x39;
    return QueryFrame(&cmd, 1, value, 1);
}

QLON8051_STATUS CBoardProtocol::C2WriteAddrReg(BYTE value) { return SendCommandValue(0x38, value); }

QLON8051_STATUS CBoardProtocol::C2ReadDataReg(BYTE* value) {
    const BYTE cmd = 0x3B;
    return QueryFrame(&cmd, 1, value, 1);
}

QLON8051_STATUS CBoardProtocol::C2WriteDataReg(BYTE value) { return SendCommandValue(0x3A, value); }

// ---- run control and identification ----

QLON8051_STATUS CBoardProtocol::C2_GO_Command() { return SendCommand(0x24); }
QLON8051_STATUS CBoardProtocol::C2_Halt_Command() { return SendCommand(0x25); }
QLON8051_STATUS CBoardProtocol::C2_Step_Command() { return SendCommand(0x26); }
QLON8051_STATUS CBoardProtocol::C2_Disconnect_Cmd() { return SendCommand(0x21); }

QLON8051_STATUS CBoardProtocol::C2_HaltPoll_Command(BYTE* halted) {
    const BYTE cmd = 0x27;
    return QueryFrame(&cmd, 1, halted, 1);
}

QLON8051_STATUS CBoardProtocol::C2GetHardwareID(WORD* hardwareId, BYTE* revision) {
    const BYTE cmd = 0x22;
    BYTE answer[2] = {};
    QLON8051_STATUS status = QueryFrame(&cmd, 1, answer, sizeof answer);
    if (status != 0) return status;
    *hardwareId = answer[0];
    *revision = answer[1];
    return answer[0] > kLastHardwareId ? 112 : 0;
}

// ---- erase, one-time programming and page CRCs ----

QLON8051_STATUS CBoardProtocol::C2ProgramPageErase(BYTE page) {
    const BYTE frame[] = {0x30, page};
    return SendAwaitingAnswer(frame, sizeof frame, nullptr, kPageEraseLimitMs, false);
}

QLON8051_STATUS CBoardProtocol::C2UserSpaceErase() {
    const WORD id = HardwareId();
    const uint64_t limitMs = (id == 28 || id == 32 || id == 42) ? 15000 : 2500;
    const BYTE cmd = 0x3C;
    // The acknowledge comes once the erase is done; noise meanwhile is waited out too.
    return SendAwaitingAnswer(&cmd, 1, nullptr, limitMs, true);
}

QLON8051_STATUS CBoardProtocol::SendAwaitingAnswer(const BYTE* command, DWORD length, BYTE* answer, uint64_t limitMs,
                                                   bool noise) {
    CMainFrame& frame = *m_pMainFrame;
    CBoardIF& port = *frame.pCBoardIF;
    const uint64_t sentAt = frame.GetTickCount();
    QLON8051_STATUS status = port.SendBuffer(length, command);
    if (status != 0) return status;
    // Polled in short reads: the limit counts the whole wait, so an answer
    // that comes only after several adapter transactions is still in time,
    // whatever the read time-out of the commands around it.
    const DWORD readTimeout = frame.m_dwReadTimeout;
    const bool shortened = readTimeout > kAnswerPollMs;
    if (shortened) frame.SetWrenReadTimeout(kAnswerPollMs);
    for (;;) {
        status = answer ? port.ReceiveBuffer(answer, 1) : port.CheckForCommandOKByte();
        const bool waiting = status == qlon::kReadTimeout || (noise && status == 49);
        if (!waiting) break;
        if (frame.GetTickCount() - sentAt >= limitMs) {
            status = kFlashTimedOut;
            break;
        }
    }
    if (shortened) frame.SetWrenReadTimeout(readTimeout);
    return status;
}

QLON8051_STATUS CBoardProtocol::C2MakeOTP() { return SendCommand(0x3D); }

QLON8051_STATUS CBoardProtocol::GetPageCRC(BYTE page, BYTE crc[2]) {
    if (!Connected()) return 112;
    const BYTE frame[] = {0x31, page};
    return QueryFrame(frame, sizeof frame, crc, 2);
}

QLON8051_STATUS CBoardProtocol::CompareCRC(BYTE page, const BYTE* expected, const BYTE* returned,
                                           unsigned length) const {
    if (std::equal(expected, expected + length, returned)) return 0;
    // The text shows the two most significant bytes of each.
    std::fprintf(stderr, "CRC Comparison failed on Page %d.\nCalculated CRC = %02X%02X\nReturned CRC = %02X%02X\n",
                 page, expected[0], expected[1], returned[0], returned[1]);
    return 102;
}

QLON8051_STATUS CBoardProtocol::C2CRCFlashBlock(BYTE page, WORD expected) {
    if (!Connected()) return 112;
    BYTE crc[2] = {};
    QLON8051_STATUS status = GetPageCRC(page, crc);
    if (status != 0) {
        std::fputs("Firmware CRC Command failed.\n", stderr);
        return status;
    }
    const BYTE want[2] = {Hi(expected), Lo(expected)};
    return CompareCRC(page, want, crc, 2);
}

QLON8051_STATUS CBoardProtocol::C2CRCFlash32Bit(BYTE page, DWORD expected) {
    if (!Connected()) return 112;
    const BYTE frame[] = {0x41, page};
    BYTE crc[4] = {};
    QLON8051_STATUS status = QueryFrame(frame, sizeof frame, crc, sizeof crc);
    if (status != 0) {
        std::fputs("Firmware CRC Command failed.\n", stderr);
        return status;
    }
    const BYTE want[4] = {static_cast<BYTE>(expected >> 24), static_cast<BYTE>(expected >> 16), Hi(expected),
                          Lo(expected)};
    return CompareCRC(page, want, crc, 4);
}
