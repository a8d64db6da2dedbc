// The breakpoints the caller has set, each with one of the target's hardware
// breakpoint registers (a slot), and the programming of those registers.
#pragma once

#include "QLON8051.h"

class CMainFrame;

struct BPstruct {
    BPstruct* pNext = nullptr;  // the list keeps insertion order
    long lAddress = 0;
    bool bAssigned = false;
    bool bEnabled = false;
    int nHardwareRegID = 0;  // slot 0 to 7
    int nSourceLineN = -1;
    char szFileName[260] = {};
    DWORD dEnableMask = 0;  // 1 << slot
};

class CBPIF {
public:
    explicit CBPIF(CMainFrame* frame) : m_pMainFrame(frame) {}
    virtual ~CBPIF();
    CBPIF(const CBPIF&) = delete;
    CBPIF& operator=(const CBPIF&) = delete;

    // 128 when the device's breakpoint limit is reached.
    QLON8051_STATUS AddBreakPoint(long address, int sourceLine, const char* fileName);
    // The node is gone whatever the target answered; the target's status is returned.
    QLON8051_STATUS RemoveBreakPoint(long address);
    QLON8051_STATUS ToggleBPExists(long address);
    BPstruct* GetBPstruct(long address);
    QLON8051_STATUS EnableBP(BPstruct* bp);
    // Removes every breakpoint, also more than the current device's limit.
    void Clrallbp();
    BPstruct* ExportBPstruct() { return m_pBPstruct; }
    // A change whose programming failed half-way may leave the target's
    // breakpoint registers unlike the list: others cleared, or a removed one
    // still active. Programs the list's breakpoints again when that is so;
    // the core must not run before this has succeeded.
    QLON8051_STATUS BringSlotsInStep();

    int m_nBP = 0;
    BPstruct* m_pBPstruct = nullptr;
    WORD m_dBPEnableMask = 0;
    WORD m_dBPAvailableMask = 0xFF;  // eight slots
    CMainFrame* m_pMainFrame;

private:
    // Set while the target's registers may not hold the list.
    bool m_bSlotsOutOfStep = false;
    // Programs the enable mask (and on C2 every enabled breakpoint) and
    // records whether the target now holds the list.
    QLON8051_STATUS ProgramSlots();
    BPstruct* NewBPStructure(long address, int sourceLine, const char* fileName);
    void AssignBPReg(BPstruct* bp);
    // Takes the node out of the list and frees it; its slot is given back.
    void Unlink(BPstruct* bp);
    QLON8051_STATUS tp_AddBP(BPstruct* bp);
    QLON8051_STATUS tp_EnableBP(BPstruct* bp);
    QLON8051_STATUS tp_RemoveBP(BPstruct* bp);
};
