// Connecting to the adapter and the target: the adapter start through its
// bootloader, the connect sequence, the adapter-only connection, disconnect.
#include <cstdio>
#include <cstring>

#include "AdapterFirmware.h"
#include "BPIF.h"
#include "BoardIF.h"
#include "DeviceConfig.h"
#include "MainFrame.h"
#include "SFRIF.h"
#include "TransportStatus.h"
#include "boardprotocol.h"
#include "qlon/Settings.h"

namespace {

// Page handed to the bootloader before the go command. Only a DebugAdapter gets it; the other
// kinds go straight to BL_GoCommand.
constexpr BYTE kGoPage = 12;
constexpr unsigned kGoDelayMs = 100;
// Read limit while the adapter starts. ExecuteAdapterFirmware replaces it with kCommandTimeoutMs
// once the connection stands.
constexpr DWORD kStartTimeoutMs = 1000;
constexpr DWORD kCommandTimeoutMs = 1500;
constexpr int kOutReadyPolls = 8;
// The bootloader refused the page of the adapter-only connection.
constexpr QLON8051_STATUS E_FAIL = static_cast<QLON8051_STATUS>(0x80004005u);

// Both ends count: 0x81 and 0x8E are in the range, 0x80 and 0x8F are not.
bool ThirtyTwoBitAdapterFirmware(BYTE version) { return version >= 0x81 && version <= 0x8E; }

}  // namespace

// Only the second and third configured id pairs are compared. Any other product id, that of the
// first pair included, counts as a DebugAdapter.
AdapterKind CMainFrame::GetAdapterKind() const {
    const auto ids = qlon::settings::UsbIds();
    if (m_wSelectedProductId == ids[1].pid) return AdapterKind::StickV2;
    if (m_wSelectedProductId == ids[2].pid) return AdapterKind::Pinbar;
    return AdapterKind::DebugAdapter;
}

// A port that is already open is kept, so repeated calls do no harm. The connected flag goes up as
// soon as the port is open, before adapter or target has answered; without it Disconnect would
// return early and leave the port open.
BOOL CMainFrame::OpenAdapter() {
    if (!pCBoardIF->GetPortOpen() && !pCBoardIF->SetPortOpen(1)) return 0;
    m_bConnectedState = 1;
    return 1;
}

BOOL CMainFrame::ResetThePX() { return pCBoardIF->ResetPX3(); }

// Without a connection this returns 0 and touches nothing, neither the SFR cache nor the part
// number. Otherwise the whole teardown runs even if the C2 disconnect command fails, and that
// command's status is what the caller gets.
QLON8051_STATUS CMainFrame::Disconnect(bool /*reset: has no effect*/) {
    if (!m_bConnectedState) return 0;
    // The stream ends first, so that the adapter answers the disconnect; the
    // adapter reset below ends it in any case.
    if (m_bStreamingData) StopStreaming();
    m_bStreamingData = 0;
    const QLON8051_STATUS status = m_nPXprotocol == 1 ? pCBoardProtocol->C2_Disconnect_Cmd() : 0;
    // The reset goes out over the port, so it has to come before SetPortOpen(0).
    ResetThePX();
    m_bConnectedState = 0;
    pCBoardIF->SetPortOpen(0);
    m_DUTState = 255;
    pSFRIF->ClearSFRCache();
    m_usPartNumber = 255;
    return status;
}

// Returns the status it was given, so that callers can leave with one statement; the result of
// Disconnect is dropped in favour of the error that caused the retreat.
QLON8051_STATUS CMainFrame::AbandonConnect(QLON8051_STATUS status) {
    Disconnect(false);
    ClosePortDisconnected();
    m_DUTState = 255;
    m_usPartNumber = 255;  // also when the adapter start had closed the port already
    return status;
}

// Works as a toggle: called while connected, it only disconnects. Otherwise it starts the adapter,
// identifies the target, loads the settings for that part and checks that the lock bytes can be
// read. Once OpenAdapter has been tried, each failure leaves through AbandonConnect, so the port
// does not stay open after an error.
QLON8051_STATUS CMainFrame::Connect(bool resetAndHalt) {
    if (m_bConnectedState) return Disconnect(false);
    NoteLockBytes(-1, -1);  // another chip may be behind the adapter now
    m_bStartFailureReported = false;
    // The part is not known yet, so the dependencies are set with zeros first and again with the
    // real ids after GetTargetInfo.
    QLON8051_STATUS status = SetTargetDependencies(0, 0, 0, 0, 0, m_pMCU);
    if (status != 0) return status;
    if (!OpenAdapter()) return AbandonConnect(OpenFailureStatus());

    status = ExecuteAdapterFirmware(resetAndHalt);
    if (status != 0) {
        AbandonConnect(status);
        // A slow adapter may miss the first start; a second one halts the core.
        if (!resetAndHalt && status == qlon::kReadTimeout)
            status = OpenAdapter() ? ExecuteAdapterFirmware(true) : OpenFailureStatus();
    }
    // A start that reports 0 but leaves the connected flag down is turned into 112, so the caller
    // never sees success without a connection.
    if (!m_bConnectedState || status != 0) return AbandonConnect(status != 0 ? status : 112);

    status = GetTargetInfo(&m_usPartNumber, &m_bVersion, &m_bDSRrevisionID, &m_bDSRderivID, &m_bPXversion,
                           m_nPXprotocol);
    if (status != 0) return AbandonConnect(status);
    if (!ValidID(m_usPartNumber, m_bDSRrevisionID, m_bDSRderivID)) {
        // AbandonConnect sets m_usPartNumber to 255, so the id just read is put aside and restored
        // after it.
        const WORD read = m_usPartNumber;
        AbandonConnect(64);
        m_usPartNumber = read;  // still reported by GetHardwareID
        return 64;
    }
    status = SetTargetDependencies(m_bDSRrevisionID, m_bDSRderivID, m_usPartNumber, m_bVersion, m_bPXversion, m_pMCU);
    if (status != 0) return AbandonConnect(status);
    // The position in the chain tells devices apart only under protocol 0; otherwise both counts
    // are passed as 0.
    const bool chained = m_nPXprotocol == 0;
    ClaimImagesFor({OpenAdapterSerial(), m_usPartNumber, m_bDSRderivID,
                    chained ? m_MultiDeviceJTAG.devicesBefore : BYTE{0},
                    chained ? m_MultiDeviceJTAG.devicesAfter : BYTE{0}});

    status = InitTargetSFRs(1);
    // Runs before the status is looked at, so the breakpoints are cleared even when InitTargetSFRs
    // failed.
    pBPIF->Clrallbp();
    if (status != 0) return AbandonConnect(status);
    if (!m_bDSR) return 0;

    BYTE lock = 0;
    status = ReadLockByte(m_pMCU->dwWriteLock, &lock, 1);
    // The second read is needed only if the read lock has an address of its own. The value in lock
    // is not used here; the status alone decides whether the connection stands.
    if (status == 0 && m_pMCU->dwReadLock != m_pMCU->dwWriteLock) status = ReadLockByte(m_pMCU->dwReadLock, &lock, 1);
    if (status != 0) return AbandonConnect(status);
    return 0;
}

// Brings the adapter from its bootloader into its firmware, replaces the firmware if the version
// does not match, and then resets and halts the target. It returns 160 for a 32-bit adapter, 162
// when an adapter reset fails before a download, and 177 when the bootloader refuses the page.
QLON8051_STATUS CMainFrame::ExecuteAdapterFirmware(bool resetTarget) {
    CBoardProtocol& p = *pCBoardProtocol;
    const AdapterKind kind = GetAdapterKind();
    const BYTE expected = ExpectedAdapterFirmware();
    SetWrenReadTimeout(kStartTimeoutMs);

    QLON8051_STATUS status = 0;
    // A failed reset is answered by closing and reopening the port once. BL_GetVersion below gets
    // one second chance in the same way.
    if (!ResetThePX()) {
        Disconnect(false);
        if (!OpenAdapter()) status = OpenFailureStatus();
    }
    BYTE bootloaderVersion = 0;
    if (status == 0) {
        status = p.BL_GetVersion(&bootloaderVersion);
        if (status != 0) {
            Disconnect(false);
            status = OpenAdapter() ? p.BL_GetVersion(&bootloaderVersion) : OpenFailureStatus();
        }
    }
    if (status == 0 && kind != AdapterKind::StickV2) {
        BYTE updateFlag = 0;
        status = p.BL_GetOSXFlag(&updateFlag);
        if (status == 0 && updateFlag != 0) status = UpdateWrenbootLoadfirmware();
    }
    // Stays 0 for kinds that select no page, which lets them through the test below. A nonzero
    // answer with status 0 ends in 177.
    BYTE answer = 0;
    if (status == 0 && kind == AdapterKind::DebugAdapter) status = p.BL_SetPage(kGoPage, &answer);

    if (status == 0 && answer == 0) {
        status = p.BL_GoCommand(&m_bPXversion, kGoDelayMs);
        // Three cases lead to an update or not. If 0x10 is expected, 0x0F asks for an update, 0x10
        // does not, and 0x85 does not either because it is sorted out as a 32-bit adapter below. A
        // failed go command always asks for one.
        const bool update = status != 0 || (!ThirtyTwoBitAdapterFirmware(m_bPXversion) && m_bPXversion != expected);
        // An update needs its image: without a sound one the adapter is left as it is.
        const QLON8051_STATUS image = update ? LoadFirmwareImage(DebugFirmwareImage(kind)) : 0;
        // An image error takes the place of the go command's own status and ends the start before
        // anything is reset or downloaded.
        if (image != 0) {
            status = image;
        } else if (status != 0) {
            if (!ResetThePX()) {
                std::fprintf(stderr, "BL_GoCommand failed: status code:%02X.\n", static_cast<unsigned>(status));
                ClosePortDisconnected();
                return 162;
            }
            status = DownLoadPXfirmware();
        } else if (ThirtyTwoBitAdapterFirmware(m_bPXversion)) {
            std::fprintf(stderr, "Adapter firmware version %02X indicates 32-bit Tavix32 adapter.\n", m_bPXversion);
            ClosePortDisconnected();
            status = 160;
        } else if (m_bPXversion == expected) {
            // The target is halted in either case. With resetTarget false, a C2 target also has
            // its hardware id read during the sequence.
            status = ExecuteResetSequence(false, true, resetTarget);
            if (status != 0) {
                std::fprintf(stderr, "Reset failed following firmware execution: status:%02X.\n",
                             static_cast<unsigned>(status));
                ClosePortDisconnected();
            } else {
                m_bConnectedState = 1;
            }
        } else if (!ResetThePX()) {
            status = 162;
            std::fprintf(stderr, "Adapter reset failed on incorrect firmware version: status code:%02X.\n",
                         static_cast<unsigned>(status));
        } else {
            status = DownLoadPXfirmware();
        }
    } else if (status == 0) {
        status = 177;
    }

    if (status != 0) {
        // The connect's second start after a time-out would only repeat it.
        if (!m_bStartFailureReported)
            std::fputs("Communication could not be established with the specified adapter.\n"
                       "Please confirm the current adapter selection and cable connection.\n",
                       stderr);
        // Connect lowers this flag at its beginning, so the message appears once per connect even
        // if the start runs twice.
        m_bStartFailureReported = true;
        ClosePortDisconnected();
    }
    if (m_bConnectedState) {
        SetWrenReadTimeout(kCommandTimeoutMs);
        // A DebugAdapter takes the power command from version 4 on, a StickV2 with any version, a
        // Pinbar not at all. The command's status becomes the result of the whole start.
        if ((kind == AdapterKind::DebugAdapter && m_bPXversion > 3) || kind == AdapterKind::StickV2)
            status = SendUSBPowerCommand(m_iUSBPower);
    }
    return status;
}

// Starts the adapter without identifying a target or loading any firmware image. The device
// description is wiped first, so nothing from an earlier part remains in it.
QLON8051_STATUS CMainFrame::ConnectToPX() {
    std::memset(m_pMCU, 0, sizeof *m_pMCU);
    QLON8051_STATUS status = SetTargetDependencies(0, 0, 0, 0, 0, m_pMCU);
    if (status != 0) return status;
    if (m_bConnectedState) Disconnect(false);
    if (!OpenAdapter()) return AbandonConnect(OpenFailureStatus());

    CBoardProtocol& p = *pCBoardProtocol;
    if (GetAdapterKind() == AdapterKind::DebugAdapter) {
        BYTE answer = 0;
        status = p.BL_SetPage(kGoPage, &answer);
        if (status != 0) return AbandonConnect(status);
        if (answer != 0) return AbandonConnect(E_FAIL);
    }
    status = p.BL_GoCommand(&m_bPXversion, kGoDelayMs);
    if (status != 0) return AbandonConnect(status);
    // Whatever goes wrong in the reset sequence is reported as 115. The sequence does not halt
    // here; over JTAG the SetState(1, 0) below asks for that.
    if (ExecuteResetSequence(false, false, true) != 0) return AbandonConnect(115);

    m_DUTState = 1;
    if (m_nPXprotocol == 1) return 0;
    status = p.SetState(1, 0);
    if (status != 0) return AbandonConnect(status);
    // A poll that fails gives 116, but eight answered polls without the ready bit still end in 0.
    // WaitForOutReady is stricter and returns 116 then.
    for (int i = 0; i < kOutReadyPolls; ++i) {
        int ready = 0;
        if (p.GetDSROutReadyBit(&ready) != 0) return AbandonConnect(116);
        if (ready) break;
    }
    return 0;
}
