// PSCTL's scratch select: flash reads and writes reach the scratch pad while
// bit 2 is set. Put back afterwards exactly as it was read.
#include <initializer_list>
#include <algorithm>

#include "DeviceConfig.h"
#include "MainFrame.h"
#include "SFRIF.h"

namespace {

constexpr BYTE kPSCTL = 0x8F;
constexpr BYTE kScratchSelect = 0x04;
constexpr int kNoPaging = 256;

bool In(WORD id, std::initializer_list<WORD> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Parts with no scratch select step at all.
bool NoPsctlStep(WORD id) { return In(id, {28, 32, 33, 34, 36}); }

int PsctlPage(WORD id) {
    if (In(id, {5, 6, 7, 22, 24, 25, 26, 31, 35, 37, 41, 42, 44, 46})) return 0;
    if (id == 30) return 15;
    return kNoPaging;
}

}  // namespace

QLON8051_STATUS CMainFrame::WritePSCTL(BYTE value) {
    const int page = PsctlPage(m_pMCU->hardwareId);
    return m_nPXprotocol == 1 ? pSFRIF->C2NoDSR_SetSFRregister(kPSCTL, value, page)
                              : pSFRIF->SetSFRregister(kPSCTL, value, page);
}

QLON8051_STATUS CMainFrame::ConfigurePSCTL(BOOL selectScratch) {
    const WORD id = m_pMCU->hardwareId;
    if (NoPsctlStep(id)) return 0;
    const int page = PsctlPage(id);
    QLON8051_STATUS status = m_nPXprotocol == 1 ? pSFRIF->C2NoDSR_GetSFRregister(kPSCTL, &m_bPSCTL, page)
                                                : pSFRIF->GetSFRregister(kPSCTL, &m_bPSCTL, page);
    if (status != 0) return status;
    const BYTE value = selectScratch ? static_cast<BYTE>(m_bPSCTL | kScratchSelect)
                                     : static_cast<BYTE>(m_bPSCTL & ~kScratchSelect);
    status = WritePSCTL(value);
    if (status != 0) PrintStatus("Failed setting PSCTL value for Scratch Access. %s\n", status);
    return status;
}

QLON8051_STATUS CMainFrame::RestorePSCTL() {
    if (NoPsctlStep(m_pMCU->hardwareId)) return 0;
    const QLON8051_STATUS status = WritePSCTL(m_bPSCTL);
    if (status != 0) PrintStatus("Failed restoring PSCTL value. %s\n", status);
    return status;
}
