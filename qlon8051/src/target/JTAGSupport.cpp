// The JTAG command layer: debug-firmware access, run state, the debug logic's
// indirect registers, flash transfers, identification and raw chain scans.
// Operations the flash code calls on both interfaces do nothing over C2.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "BoardIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "boardprotocol.h"

namespace {

// Register numbers sent as the third byte of frames 12 (read) and 13 (write).
constexpr BYTE kRegDsrPort = 0x80;
constexpr BYTE kRegFlashControl = 0x82;
constexpr BYTE kRegFlashAddress = 0x84;
constexpr BYTE kRegFlashScale = 0x85;

// The frames carry a register value in three bytes, so a wider request is refused with 48.
constexpr int kMaxIndirectWidth = 24;
constexpr int kMaxScanBits = 32;
constexpr int kXsfrInstruction = 0xC1;
// Busy polls of an XSFR read before the target counts as not responding.
constexpr int kMaxXsfrPolls = 100;
}  // namespace

// Only the low byte of the address is sent. m_livePage is told of the write together with its
// success, so that its record can follow what the target really holds.
QLON8051_STATUS CBoardProtocol::JTAGWriteSFRByte(DWORD address, BYTE value) {
    const QLON8051_STATUS status = SendTwoBytes(3, Lo(address), value);
    m_livePage.Written(Lo(address), 1, &value, status == 0);
    return status;
}

QLON8051_STATUS CBoardProtocol::JTAGWriteRAMBuf(DWORD address, unsigned n, const BYTE* data) {
    // Same frame as a C2 block write: 7, address, k, data.
    return C2WriteBlockCommand(7, n, address, data, false, true);
}

// The page record is dropped before sending, so it is gone even if the frame fails.
QLON8051_STATUS CBoardProtocol::ExitDSR() {
    if (!Connected()) return 112;
    m_livePage.Forget();  // the core runs on
    const BYTE frame[] = {9, 0};
    return SendFrame(frame, sizeof frame);
}

// The outputs are zeroed first, so they read 0 when there is no connection or the send fails. Both
// words come low byte first: 34 12 becomes 0x1234. After a failed receive they are still filled
// from the buffer, so the status has to be checked before using them.
QLON8051_STATUS CBoardProtocol::GetVersionIDBytes(WORD* manufacturer, WORD* part, BYTE* jtagVersion,
                                                  BYTE* adapterVersion) {
    *manufacturer = 0;
    *part = 0;
    *jtagVersion = 0;
    *adapterVersion = 0;
    if (!Connected()) return 112;
    const BYTE frame[] = {10, 0};
    QLON8051_STATUS status = m_pMainFrame->pCBoardIF->SendBuffer(sizeof frame, frame);
    if (status != 0) return status;
    BYTE answer[6] = {};
    status = m_pMainFrame->pCBoardIF->ReceiveBuffer(answer, sizeof answer);
    *manufacturer = static_cast<WORD>(answer[0] | (answer[1] << 8));
    *part = static_cast<WORD>(answer[2] | (answer[3] << 8));
    *jtagVersion = answer[4];
    *adapterVersion = answer[5];
    return status;
}

// Besides sending command 11, this stores the bits that each later IRScan sends along: state 2 is
// kept as 0x20, state 1 as 0x10. Over C2 nothing is sent or stored.
QLON8051_STATUS CBoardProtocol::SetState(BYTE state, BYTE clockBits) {
    if (OverC2()) return 0;
    m_livePage.Forget();  // a core state change may move the SFR page
    m_bJtagClockCntl = clockBits;
    m_bJtagStateCntl = static_cast<BYTE>(state << 4);
    return SendTwoBytes(11, state & 0x7F, clockBits);
}

// Only bit 0 of the answer counts. Once connected, *bit is written even when the query failed, so
// callers look at the status first.
QLON8051_STATUS CBoardProtocol::GetDSROutReadyBit(int* bit) {
    if (!Connected()) return 112;
    BYTE answer = 0;
    QLON8051_STATUS status = ReceiveAByte(19, &answer);
    *bit = answer & 1;
    return status;
}

// ---- indirect registers ----

QLON8051_STATUS CBoardProtocol::GetJTAGIndirectRegister(BYTE reg, BYTE width, DWORD* value) {
    if (!Connected()) return 112;
    // Success here leaves *value untouched, so a caller that may run over C2 has to preset it, as
    // GetFlashControl does.
    if (OverC2()) return 0;
    if (width > kMaxIndirectWidth) return 48;
    const BYTE frame[] = {12, 2, reg, width};
    // The bytes come low first. With width 8, the answer 00 00 A5 forms 0xA50000, and shifting
    // right by 24 - 8 = 16 leaves 0xA5. With width 24 nothing is shifted.
    BYTE answer[3] = {};
    QLON8051_STATUS status = QueryFrame(frame, sizeof frame, answer, sizeof answer);
    if (status != 0) return status;
    // The adapter answers the register left-aligned in 24 bits.
    *value = ((DWORD{answer[2]} << 16) | (DWORD{answer[1]} << 8) | answer[0]) >> (kMaxIndirectWidth - width);
    return 0;
}

QLON8051_STATUS CBoardProtocol::SetJTAGIndirectRegister(BYTE reg, BYTE width, DWORD value) {
    if (!Connected()) return 112;
    if (OverC2()) return 0;
    if (width > kMaxIndirectWidth) return 48;
    // Unlike the answer to a read, the value goes out right-aligned, low byte first: 0x2ABCD with
    // width 18 is sent as CD AB 02. The 5 counts the bytes after it: register, width and three of
    // data.
    const BYTE frame[] = {13, 5, reg, width, Lo(value), Hi(value), Lo(value >> 16)};
    return SendFrame(frame, sizeof frame);
}

QLON8051_STATUS CBoardProtocol::SendDSRPortCommand(DWORD command) {
    m_livePage.Forget();  // the debug firmware acts on the command, pages included
    return SetJTAGIndirectRegister(kRegDsrPort, 18, command);
}

// Here bits is the width of the address register; above 24 the call returns 48 and sends nothing.
QLON8051_STATUS CBoardProtocol::SetFlashAddress(DWORD address, BYTE bits) {
    return SetJTAGIndirectRegister(kRegFlashAddress, bits, address);
}

// The bits in m_bFlashSelInfo are added to every control value, so a caller cannot clear them
// through this method.
QLON8051_STATUS CBoardProtocol::SetFlashControl(BYTE control) {
    return SetJTAGIndirectRegister(kRegFlashControl, 8, control | m_bFlashSelInfo);
}

QLON8051_STATUS CBoardProtocol::GetFlashControl(BYTE* control) {
    // Starting from the caller's own value means that *control is unchanged if the read fails or
    // the target is on C2.
    DWORD value = *control;
    QLON8051_STATUS status = GetJTAGIndirectRegister(kRegFlashControl, 8, &value);
    *control = static_cast<BYTE>(value);
    return status;
}

QLON8051_STATUS CBoardProtocol::SetFlashScale(BYTE scale) { return SetJTAGIndirectRegister(kRegFlashScale, 8, scale); }

// ---- flash transfers and page CRC ----

QLON8051_STATUS CBoardProtocol::ReadFlash(BYTE* value) {
    if (!Connected()) return 112;
    return ReceiveAByte(14, value);
}

// Uses command 14 like ReadFlash, but with kPageEraseLimitMs as the limit for the answer, since
// the erase may still be going on.
QLON8051_STATUS CBoardProtocol::ReadFlashAfterErase(BYTE* value) {
    if (!Connected()) return 112;
    const BYTE frame[] = {14, 0};
    return SendAwaitingAnswer(frame, sizeof frame, value, kPageEraseLimitMs, false);
}

QLON8051_STATUS CBoardProtocol::WriteFlash(BYTE value) {
    if (!Connected()) return 112;
    return SendAByte(15, value);
}

QLON8051_STATUS CBoardProtocol::ReadFlashBlock(unsigned n, BYTE* buffer, DWORD address, BYTE* errorByte) {
    if (!Connected()) return 112;
    // Only the C2 path is given errorByte. Over JTAG it is not written, so callers must not read
    // it there unless they set it themselves.
    if (OverC2()) return C2ReadProgramBlock(n, address, buffer, errorByte);
    return ReceiveFlashBlock(17, n, buffer, address);
}

QLON8051_STATUS CBoardProtocol::WriteFlashBlock(unsigned n, const BYTE* data) {
    if (!Connected()) return 112;
    return SendABlock(18, n, data);
}

// The adapter computes the CRC of the page, and CompareCRC decides the result. The two bytes are
// compared high byte first, so an expected 0x1234 has to arrive as 12 34.
QLON8051_STATUS CBoardProtocol::CRCFlashBlock(BYTE page, WORD expected) {
    if (!Connected()) return 112;
    const BYTE frame[] = {8, 0, page};
    BYTE crc[2] = {};
    QLON8051_STATUS status = QueryFrame(frame, sizeof frame, crc, sizeof crc);
    if (status != 0) {
        std::fputs("Firmware CRC Command failed.\n", stderr);
        return status;
    }
    const BYTE want[2] = {Hi(expected), Lo(expected)};
    return CompareCRC(page, want, crc, 2);
}

// ---- chain scans ----

QLON8051_STATUS CBoardProtocol::IRScan(int instruction) {
    // An instruction scan takes two exchanges: a setup for 16 bits, then two bytes with the
    // instruction and the stored clock and state bits. Instruction 0xC1 with state bits 0x30 and
    // clock bits 0 is sent as 22, 2, C1, 30. Both answers are read although their content is
    // dropped, so that they are not taken for the answer to the next command.
    const BYTE setup[] = {20, 2, 16, 0};
    BYTE unused = 0;
    QLON8051_STATUS status = QueryFrame(setup, sizeof setup, &unused, 1);
    if (status != 0) return status;
    const BYTE scan[] = {22, 2, Lo(static_cast<DWORD>(instruction)),
                         static_cast<BYTE>(m_bJtagClockCntl | m_bJtagStateCntl)};
    BYTE out[2] = {};
    return QueryFrame(scan, sizeof scan, out, sizeof out);
}

// Shifts 1 to 32 bits through the data register. Both buffers must hold the bits rounded up to
// whole bytes, 3 bytes for 19 bits. dataOut also receives the setup answer in its first byte, so
// its content means nothing unless the call returns 0.
QLON8051_STATUS CBoardProtocol::DRScan(int bits, const BYTE* dataIn, BYTE* dataOut) {
    if (bits < 1 || bits > kMaxScanBits) return 48;
    CBoardIF& port = *m_pMainFrame->pCBoardIF;
    // Rounds up to whole bytes: 19 bits give m = 24 and k = 3, 6 bits give m = 8 and k = 1.
    const int m = (bits + 7) / 8 * 8;
    const unsigned k = static_cast<unsigned>(m / 8);

    const BYTE setup[] = {21, 2, static_cast<BYTE>(m), 0};
    QLON8051_STATUS status = port.SendBuffer(sizeof setup, setup);
    if (status != 0) {
        std::fputs("DRSCAN setup command failed.\n", stderr);
        return status;
    }
    status = port.ReceiveBuffer(dataOut, 1);
    if (status != 0) return status;
    const unsigned largest = dataOut[0];
    if (largest == 0) return 49;  // the adapter takes no scan bytes: nothing could ever move

    // The scan is left-aligned in its whole bytes.
    uint64_t v = 0;
    // For 6 bits the shift is 8 - 6 = 2, so 0x38 becomes 0xE0. Input bits above the requested
    // count move past bit m and are lost, because only k bytes are taken from v. The sum needs 64
    // bits: a 25-bit scan shifts its last byte by 7 + 24 = 31.
    for (unsigned i = 0; i < k; ++i) v |= uint64_t{dataIn[i]} << (m - bits + 8 * i);
    BYTE scan[kMaxScanBits / 8];
    for (unsigned i = 0; i < k; ++i) scan[i] = static_cast<BYTE>(v >> (8 * i));

    for (unsigned done = 0; done < k && status == 0;) {
        // If the adapter takes 2 bytes at a time, a 3-byte scan goes out as 2 and then 1. Since
        // largest is not 0 here, each round moves at least one byte and the loop ends.
        const unsigned chunk = std::min(k - done, largest);
        BYTE frame[2 + kMaxScanBits / 8] = {22, static_cast<BYTE>(chunk)};
        std::copy_n(scan + done, chunk, frame + 2);
        status = port.SendBuffer(2 + chunk, frame);
        if (status != 0) {
            std::fputs("IRSCAN data command failed\n", stderr);
            return status;
        }
        // Each piece is answered before the next is sent. A failed receive ends the loop through
        // its condition.
        status = port.ReceiveBuffer(dataOut + done, chunk);
        done += chunk;
    }
    return status;
}

// The 19 bits hold the value in bits 0 to 7, the address in bits 8 to 15 and the command in bits
// 16 to 18.
QLON8051_STATUS CBoardProtocol::JtagXSFRWrite(BYTE address, BYTE value) {
    QLON8051_STATUS status = IRScan(kXsfrInstruction);
    BYTE out[3] = {};
    // Command field 0, then 6 (write strobe), then 0 again; the first failure ends it.
    for (BYTE command : {BYTE{0}, BYTE{6}, BYTE{0}}) {
        if (status != 0) break;
        const BYTE in[3] = {value, address, command};
        status = DRScan(19, in, out);
    }
    return status;
}

// Asks for the register with command 4, then scans with command 0 until the busy bit clears.
// *value stays 0xFF on every failure.
QLON8051_STATUS CBoardProtocol::JtagXSFRRead(BYTE address, BYTE* value) {
    *value = 0xFF;
    QLON8051_STATUS status = IRScan(kXsfrInstruction);
    BYTE out[3] = {};
    if (status == 0) {
        const BYTE request[3] = {0, address, 4};
        status = DRScan(19, request, out);
    }
    if (status != 0) return status;
    const BYTE poll[3] = {0, 0, 0};
    for (int i = 0;; ++i) {
        // Tested before the scan, so exactly 100 polls are made before the call gives up with 52.
        if (i == kMaxXsfrPolls) return 52;  // still busy: the value never came
        status = DRScan(19, poll, out);
        if (status != 0) return status;
        // Bit 0 is the busy flag and the value sits just above it, in bits 1 to 8. The bytes 4A 01
        // therefore mean ready, and give 0x25 from the first byte plus 0x80 from the second: 0xA5.
        if ((out[0] & 1) == 0) break;
    }
    *value = static_cast<BYTE>((out[1] << 7) | (out[0] >> 1));
    return 0;
}

QLON8051_STATUS CBoardProtocol::SetJTAGDevice(BYTE before, BYTE after, WORD irBitsBefore, WORD irBitsAfter) {
    // The 6 counts the bytes after it; both bit counts are split low byte first. Unlike most
    // commands here, this one is confirmed by an OK byte, which has to be fetched before the next
    // command.
    const BYTE frame[] = {26, 6, before, after, Lo(irBitsBefore), Hi(irBitsBefore), Lo(irBitsAfter), Hi(irBitsAfter)};
    QLON8051_STATUS status = m_pMainFrame->pCBoardIF->SendBuffer(sizeof frame, frame);
    if (status != 0) {
        std::fputs("Set JTAG Device Command failed.\n", stderr);
        return status;
    }
    return m_pMainFrame->pCBoardIF->CheckForCommandOKByte();
}

// Before any device is described the flash address is 16 bits wide.
BYTE CBoardProtocol::CodeAddrBits() const {
    const MCUstruct* mcu = m_pMainFrame->m_pMCU;
    return mcu ? mcu->bCodeAddrBits : 16;
}
