// Internal RAM of the target while it is halted, and the debug firmware's
// save area that holds the user's R0 to R2 meanwhile.
#include <algorithm>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"

namespace {

constexpr const char* kReadNotHalted = "Could not read RAM since board\nwas not in the HALT state.";
constexpr const char* kWriteNotHalted = "Could not write RAM since board\nwas not in the HALT state.";

}  // namespace

QLON8051_STATUS CMainFrame::ReadRAM(unsigned n, int start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, kReadNotHalted)) return 113;
    const QLON8051_STATUS status = pCBoardProtocol->GetRamBlock(n, buffer, static_cast<DWORD>(start));
    if (status != 0 && status != 112) MemoryDiag(*this, "Failed reading Onboard RAM.%s", status);
    return status;
}

QLON8051_STATUS CMainFrame::WriteRAM(unsigned n, int start, const BYTE* data) {
    if (RefusedWhileRunning(*this, kWriteNotHalted)) return 113;
    DWORD address = static_cast<DWORD>(start);
    const DWORD end = address + n;  // one past the caller's bytes
    // R0 to R2 are in use by the debug firmware: the user's copies are in the save area.
    const BYTE saveAddr[3] = {m_R0SaveAddr, m_R1SaveAddr, m_R2SaveAddr};
    for (; address < end && address < 3; ++address) {
        const QLON8051_STATUS status = SetSavedRamByte(saveAddr[address], data[address - start]);
        if (status != 0) return status;
    }
    // The rest goes in pairs; the last pair ends at the last RAM byte.
    const DWORD ramSize = m_pMCU->dwRamSz;
    while (address < end) {
        if (address + 2 > ramSize && address > 3) --address;
        BYTE pair[2];
        for (DWORD i = 0; i < 2; ++i) {
            const DWORD at = address + i;
            if (at >= static_cast<DWORD>(start) && at < end) {
                pair[i] = data[at - start];
                continue;
            }
            // A byte outside the caller's range is written back with the target's own value.
            const QLON8051_STATUS status = pCBoardProtocol->GetRamBlock(1, &pair[i], at);
            if (status != 0) {
                if (status != 112) MemoryDiag(*this, "Failed reading Onboard RAM.%s", status);
                return status;
            }
            SetRamSpaceVal(at, pair[i]);
        }
        const QLON8051_STATUS status = pCBoardProtocol->SetRamBlock(2, address, pair);
        if (status != 0) {
            MemoryDiag(*this, "Failed writing Onboard RAM.%s", status);
            return status;
        }
        address += 2;
    }
    return 0;
}

void CMainFrame::SetRamSpaceVal(DWORD address, BYTE value) {
    if (address < m_pMCU->dwRamSz) pRamSpaceBuffer[address & 0xFF] = value;
}

QLON8051_STATUS CMainFrame::GetSavedRamPair(int address, BYTE pair[2]) {
    return pCBoardProtocol->GetISFRBlock(2, pair, static_cast<DWORD>(address));
}

QLON8051_STATUS CMainFrame::SetSavedRamByte(int address, BYTE value) {
    return pCBoardProtocol->SetISFRByte(static_cast<DWORD>(address), value);
}

QLON8051_STATUS CMainFrame::GetSavedRamByte(BYTE* value, int address) {
    return pCBoardProtocol->GetISFRBlock(1, value, static_cast<DWORD>(address));
}
