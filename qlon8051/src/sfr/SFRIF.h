// The host image of the target's SFRs, page by page, and paged access to
// single SFRs. While the core is halted the debug firmware uses some SFRs
// itself and keeps the user's values in its save area; reads and writes of
// the image go there for those registers.
#pragma once

#include "QLON8051.h"
#include "SfrConfig.h"

class CMainFrame;
struct SFRNAME_STRUCT;

struct SFR_STRUCT {
    SFRNAME_STRUCT* pNames = nullptr;  // always null
    BYTE SFRData[257][128] = {};       // by page (256: no paging) and SFR address - 0x80
    BYTE Flags[257][128] = {};         // bit 0: modified in the image, not yet on the target
};

class CSFRIF {
public:
    explicit CSFRIF(CMainFrame* frame);
    virtual ~CSFRIF();
    CSFRIF(const CSFRIF&) = delete;
    CSFRIF& operator=(const CSFRIF&) = delete;

    // Marks every page image stale (halt, step, run, reset, state poll).
    void InvalidateSFRData();
    // The same, on disconnect.
    void ClearSFRCache();
    // An SFR was written past the image (the direct-write exports): the
    // images that may show it are read again.
    void SFRWrittenDirectly(DWORD address);
    // Makes the image of one page current: read from the target once per halt.
    QLON8051_STATUS UpdateSFRPage(int page);
    // Writes n bytes from `first` (0x80..0xFF) into the current page's image, then writes back.
    QLON8051_STATUS WriteSFRsToEmulator(const BYTE* bytes, DWORD first, unsigned count);
    // Writes every modified image byte to the target.
    QLON8051_STATUS ProgramSFRs();
    // The SFR space of the read dispatcher: n bytes from `address` of the
    // current page, through the image, after writing back what is pending.
    QLON8051_STATUS ReadSFRSpace(BYTE* buffer, DWORD address, unsigned length);

    QLON8051_STATUS GetSFRPage(int* page);
    QLON8051_STATUS SetSFRPage(int page);
    QLON8051_STATUS GetDebugPage(int* page);
    // One SFR on a page (256: the current page) through the debug firmware.
    QLON8051_STATUS GetSFRregister(BYTE sfr, BYTE* value, int page);
    QLON8051_STATUS SetSFRregister(BYTE sfr, BYTE value, int page);
    // The same through the direct C2 SFR commands, without the debug firmware.
    QLON8051_STATUS C2NoDSR_GetSFRPage(int* page);
    QLON8051_STATUS C2NoDSR_SetSFRPage(int page);
    QLON8051_STATUS C2NoDSR_GetSFRregister(BYTE sfr, BYTE* value, int page);
    QLON8051_STATUS C2NoDSR_SetSFRregister(BYTE sfr, BYTE value, int page);

    void ProtectReservedSFRs(int page);
    QLON8051_STATUS SaveUSB_SFRs();
    QLON8051_STATUS RestoreUSB_SFRs();
    QLON8051_STATUS WriteUSB_Address(BYTE address);
    QLON8051_STATUS ConfirmUSBClock();
    QLON8051_STATUS SetAutoIncFlag(BYTE controlSfr, BOOL autoIncrement, BYTE* saved, BOOL restore);
    QLON8051_STATUS ReadSFRsFromEmulator(BYTE* image, int page);

    // Polls of the USB address register's busy bit before the target counts as not responding.
    static constexpr int kMaxUSBBusyPolls = 100;

    CMainFrame* m_pMainFrame;
    SFR_STRUCT* m_pSFR;
    bool m_bSFRDataValid[257] = {};
    BYTE m_bSFRModified = 0;
    BYTE m_bSaveUSBAddr = 0, m_bSaveUSBValue = 0, m_bSaveUSBIndex = 0;
    BOOL m_bUSBclockWarning = 0;

private:
    void DropPageImages();
    WORD HardwareId() const;
    int Derivative() const;
    bool OverC2() const;
    static bool ValidPage(int page) { return page >= 0 && page <= kNoSfrPage; }
    // Steps 3 to 8 of a page read, on the page already selected.
    QLON8051_STATUS ReadSelectedPage(BYTE* image, int page, CSfrConfig& config);
    QLON8051_STATUS ReadC2Ports(BYTE* image, const CSfrConfig& config);
    // Writes one modified byte by its route; the page to end on and the page
    // the target is on may change.
    QLON8051_STATUS WriteRouted(BYTE sfr, BYTE value, const CSfrConfig& config, int* finalPage, int* targetPage);
    // The save-area address of a slot, or 0 when the register is used live.
    BYTE SaveAddress(sfrtables::SaveSlot slot, bool masked, BYTE* mask) const;
};
