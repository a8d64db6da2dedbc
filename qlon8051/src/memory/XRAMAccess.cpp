// External RAM (XRAM) of the halted target, by the route its hardware id
// offers: the XRAM address and data SFRs, the external-memory interface
// commands, the code-block commands, or the debug firmware's indirect window.
#include <algorithm>
#include <functional>
#include <initializer_list>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "MemoryDiagnostics.h"
#include "SFRIF.h"
#include "boardprotocol.h"

namespace {

enum class XramRoute { Sfr, Emif, CodeBlock, DebugFirmware };

bool OneOf(WORD id, std::initializer_list<WORD> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

XramRoute RouteOf(WORD id) {
    if ((id >= 8 && id <= 14) || id == 17 || (id >= 19 && id <= 21) || (id >= 23 && id <= 26) || id == 29 ||
        OneOf(id, {35, 37, 38, 41, 43, 44, 46, 48, 50, 52, 54}) || (id >= 57 && id <= 60))
        return XramRoute::Sfr;
    if (OneOf(id, {15, 18, 22, 28, 30, 31, 32, 33, 34, 36, 40, 42})) return XramRoute::Emif;
    if (id == 45) return XramRoute::CodeBlock;
    return XramRoute::DebugFirmware;
}

constexpr const char* kRamReadNotHalted = "Could not read RAM since board\nwas not in the HALT state.";
constexpr const char* kRamWriteNotHalted = "Could not write RAM since board\nwas not in the HALT state.";
constexpr const char* kXramReadNotHalted = "Could not read XRAM since board\nwas not in the HALT state.";
constexpr const char* kXramWriteNotHalted = "Could not write XRAM since board\nwas not in the HALT state.";

constexpr BYTE kWriteProgramBlock = 0x2F;
constexpr DWORD kXramPage = 0x100;
constexpr unsigned kMaxPiece = 255;

}  // namespace

QLON8051_STATUS CMainFrame::ReadXRAM(unsigned n, DWORD start, BYTE* buffer) {
    switch (RouteOf(m_pMCU->hardwareId)) {
    case XramRoute::Sfr: return SFR_ReadXRAM(n, start, buffer);
    case XramRoute::Emif: return C2EMIF_ReadXRAM(n, start, buffer);
    case XramRoute::CodeBlock: return C2EXTBLKCMD_ReadXRAM(n, start, buffer);
    case XramRoute::DebugFirmware: break;
    }
    return DSR_ReadXRAM(n, start, buffer);
}

QLON8051_STATUS CMainFrame::WriteXRAM(unsigned n, DWORD start, const BYTE* data) {
    switch (RouteOf(m_pMCU->hardwareId)) {
    case XramRoute::Sfr: return SFR_WriteXRAM(n, start, data);
    case XramRoute::Emif: return C2EMIF_WriteXRAM(n, start, data);
    case XramRoute::CodeBlock: return C2EXTBLKCMD_WriteXRAM(n, start, data);
    case XramRoute::DebugFirmware: break;
    }
    return DSR_WriteXRAM(n, start, data);
}

// ---- the XRAM address and data SFRs ----

namespace {

using Transfer = std::function<QLON8051_STATUS()>;

// Sets the XRAM address SFRs, then runs the data-SFR transfer on the debug page.
QLON8051_STATUS SfrXramTransfer(CMainFrame& f, DWORD start, const Transfer& transfer) {
    CSFRIF* pSFRIF = f.pSFRIF;
    // Registers the description does not name are not written: address 0 is R0.
    if (f.m_SFR_xadrl == 0 || f.m_SFR_xadrh == 0 || f.m_SFR_xdata == 0) return 82;
    int debugPage = 256;
    pSFRIF->GetDebugPage(&debugPage);
    QLON8051_STATUS status = pSFRIF->SetSFRregister(f.m_SFR_xadrl, CBoardProtocol::Lo(start), debugPage);
    if (status == 0) status = pSFRIF->SetSFRregister(f.m_SFR_xadrh, CBoardProtocol::Hi(start), debugPage);
    if (status != 0) return status;
    int current = 256;
    if ((status = pSFRIF->GetSFRPage(&current)) != 0) return status;
    const bool switched = current != debugPage;
    if (switched && (status = pSFRIF->SetSFRPage(debugPage)) != 0) return status;
    status = transfer();
    if (switched) {
        const QLON8051_STATUS back = pSFRIF->SetSFRPage(current);
        if (status == 0) status = back;
    }
    return status;
}

}  // namespace

QLON8051_STATUS CMainFrame::SFR_ReadXRAM(unsigned n, DWORD start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, kRamReadNotHalted)) return 113;
    const QLON8051_STATUS status = SfrXramTransfer(
        *this, start, [&] { return pCBoardProtocol->C2ReadExternalBlock(n, m_SFR_xdata, buffer); });
    if (status == 101) {
        // The chip refused the access (locked): nothing was read, and that is said.
        std::fill(buffer, buffer + n, BYTE{0});
        MemoryDiag(*this, "Failed reading Onboard XRAM. %s", status);
    } else if (status != 0 && status != 112) {
        MemoryDiag(*this, "Failed reading Onboard XRAM. %s", status);
    }
    return status;
}

QLON8051_STATUS CMainFrame::SFR_WriteXRAM(unsigned n, DWORD start, const BYTE* data) {
    if (RefusedWhileRunning(*this, "Could not write RAM since board was not in the HALT state.")) return 113;
    const QLON8051_STATUS status = SfrXramTransfer(
        *this, start, [&] { return pCBoardProtocol->C2WriteExternalBlock(n, m_SFR_xdata, data); });
    if (status != 0) MemoryDiag(*this, "Failed writing Onboard XRAM. %s", status);
    return status;
}

// ---- external-memory interface ----

namespace {

QLON8051_STATUS EmifTransfer(CMainFrame& f, const Transfer& transfer) {
    // This part's debug firmware uses internal RAM bytes 6 and 7 for the transfer.
    if (f.m_pMCU->hardwareId != 15 || f.m_pMCU->bDSRrevision != 8) return transfer();
    BYTE kept[2] = {};
    QLON8051_STATUS status = f.ReadRAM(2, 6, kept);
    if (status != 0) return status;
    status = transfer();
    const QLON8051_STATUS restore = f.WriteRAM(2, 6, kept);
    return status != 0 ? status : restore;
}

}  // namespace

QLON8051_STATUS CMainFrame::C2EMIF_ReadXRAM(unsigned n, DWORD start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, kXramReadNotHalted)) return 113;
    return EmifTransfer(*this, [&] { return pCBoardProtocol->C2ReadEMIFExternalBlock(n, start, buffer); });
}

QLON8051_STATUS CMainFrame::C2EMIF_WriteXRAM(unsigned n, DWORD start, const BYTE* data) {
    if (RefusedWhileRunning(*this, kXramWriteNotHalted)) return 113;
    return EmifTransfer(*this, [&] { return pCBoardProtocol->C2WriteEMIFExternalBlock(n, start, data); });
}

// ---- code-block commands ----

QLON8051_STATUS CMainFrame::C2EXTBLKCMD_ReadXRAM(unsigned n, DWORD start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, kXramReadNotHalted)) return 113;
    return pCBoardProtocol->C2ReadProgramBlock(n, start, buffer, nullptr);
}

QLON8051_STATUS CMainFrame::C2EXTBLKCMD_WriteXRAM(unsigned n, DWORD start, const BYTE* data) {
    if (RefusedWhileRunning(*this, kXramWriteNotHalted)) return 113;
    return pCBoardProtocol->C2WriteBlockCommand(kWriteProgramBlock, n, start, data, true, true);
}

// ---- the debug firmware's XRAM window ----
// With bit 0 of the control byte set, indirect RAM accesses reach the XRAM
// page whose high address byte is at m_ExtrnAddrHigh.

namespace {

// The window needs both control bytes in the save area; a device described
// without them has no such route.
bool DsrXramWindowKnown(const CMainFrame& f) { return IsSaveAreaAddr(f.m_DSRCntl) && IsSaveAreaAddr(f.m_ExtrnAddrHigh); }

QLON8051_STATUS SetDsrXramMode(CMainFrame& f, bool on) {
    if (on)
        f.SetPrivateRamSpaceBit(f.m_DSRCntl, 0);
    else
        f.ClearPrivateRamSpaceBit(f.m_DSRCntl, 0);
    const BYTE control = f.pPrivateRamBuffer[f.m_DSRCntl];
    return f.WritePrivateRAM(1, f.m_DSRCntl, &control);
}

QLON8051_STATUS SetDsrXramPage(CMainFrame& f, DWORD address) {
    const BYTE high = CBoardProtocol::Hi(address);
    f.SetPrivateRamSpaceVal(f.m_ExtrnAddrHigh, high);
    return f.WritePrivateRAM(1, f.m_ExtrnAddrHigh, &high);
}

// The mode bit is cleared again after every transfer, also a failed one; the
// transfer's own failure is the one reported.
QLON8051_STATUS InDsrXramMode(CMainFrame& f, const Transfer& transfer) {
    QLON8051_STATUS status = SetDsrXramMode(f, true);
    if (status == 0) status = transfer();
    const QLON8051_STATUS cleared = SetDsrXramMode(f, false);
    return status != 0 ? status : cleared;
}

}  // namespace

QLON8051_STATUS CMainFrame::DSR_ReadXRAM(unsigned n, DWORD start, BYTE* buffer) {
    if (RefusedWhileRunning(*this, kRamReadNotHalted)) return 113;
    if (!DsrXramWindowKnown(*this)) return 82;
    return InDsrXramMode(*this, [&]() -> QLON8051_STATUS {
        DWORD address = start;
        for (unsigned done = 0; done < n;) {
            // A piece never leaves its 256-byte page: one high byte serves it.
            const DWORD pageEnd = (address & ~(kXramPage - 1)) + kXramPage;
            const unsigned piece = static_cast<unsigned>(std::min<DWORD>({n - done, pageEnd - address, kMaxPiece}));
            QLON8051_STATUS status = SetDsrXramPage(*this, address);
            if (status == 0) status = pCBoardProtocol->GetRamBlock(piece, buffer + done, CBoardProtocol::Lo(address));
            if (status != 0) {
                if (status != 112) MemoryDiag(*this, "Failed reading Onboard RAM. %s", status);
                return status;
            }
            done += piece;
            address += piece;
        }
        return 0;
    });
}

QLON8051_STATUS CMainFrame::DSR_WriteXRAM(unsigned n, DWORD start, const BYTE* data) {
    if (RefusedWhileRunning(*this, kRamWriteNotHalted)) return 113;
    if (!DsrXramWindowKnown(*this)) return 82;
    const DWORD end = start + n;  // one past the caller's bytes
    const QLON8051_STATUS status = InDsrXramMode(*this, [&]() -> QLON8051_STATUS {
        for (DWORD address = start; address < end;) {
            // A pair stays inside one page (one high byte serves it); a pair
            // that would leave its page starts one byte earlier.
            DWORD first = address;
            if ((first & (kXramPage - 1)) == kXramPage - 1) first = address - 1;
            QLON8051_STATUS s = SetDsrXramPage(*this, first);
            BYTE pair[2];
            for (DWORD i = 0; s == 0 && i < 2; ++i) {
                const DWORD at = first + i;
                if (at >= start && at < end) {
                    pair[i] = data[at - start];
                } else {
                    // Outside the caller's range the target's own byte is written back.
                    s = pCBoardProtocol->GetRamBlock(1, &pair[i], CBoardProtocol::Lo(at));
                    if (s == 0) pXRamSpaceBuffer[at & 0xFFFF] = pair[i];
                }
            }
            if (s == 0) s = pCBoardProtocol->SetRamBlock(2, CBoardProtocol::Lo(first), pair);
            if (s != 0) return s;
            address = first + 2;
        }
        return 0;
    });
    if (status != 0) MemoryDiag(*this, "Failed writing Onboard RAM. %s", status);
    return status;
}
