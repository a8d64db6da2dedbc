// The CRC unit of one-time-programmable parts: the chip computes the CRC of
// the 256 bytes at an address's high byte, the host compares.
#include <cstdio>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "TransportStatus.h"
#include "SFRIF.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr uint64_t kOtpCrcLimitMs = 1000;

bool LeavesOtpWriteMode(WORD id) { return id == 24 || id == 25 || id == 26 || id == 44; }

BYTE OtpCrcPage(WORD id) {
    switch (id) {
        case 19: case 23: case 24: case 25: case 26: case 38: case 44: return 1;
        default: return 0;
    }
}

}  // namespace

QLON8051_STATUS CMainFrame::C2HardwareOTPCRCFlashBlock(DWORD address, WORD expected) {
    CBoardProtocol& p = *pCBoardProtocol;
    const WORD id = m_pMCU->hardwareId;
    const BYTE page = OtpCrcPage(id);
    const BYTE regs[4] = {0xA9, 0xAA, static_cast<BYTE>(LeavesOtpWriteMode(id) ? 0xA2 : 0xAB),
                          static_cast<BYTE>(LeavesOtpWriteMode(id) ? 0xA3 : 0xAC)};
    QLON8051_STATUS status = 0;
    if (LeavesOtpWriteMode(id)) {
        const BYTE steps[][2] = {{0xDF, 0x40}, {0xDF, 0x00}, {0x02, 0x02}, {0x02, 0x04}};
        for (const auto& s : steps)
            if (status == 0) status = p.C2WriteSFR(s[0], s[1]);
    }
    if (status == 0) status = pSFRIF->C2NoDSR_SetSFRregister(regs[0], static_cast<BYTE>(address / 256), page);
    bool idle = false;
    const uint64_t begin = GetTickCount();
    while (status == 0) {
        BYTE busy = 0;
        status = p.C2ReadAddrReg(&busy);
        idle = status == 0 && (busy & 0x80) == 0;
        if (status != 0 || idle || GetTickCount() - begin >= kOtpCrcLimitMs) break;
        Delay_mS(1);
    }
    if (status == 0) {
        if (!idle) {
            // Without a finished CRC nothing was compared: no pass, and no
            // sign that the flash is wrong either.
            std::fputs("CRC Engine timed out.\n", stderr);
            status = qlon::kCrcEngineTimedOut;
        } else {
            BYTE v[4] = {};
            QLON8051_STATUS reads[4];
            for (int i = 0; i < 4; ++i) reads[i] = pSFRIF->C2NoDSR_GetSFRregister(regs[i], &v[i], page);
            const WORD crc = static_cast<WORD>(v[1] * 256 + v[0]);
            if (reads[0] != 0) {
                status = reads[0];
            } else if (reads[1] != 0) {
                std::fputs("CRC operation failed.\n", stderr);
                status = qlon::kCrcFailure;
            } else if (crc != expected) {
                std::fprintf(stderr,
                             "CRC Comparison Failure on Address 0x%lx!\nCalculated CRC = %04X\nReturned CRC = %04X\n",
                             static_cast<unsigned long>(address), expected, crc);
                status = qlon::kCrcFailure;
            }
        }
    }
    if (LeavesOtpWriteMode(id)) p.C2WriteSFR(0x02, 0x01);
    return status;
}
