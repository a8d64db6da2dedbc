// The description sequence that fills the device record for a hardware id
// and derivative id, the identity check, and the steps of the sequence: code
// memory map, save addresses, RAM sizes, C2 debug registers, one-time-
// programmable flag, breakpoint count and part name. The tables are rows in
// DeviceTables.cpp and PartNames.cpp; the property database is asked only
// where they have no entry.
#include "DeviceConfig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceTables.h"
#include "MainFrame.h"
#include "PartNames.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

constexpr DWORD kBreakpointSfr = 0xF2;

// Copies text into a fixed buffer, cut to fit, always terminated.
template <size_t N>
void CopyBounded(char (&to)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// "//Part[DerivativeID='1C']/Memory" followed by `suffix`.
std::string MemoryKey(BYTE deriv, const char* suffix) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "//Part[DerivativeID='%2.2X']/Memory", deriv);
    return std::string(prefix) + suffix;
}

BYTE CMainFrame::*SaveMember(devtables::SaveReg reg) {
    using enum devtables::SaveReg;
    switch (reg) {
        case PC: return &CMainFrame::m_PCSaveAddr;
        case ACC: return &CMainFrame::m_ACCSaveAddr;
        case PSW: return &CMainFrame::m_PSWSaveAddr;
        case R0: return &CMainFrame::m_R0SaveAddr;
        case R1: return &CMainFrame::m_R1SaveAddr;
        case R2: return &CMainFrame::m_R2SaveAddr;
        case DPTR: return &CMainFrame::m_DPSaveAddr;
        case DSRCntl: return &CMainFrame::m_DSRCntl;
        case ExtrnAddrHigh: return &CMainFrame::m_ExtrnAddrHigh;
        case SFRPage: return &CMainFrame::m_SFRPageSaveAddr;
        case PSCtl: return &CMainFrame::m_PSCtlSaveAddr;
        case PSCtlMask: return &CMainFrame::m_PSCtlSaveMask;
        case FLKey: return &CMainFrame::m_FLKeySaveAddr;
        case FLSCL: return &CMainFrame::m_FLSCLSaveAddr;
        case CLKSEL: return &CMainFrame::m_CLKSELSaveAddr;
        case CLKSELMask: return &CMainFrame::m_CLKSELSaveMask;
        case CLKMODE: return &CMainFrame::m_CLKMODESaveAddr;
        case PSPAGE: return &CMainFrame::m_PSPAGESaveAddr;
        case PCON1: return &CMainFrame::m_PCON1SaveAddr;
        case CAN0CN: return &CMainFrame::m_CAN0CNSaveAddr;
        case CCH0LC: return &CMainFrame::m_CCH0LCSaveAddr;
        case None: break;
    }
    return nullptr;
}

void ApplySaveWrites(CMainFrame& frame, std::span<const devtables::SaveWrite> writes) {
    for (const devtables::SaveWrite& w : writes) {
        if (w.reg == devtables::SaveReg::None) break;
        frame.*SaveMember(w.reg) = w.value;
    }
}

}  // namespace

// ---- record and sequence ----

MCUstruct* CMainFrame::NewMCUStruct() {
    auto* mcu = new MCUstruct{};
    SetTargetDependencies(0, 0, 0, 0, 0, mcu);
    return mcu;
}

MCUstruct* CMainFrame::ExportMCUStruct() {
    if (!m_pMCU) m_pMCU = NewMCUStruct();
    return m_pMCU;
}

QLON8051_STATUS CMainFrame::SetTargetDependencies(BYTE dsrRevision, BYTE derivativeId, WORD hardwareId,
                                                  BYTE partRevision, BYTE /*pxVersion*/, MCUstruct* mcu) {
    if (!mcu) return qlon::kInvalidArgument;
    if (QLON8051_STATUS status = m_cXmlServices.loadPartData(hardwareId)) return status;
    mcu->hardwareId = hardwareId;
    mcu->bDSRderiv = derivativeId;
    mcu->bDSRrevision = dsrRevision;
    mcu->bPartRev = partRevision;
    SetPrivateRamAddr(hardwareId, dsrRevision, derivativeId);
    if (QLON8051_STATUS status = SetCodeMemoryData(hardwareId, derivativeId, mcu)) return status;
    if (QLON8051_STATUS status = SetRamSize(hardwareId, derivativeId, mcu)) return status;
    if (QLON8051_STATUS status = SetC2SFRLocations(hardwareId)) return status;
    SetOTPDevice(hardwareId);
    if (QLON8051_STATUS status = SetBPInfo(hardwareId, derivativeId, mcu)) return status;
    if (SetDeviceString(hardwareId, derivativeId) == 0) CopyBounded(mcu->sName, m_sDeviceString);
    return 0;
}

BOOL CMainFrame::ValidID(WORD hardwareId, BYTE /*dsrRevision*/, BYTE derivativeId) {
    for (const devtables::ValidIdRow& row : devtables::ValidIdRows())
        if (row.hw.Contains(hardwareId)) return row.derivs.Contains(derivativeId);
    return 0;
}

QLON8051_STATUS CMainFrame::SetOTPDevice(WORD hardwareId) {
    m_bOTPDevice = devtables::IsOTPHardwareId(hardwareId);
    return 0;
}

// ---- code memory map ----

QLON8051_STATUS CMainFrame::SetCodeMemoryData(WORD hardwareId, BYTE derivativeId, MCUstruct* mcu) {
    SetIsFFD(0);
    mcu->dwProtectedFWSz = 0;
    if (const devtables::CodeMapRow* row = devtables::FindCodeMapRow(hardwareId, derivativeId)) {
        mcu->dwCodeSz = row->codeSz;
        mcu->dwScratchSz = row->scratchSz;
        mcu->dwScratchStart = row->scratchStart;
        mcu->dwPageSize = row->pageSz;
        mcu->dwLockSectorSize = row->lockSectorSz;
        mcu->dwReserveStart = row->reserveStart;
        mcu->dwReserveEnd = row->reserveEnd;
        mcu->dwReadLock = row->readLock;
        mcu->dwWriteLock = row->writeLock;
        mcu->bCodeAddrBits = row->addrBits;
        if (row->flashScale != devtables::kKept) mcu->bFLscale = static_cast<BYTE>(row->flashScale);
        if (row->protectedFwSz) {
            SetIsFFD(1);
            mcu->dwProtectedFWSz = row->protectedFwSz;
        }
    } else if (!devtables::HasCodeMapRows(hardwareId)) {
        if (QLON8051_STATUS status = SetCodeMemoryConfig(mcu, derivativeId)) return status;
    }
    if (pScratchSpaceBuffer) {
        DWORD erased = std::min(mcu->dwScratchSz, kScratchImageSize);
        std::memset(pScratchSpaceBuffer, 0xFF, erased);
        std::memset(pScratchSpaceBuffer + erased, 0, kScratchImageSize - erased);
    }
    return 0;
}

QLON8051_STATUS CMainFrame::SetCodeMemoryConfig(MCUstruct* mcu, BYTE derivativeId) {
    CXmlServices& db = m_cXmlServices;
    auto key = [derivativeId](const char* suffix) { return MemoryKey(derivativeId, suffix); };
    bool exists = false;

    int codeKB = 0;
    if (db.getIntValue(key("/Code/Size").c_str(), &codeKB) != 0 || codeKB < 0) return qlon::kMissingDeviceData;

    int scratch = 0;
    if (db.nodeExists(key("/Scratch/Size").c_str(), &exists)) return qlon::kDatabaseError;
    if (exists && (db.getIntValue(key("/Scratch/Size").c_str(), &scratch) != 0 || scratch < 0)) return qlon::kMissingDeviceData;

    bool addScratchToCode = false;
    if (db.nodeExists(key("/Code/AddScratchToCode").c_str(), &exists)) return qlon::kDatabaseError;
    if (exists && db.getBooleanValue(key("/Code/AddScratchToCode").c_str(), &addScratchToCode)) return qlon::kMissingDeviceData;
    const DWORD flash = static_cast<DWORD>(codeKB) * 1024;
    if (addScratchToCode) {
        mcu->dwCodeSz = flash + static_cast<DWORD>(scratch);
        mcu->dwScratchSz = 0;
    } else {
        mcu->dwCodeSz = flash;
        mcu->dwScratchSz = std::min(static_cast<DWORD>(scratch), kScratchImageSize);
    }

    // Each required value starts from the field's current content, so a value
    // without digits leaves the field as it was.
    struct Required {
        const char* suffix;
        bool hex;
        DWORD* field;
    };
    const Required required[] = {
        {"/Code/PageSize", false, &mcu->dwPageSize},
        {"/Code/Reserved/StartAddress", true, &mcu->dwReserveStart},
        {"/Code/Reserved/EndAddress", true, &mcu->dwReserveEnd},
        {"/Code/Security/ReadLockByte/Address", true, &mcu->dwReadLock},
        {"/Code/Security/WriteLockByte/Address", true, &mcu->dwWriteLock},
    };
    for (const Required& r : required) {
        int value = static_cast<int>(*r.field);
        const std::string k = key(r.suffix);
        if ((r.hex ? db.getHexValue(k.c_str(), &value) : db.getIntValue(k.c_str(), &value)) != 0) return qlon::kMissingDeviceData;
        *r.field = static_cast<DWORD>(value);
    }
    int addrBits = mcu->bCodeAddrBits;
    if (db.getIntValue(key("/Code/AddressWidth").c_str(), &addrBits)) return qlon::kMissingDeviceData;
    mcu->bCodeAddrBits = static_cast<BYTE>(addrBits);
    int lockSector = static_cast<int>(mcu->dwLockSectorSize);
    if (db.getIntValue(key("/Code/LockSectorSize").c_str(), &lockSector)) return qlon::kMissingDeviceData;
    mcu->dwLockSectorSize = static_cast<DWORD>(lockSector);

    int flashScale = 6;
    if (db.nodeExists(key("/Code/FlashScale").c_str(), &exists)) return qlon::kDatabaseError;
    if (exists && db.getHexValue(key("/Code/FlashScale").c_str(), &flashScale)) return qlon::kMissingDeviceData;
    mcu->bFLscale = static_cast<BYTE>(flashScale);

    char writeType[256] = {};
    if (db.getTextValue(key("/Code/WriteType").c_str(), writeType, sizeof writeType)) return qlon::kMissingDeviceData;
    SetIsOTP(std::strcmp(writeType, "WriteOnce") == 0);

    if (db.nodeExists(key("/Code/Banked/BankCount").c_str(), &exists)) return qlon::kDatabaseError;
    mcu->isCodeBanked = exists;
    return 0;
}

// ---- save addresses, RAM sizes, C2 registers, breakpoints ----

QLON8051_STATUS CMainFrame::SetPrivateRamAddr(WORD hardwareId, BYTE /*dsrRevision*/, BYTE /*derivativeId*/) {
    ApplySaveWrites(*this, devtables::SaveAddrDefaults());
    if (const devtables::SaveAddrRow* row = devtables::FindSaveAddrRow(hardwareId)) ApplySaveWrites(*this, row->writes);
    // Reads the flag the previous description left: the chip's own comes later.
    if (m_nPXprotocol == 1 && !m_bOTPDevice) ApplySaveWrites(*this, devtables::SaveAddrC2Flash());
    return 0;
}

QLON8051_STATUS CMainFrame::SetRamSize(WORD hardwareId, BYTE derivativeId, MCUstruct* mcu) {
    if (devtables::HasRamRows(hardwareId)) {
        if (const devtables::RamRow* row = devtables::FindRamRow(hardwareId, derivativeId)) {
            mcu->dwRamSz = 0x100;
            mcu->dwXRamSz = row->xramSz;
        }
        return 0;
    }
    int ramSz = static_cast<int>(mcu->dwRamSz);
    if (m_cXmlServices.getIntValue(MemoryKey(derivativeId, "/InternalRAM/Size").c_str(), &ramSz) || ramSz < 0)
        return qlon::kMissingDeviceData;
    mcu->dwRamSz = static_cast<DWORD>(ramSz);
    return 0;
}

QLON8051_STATUS CMainFrame::SetC2SFRLocations(WORD hardwareId) {
    struct Target {
        BYTE CMainFrame::*member;
        int devtables::C2SfrRow::*column;
        const char* key;
    };
    // In the order the database is read.
    static constexpr Target kTargets[] = {
        {&CMainFrame::m_C2_BP0, &devtables::C2SfrRow::bp0, "[SymbolName='BP0']/ByteRegister[SymbolName='BPL0']/Address"},
        {&CMainFrame::m_C2_BP1, &devtables::C2SfrRow::bp1, "[SymbolName='BP1']/ByteRegister[SymbolName='BPL1']/Address"},
        {&CMainFrame::m_C2_BP2, &devtables::C2SfrRow::bp2, "[SymbolName='BP2']/ByteRegister[SymbolName='BPL2']/Address"},
        {&CMainFrame::m_C2_BP3, &devtables::C2SfrRow::bp3, "[SymbolName='BP3']/ByteRegister[SymbolName='BPL3']/Address"},
        {&CMainFrame::m_SFR_xadrl, &devtables::C2SfrRow::xadrl, "[SymbolName='XADR']/ByteRegister[SymbolName='XADRL']/Address"},
        {&CMainFrame::m_SFR_xadrh, &devtables::C2SfrRow::xadrh, "[SymbolName='XADR']/ByteRegister[SymbolName='XADRH']/Address"},
        {&CMainFrame::m_SFR_xdata, &devtables::C2SfrRow::xdata, "[SymbolName='XDATA']/ByteRegister[SymbolName='XDATA']/Address"},
    };
    if (const devtables::C2SfrRow* row = devtables::FindC2SfrRow(hardwareId)) {
        for (const Target& t : kTargets)
            if (row->*t.column != devtables::kNotWritten) this->*t.member = static_cast<BYTE>(row->*t.column);
        return 0;
    }
    for (const Target& t : kTargets) {
        const std::string key = std::string("//Family/DebugInterface/DbgIntfRegister/Direct/DirectRegister") + t.key;
        bool exists = false;
        if (m_cXmlServices.nodeExists(key.c_str(), &exists)) return qlon::kDatabaseError;
        if (!exists) continue;
        int address = this->*t.member;
        if (m_cXmlServices.getHexValue(key.c_str(), &address) || address < 0 || address > 0xFF) return qlon::kMissingDeviceData;
        this->*t.member = static_cast<BYTE>(address);
    }
    return 0;
}

QLON8051_STATUS CMainFrame::SetBPInfo(WORD hardwareId, BYTE /*derivativeId*/, MCUstruct* mcu) {
    if (hardwareId == 13) {
        mcu->nHardwareBP = 2;
    } else if (hardwareId == 36) {
        BYTE value = 0;
        if (QLON8051_STATUS status = pCBoardProtocol->GetSFRregister(kBreakpointSfr, &value)) return status;
        mcu->nHardwareBP = 8;
        for (const devtables::BreakpointCountRow& row : devtables::BreakpointCountRows())
            if (row.sfrValue == value) mcu->nHardwareBP = row.count;
    } else {
        mcu->nHardwareBP = 4;
    }
    return 0;
}

// ---- part names ----

QLON8051_STATUS CMainFrame::SetDeviceString(WORD hardwareId, BYTE derivativeId) {
    m_sDeviceString = devtables::PartName(hardwareId, derivativeId);
    return 0;
}

QLON8051_STATUS CMainFrame::GetDeviceNameString(const char** name) {
    if (!name) return qlon::kInvalidArgument;
    MCUstruct* mcu = ExportMCUStruct();
    QLON8051_STATUS status = 0;
    if (mcu->sName[0] == '\0') status = SetDeviceNameString(mcu);
    *name = mcu->sName;
    return status;
}

QLON8051_STATUS CMainFrame::SetDeviceNameString(MCUstruct* mcu) {
    if (devtables::InSecondPartNameTable(mcu->hardwareId)) {
        CopyBounded(mcu->sName, devtables::SecondTablePartName(mcu->hardwareId, mcu->bDSRderiv));
        return 0;
    }
    char key[64];
    std::snprintf(key, sizeof key, "//Part[DerivativeID='%2.2X']/Name", m_bDSRderivID);
    return m_cXmlServices.getTextValue(key, mcu->sName, sizeof mcu->sName);
}
