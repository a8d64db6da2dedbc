// The debug firmware's private RAM: the target's direct RAM from 0x20, where
// it keeps the user's registers and its control bytes while the core is halted.
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "boardprotocol.h"

namespace {

// The image holds direct addresses 0 to 64.
constexpr DWORD kPrivateRamImageSize = 65;

}  // namespace

QLON8051_STATUS CMainFrame::ReadPrivateRAM(unsigned n, int start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, "Could not read RAM since board\nwas not in the HALT state.")) return 113;
    const QLON8051_STATUS status = pCBoardProtocol->GetISFRBlock(n, buffer, static_cast<DWORD>(start));
    if (status != 0) MemoryDiag(*this, "Failed reading Private RAM. %s", status);
    return status;
}

QLON8051_STATUS CMainFrame::WritePrivateRAM(unsigned n, int start, const BYTE* data) {
    if (RefusedWhileRunning(*this, "Could not write RAM since board\nwas not in the HALT state.")) return 113;
    for (unsigned i = 0; i < n; ++i) {
        const QLON8051_STATUS status = SetSavedRamByte(start + static_cast<int>(i), data[i]);
        if (status != 0) return status;
    }
    return 0;
}

// An address beyond the image is not stored: the image has no byte for it.
void CMainFrame::SetPrivateRamSpaceVal(DWORD address, BYTE value) {
    const DWORD at = address & 0xFF;
    if (at < kPrivateRamImageSize) pPrivateRamBuffer[at] = value;
}

void CMainFrame::SetPrivateRamSpaceBit(DWORD address, int bit) {
    const DWORD at = address & 0xFF;
    if (at < kPrivateRamImageSize) pPrivateRamBuffer[at] = static_cast<BYTE>(pPrivateRamBuffer[at] | (1u << (bit % 32)));
}

void CMainFrame::ClearPrivateRamSpaceBit(DWORD address, int bit) {
    const DWORD at = address & 0xFF;
    if (at < kPrivateRamImageSize) pPrivateRamBuffer[at] = static_cast<BYTE>(pPrivateRamBuffer[at] & ~(1u << (bit % 32)));
}
