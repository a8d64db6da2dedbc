// The target core: reset sequence, halt, step, run and the state poll.
#include <cstdio>
#include <string>

#include "BoardIF.h"
#include "BPIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "TransportStatus.h"
#include "SFRIF.h"
#include "boardprotocol.h"

namespace {

// Applies only while a halt is in progress; HaltTargetProcessor sets one of the two limits below
// afterwards.
constexpr DWORD kHaltedTimeoutMs = 1000;
constexpr DWORD kCommandTimeoutMs = 1500;
constexpr DWORD kSlowPartTimeoutMs = 50000;  // hardware id 36 answers slowly once halted
constexpr int kOutReadyPolls = 8;
constexpr QLON8051_STATUS E_FAIL = static_cast<QLON8051_STATUS>(0x80004005u);

// Ids 5, 6 and 7. They get the extra register setup in InitTargetSFRs and a different address in
// GetDSRflag.
bool TraceControlPart(WORD hardwareId) { return hardwareId >= 5 && hardwareId <= 7; }

}  // namespace

// The format must contain exactly one %s, which receives the text for the status.
void CMainFrame::PrintStatus(const char* format, QLON8051_STATUS status) const {
    std::string text;
    GetErrorMsg(status, text);
    std::fprintf(stderr, format, text.c_str());
}

// Polls the debug firmware's out-ready bit: 0 when set, 116 when it never
// is, or the status of a failed poll when `failedPollCounts` is false.
QLON8051_STATUS CMainFrame::WaitForOutReady(bool failedPollCounts) {
    // Makes at most eight polls with no pause of its own between them. Halting passes true, so
    // that a failed poll merely uses up one of the eight; stepping passes false and gives up at
    // the first failure.
    for (int i = 0; i < kOutReadyPolls; ++i) {
        int ready = 0;
        const QLON8051_STATUS status = pCBoardProtocol->GetDSROutReadyBit(&ready);
        // A poll left unanswered may be followed by one that answers, but
        // once the cable is gone none will.
        if (status != 0 && (!failedPollCounts || status == qlon::kDeviceIoFailed)) return status;
        if (status == 0 && ready) return 0;
    }
    return 116;
}

// Resets the target and prepares it for debugging. adapterReset matters only over JTAG.
// resetTarget drops the cached SFR data; when it is false, the C2 path reads the hardware id
// instead.
QLON8051_STATUS CMainFrame::ExecuteResetSequence(bool adapterReset, bool halt, bool resetTarget) {
    CBoardProtocol& p = *pCBoardProtocol;
    if (resetTarget) pSFRIF->InvalidateSFRData();
    constexpr BYTE kC2Reset = 0x20;
    if (m_nPXprotocol == 1) {
        if (halt) m_DUTState = 1;
        QLON8051_STATUS status = SendC2ClockStrobeCommand(m_C2ClockStrobeValue);
        if (status == 0) status = p.SendCommand(kC2Reset);
        if (status == 0 && !resetTarget) {
            status = p.C2GetHardwareID(&m_usPartNumber, &m_bVersion);
            // 112 is answered with one more reset and one more read of the id. Any other failure
            // goes straight to the caller.
            if (status == 112) {
                status = p.SendCommand(kC2Reset);
                if (status == 0) status = p.C2GetHardwareID(&m_usPartNumber, &m_bVersion);
            }
            if (status == 0) {
                const BYTE cmd = 0x23;
                BYTE info[2] = {};  // read so that it is not taken as the next answer
                status = p.QueryFrame(&cmd, 1, info, sizeof info);
            }
        }
        // InitTargetSFRs looks at m_usPartNumber, so it has to come after the id has been read.
        return status != 0 ? status : InitTargetSFRs(halt);
    }

    // Two resets in a row are wanted, and either one failing ends the sequence.
    if (adapterReset && (!ResetThePX() || !ResetThePX())) return E_FAIL;
    QLON8051_STATUS status = p.SendCommand(4);
    if (status == 0)
        status = p.SetJTAGDevice(m_MultiDeviceJTAG.devicesBefore, m_MultiDeviceJTAG.devicesAfter,
                                 m_MultiDeviceJTAG.irBitsBefore, m_MultiDeviceJTAG.irBitsAfter);
    if (status != 0) return status;
    m_DUTState = 2;
    status = p.SetState(2, 0);
    if (status != 0) {
        // 255 stands for an unknown core state, here because the adapter did not accept the
        // change.
        m_DUTState = 255;
        return status;
    }
    p.SetJtagClockControl(0);
    p.SetJtagStateControl(0x20);
    status = p.IRScan(0x01);
    if (status == 0) status = p.IRScan(0x81);
    if (status == 0) {
        // IRScan sends these bits along with the instruction, so the same 0x81 goes out twice,
        // first with 0x20 and then with 0x30. The bits have to be changed between the two scans.
        p.SetJtagStateControl(0x30);
        status = p.IRScan(0x81);
    }
    if (status != 0) return status;
    // Only the low six bits are scanned: 0x38 is 111000 in binary, which DRScan sends left-aligned
    // as 0xE0.
    const BYTE in[2] = {0x38, 0x00};
    BYTE out[4] = {};
    p.DRScan(6, in, out);
    if (halt) {
        status = HaltTargetProcessor();
        if (status != 0) return status;
    }
    return InitTargetSFRs(halt);
}

// Does nothing for a running core or for parts other than ids 5 to 7. For those it writes 0xC5
// first and then restores the saved value to 0xC4, both on page 0xFF; the second write is left out
// if the first fails.
QLON8051_STATUS CMainFrame::InitTargetSFRs(bool halted) {
    if (!halted || !TraceControlPart(m_usPartNumber)) return 0;
    constexpr int kTracePage = 0xFF;
    QLON8051_STATUS status = pSFRIF->SetSFRregister(0xC5, 0x7B, kTracePage);
    if (status == 0) status = pSFRIF->SetSFRregister(0xC4, m_TRACCNsaveVal, kTracePage);
    return status;
}

// SFR values cached before the halt no longer count, so they are dropped first. The read limit is
// shortened for the halt itself and raised again whether or not it worked, to 50 seconds for id 36
// and 1.5 seconds for the rest.
QLON8051_STATUS CMainFrame::HaltTargetProcessor() {
    pSFRIF->InvalidateSFRData();
    SetWrenReadTimeout(kHaltedTimeoutMs);
    const QLON8051_STATUS status = m_nPXprotocol == 1 ? C2_HaltTargetProcessor() : JTAG_HaltTargetProcessor();
    SetWrenReadTimeout(m_usPartNumber == 36 ? kSlowPartTimeoutMs : kCommandTimeoutMs);
    return status;
}

QLON8051_STATUS CMainFrame::C2_HaltTargetProcessor() {
    const QLON8051_STATUS status = pCBoardProtocol->C2_Halt_Command();
    // A halt the adapter did not confirm leaves the core's state unknown.
    m_DUTState = status == 0 ? 1 : 255;
    return status;
}

// The state is set to halted in advance and falls back to 255 if the command fails or the
// out-ready bit does not come. The flag is cleared last, once the debug firmware has shown that it
// is ready.
QLON8051_STATUS CMainFrame::JTAG_HaltTargetProcessor() {
    m_DUTState = 1;
    QLON8051_STATUS status = pCBoardProtocol->SetState(1, 0);
    if (status != 0) {
        // 112 is what the protocol layer returns without a connection, so the advice about the
        // cable is left out for it.
        if (status != 112) std::fputs("Communication failure.\nReset cable and try again.\n", stderr);
        m_DUTState = 255;
        return status;
    }
    status = WaitForOutReady(true);
    if (status != 0) {
        m_DUTState = 255;
        return status;
    }
    return SetDSRflag(0);
}

QLON8051_STATUS CMainFrame::UpdateHWPriorToRun() { return pSFRIF->ProgramSFRs(); }

QLON8051_STATUS CMainFrame::Step() {
    // The SFRs have to be programmed before the cached data is invalidated and before the core
    // moves. In the other order, values still waiting in the cache could be lost.
    UpdateHWPriorToRun();
    pSFRIF->InvalidateSFRData();
    return m_nPXprotocol == 1 ? C2Step() : JTAGStep();
}

QLON8051_STATUS CMainFrame::C2Step() { return pCBoardProtocol->C2_Step_Command(); }

QLON8051_STATUS CMainFrame::JTAGStep() {
    // A step starts from a halted core, so one that is running or in an unknown state is halted
    // first.
    if (m_DUTState != 1) {
        const QLON8051_STATUS status = HaltTargetProcessor();
        if (status != 0) return status;
        if (m_DUTState != 1) return 0;
    }
    // The board state stays at 1 during a step; StartCodeExecution sets it to 0 before the same
    // call. The step is over when the out-ready bit is set again.
    const QLON8051_STATUS status = pCBoardProtocol->ExitDSR();
    if (status != 0) {
        PrintStatus("Failed exiting Halt state.\n %s", status);
        return status;
    }
    return WaitForOutReady(false);
}

QLON8051_STATUS CMainFrame::StartCodeExecution() {
    // Run past none of the breakpoints the caller still has, nor stop at one removed.
    if (QLON8051_STATUS status = pBPIF->BringSlotsInStep()) return status;
    UpdateHWPriorToRun();
    pSFRIF->InvalidateSFRData();
    m_DUTState = 0;
    if (m_nPXprotocol == 1) return pCBoardProtocol->C2_GO_Command();
    // The board state has to be 0 before ExitDSR releases the core. If either call fails it is
    // unclear whether the core runs, hence 255.
    QLON8051_STATUS status = pCBoardProtocol->SetState(0, 0);
    if (status == 0) status = pCBoardProtocol->ExitDSR();
    if (status != 0) m_DUTState = 255;
    return status;
}

// Asks the target only if it was last known to be running, and then notices a halt the caller did
// not request, such as a breakpoint. *state is not written when the poll itself fails.
QLON8051_STATUS CMainFrame::GetTargetState(int* state) {
    if (m_bStreamingData) {
        // The adapter is busy streaming: the last known state stands.
        *state = m_DUTState;
        return 0;
    }
    CBoardProtocol& p = *pCBoardProtocol;
    QLON8051_STATUS status = 0;
    if (m_DUTState == 0) {
        if (m_nPXprotocol == 1) {
            BYTE halted = 0;
            status = p.C2_HaltPoll_Command(&halted);
            if (status != 0) return status;
            if (halted == 1) {
                m_DUTState = 1;
                pSFRIF->InvalidateSFRData();
            }
        } else {
            int ready = 0;
            status = p.GetDSROutReadyBit(&ready);
            if (status != 0) return status;
            if (ready) {
                m_DUTState = 1;
                // The program has run since the SFRs were last read, so the cached values are out
                // of date.
                pSFRIF->InvalidateSFRData();
                // Halts found by polling need what JTAG_HaltTargetProcessor does for requested
                // ones: board state 1 and a cleared flag. If the state cannot be set, the core
                // counts as unknown and the RAM read below is skipped.
                const QLON8051_STATUS set = p.SetState(1, 0);
                if (set != 0) {
                    PrintStatus("Failed setting Board State. %s", set);
                    m_DUTState = 255;
                }
                BYTE flag = 0;
                GetDSRflag(&flag);
                SetDSRflag(0);
            }
        }
    }
    if (m_DUTState == 1) {
        // The byte itself is of no interest. Reading it shows whether a halted target still
        // answers, and the status of the read becomes the result.
        BYTE unused = 0;
        status = ReadRAM(1, 0, &unused);
    }
    *state = m_DUTState;
    return status;
}

QLON8051_STATUS CMainFrame::GetDSRflag(BYTE* value) {
    // The address depends on the part: 0xB6 for ids 5 to 7, 0x97 for the others.
    return pCBoardProtocol->GetXSFRBlock(1, value, TraceControlPart(m_usPartNumber) ? 0xB6 : 0x97);
}

QLON8051_STATUS CMainFrame::SetDSRflag(BYTE value) {
    const QLON8051_STATUS status = pCBoardProtocol->JTAGWriteSFRByte(0, value);
    if (status != 0) PrintStatus("Communication with debugger failed. %s", status);
    return status;
}
