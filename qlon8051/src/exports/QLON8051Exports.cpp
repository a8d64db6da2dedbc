// The exported functions: thin wrappers that check their arguments and reach
// the one device object.
#include <cstdio>
#include <cstring>
#include <string>

#include "BPIF.h"
#include "DeviceTables.h"
#include "Global.h"
#include "MainFrame.h"
#include "SFRIF.h"
#include "QLON8051.h"
#include "boardprotocol.h"
#include "StatusCodes.h"

namespace {

char errMsgBuffer[1024];

// A C caller passes a reference argument as a pointer, which may be null.
// Its address is taken where it arrives (never bound to another reference),
// and the empty asm keeps the compiler from assuming that address is non-null.
template <class T>
T* ReferencedObject(T* address) {
    asm volatile("" : "+r"(address));
    return address;
}

}  // namespace

// A file refusal's reason belongs to the call that returned it.
#define QLON_FRAME(frame)                                \
    CMainFrame* frame = g_pCMainFrame;                   \
    if (!frame) return qlon::kNoDeviceObject;            \
    frame->m_fileRefusal.Forget()

extern "C" {

QLON8051_API int USBDebugDevices(DWORD* dwDevices) {
    QLON_FRAME(f);
    return f->QLONHID_EnumerateUsbDevices(dwDevices);
}

QLON8051_API QLON8051_STATUS GetUSBDeviceSN(DWORD dwDeviceNum, const char** psSerialNum) {
    QLON_FRAME(f);
    return f->QLONHID_GetDeviceSerialNbr(dwDeviceNum, psSerialNum);
}

QLON8051_API QLON8051_STATUS GetProductName(DWORD dwDeviceNum, const char** psProductName) {
    QLON_FRAME(f);
    return f->QLONHID_GetDeviceProductName(dwDeviceNum, psProductName);
}

QLON8051_API QLON8051_STATUS SetUSBDevice(const char* psSerialNum) {
    QLON_FRAME(f);
    return f->QLONHID_SetUSBDevice(psSerialNum);
}

QLON8051_API QLON8051_STATUS GetUSBDevice(const char** psSerialNum) {
    QLON_FRAME(f);
    if (!psSerialNum) return 48;
    return f->QLONHID_GetSelectedDeviceSerialNbr(psSerialNum);
}

QLON8051_API QLON8051_STATUS GetUSBDLLVersion(const char** pVersionString) {
    QLON_FRAME(f);
    if (!pVersionString) return 48;
    return f->QLONHID_GetHIDDLLVersion(pVersionString);
}

// ---- connection and options ----

QLON8051_API QLON8051_STATUS ConnectUSB(const char* sSerialNum, int nPXprotocol, int nPowerTarget, bool bResetAndHalt) {
    QLON_FRAME(f);
    if (f->m_bConnectedState) return 161;
    if ((nPXprotocol != 0 && nPXprotocol != 1) || !sSerialNum) return 48;
    f->m_nPXprotocol = nPXprotocol;
    f->SetUSBPowerVariable(nPowerTarget);
    if (*sSerialNum && f->QLONHID_SetUSBDevice(sSerialNum) != 0) {
        f->Disconnect(false);
        return 32;
    }
    const QLON8051_STATUS status = f->Connect(bResetAndHalt);
    if (status == 0) return f->m_bConnectedState ? 0 : 112;
    f->Disconnect(false);
    return status;
}

QLON8051_API QLON8051_STATUS SetJTAGDeviceAndConnectUSB(const char* sSerialNum, int nPowerTarget,
                                                        BYTE devicesBeforeTarget, BYTE devicesAfterTarget,
                                                        WORD irBitsBeforeTarget, WORD irBitsAfterTarget) {
    QLON_FRAME(f);
    f->m_MultiDeviceJTAG.devicesBefore = devicesBeforeTarget;
    f->m_MultiDeviceJTAG.devicesAfter = devicesAfterTarget;
    f->m_MultiDeviceJTAG.irBitsBefore = irBitsBeforeTarget;
    f->m_MultiDeviceJTAG.irBitsAfter = irBitsAfterTarget;
    return ConnectUSB(sSerialNum, 0, nPowerTarget, true);
}

QLON8051_API QLON8051_STATUS DisconnectUSB(bool reset) {
    QLON_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    return f->Disconnect(reset);
}

QLON8051_API BOOL Connected(void) {
    CMainFrame* f = g_pCMainFrame;
    return f ? f->m_bConnectedState : 0;
}

QLON8051_API BOOL IsUSBConnected(const char* /*sSerialNum: not used*/) { return Connected(); }

QLON8051_API QLON8051_STATUS SetC2ClockStrobe(BYTE bClockStrobe) {
    QLON_FRAME(f);
    if (bClockStrobe < 1 || bClockStrobe > 39) return 48;
    f->m_C2ClockStrobeValue = bClockStrobe;
    return 0;
}

QLON8051_API QLON8051_STATUS SetDSRPresent(BYTE nDSR) {
    QLON_FRAME(f);
    return f->SetDSR(nDSR);
}

QLON8051_API QLON8051_STATUS SetDSRDerivativeValue(BYTE nDSRDeriv) {
    QLON_FRAME(f);
    return f->SetDSRDerivative(nDSRDeriv);
}

// ---- identification ----

QLON8051_API QLON8051_STATUS GetHardwareID(WORD* pUsHardwareID) {
    QLON_FRAME(f);
    if (!pUsHardwareID) return 48;
    if (f->m_usPartNumber == 255) return 112;
    *pUsHardwareID = f->m_usPartNumber;
    return 0;
}

namespace {

// The identity getters: a byte of the connected device.
QLON8051_STATUS IdentityByte(BYTE* out, BYTE CMainFrame::*member) {
    QLON_FRAME(f);
    if (!out) return 48;
    if (!f->m_bConnectedState) return 112;
    *out = f->*member;
    return 0;
}

}  // namespace

QLON8051_API QLON8051_STATUS GetHardwareRev(BYTE* pbHardwareRev) {
    return IdentityByte(pbHardwareRev, &CMainFrame::m_bVersion);
}

QLON8051_API QLON8051_STATUS GetDerivativeID(BYTE* pbDerivativeID) {
    return IdentityByte(pbDerivativeID, &CMainFrame::m_bDSRderivID);
}

QLON8051_API QLON8051_STATUS GetDerivativeRev(BYTE* pbDerivativeRev) {
    return IdentityByte(pbDerivativeRev, &CMainFrame::m_bDSRrevisionID);
}

QLON8051_API QLON8051_STATUS GetDeviceName(const char** psDeviceName) {
    QLON_FRAME(f);
    if (!psDeviceName) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->GetDeviceNameString(psDeviceName);
}

QLON8051_API QLON8051_STATUS ISupportBanking(int* nSupportedBanks) {
    QLON_FRAME(f);
    if (!nSupportedBanks) return 48;
    if (!f->m_bConnectedState) return 112;
    *nSupportedBanks = devtables::FindCodeBankingRow(f->m_usPartNumber) ? 3 : 0;
    return 0;
}

QLON8051_API QLON8051_STATUS GetCurrentActiveBank(BYTE& bank) {
    QLON_FRAME(f);
    BYTE* out = ReferencedObject(&bank);
    if (!out) return 48;
    const devtables::CodeBankingRow* banking = devtables::FindCodeBankingRow(f->m_usPartNumber);
    if (!banking || !banking->bankedOverC2) return 0;
    BYTE value = 0;
    const QLON8051_STATUS status = f->pCBoardProtocol->C2ReadSFR(banking->bankSfr, &value);
    if (status == 0) *out = value & 3;
    return status;
}

// ---- run control ----

QLON8051_API QLON8051_STATUS SetTargetGo(void) {
    QLON_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    return f->StartCodeExecution();
}

QLON8051_API QLON8051_STATUS SetTargetHalt(void) {
    QLON_FRAME(f);
    if (!f->m_bConnectedState) return 0;
    return f->HaltTargetProcessor();
}

QLON8051_API QLON8051_STATUS TargetStep(void) {
    QLON_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    return f->Step();
}

QLON8051_API int TargetReset(void) {
    QLON_FRAME(f);
    if (!f->m_bConnectedState) return 112;
    const QLON8051_STATUS status = f->ExecuteResetSequence(false, true, true);
    if (status == 0) f->pBPIF->Clrallbp();
    return status;
}

QLON8051_API QLON8051_STATUS GetTargetStatus(int* ptrStatus) {
    QLON_FRAME(f);
    if (!ptrStatus) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->GetTargetState(ptrStatus);
}

// ---- streaming ----

QLON8051_API QLON8051_STATUS StartStreaming(unsigned int scanRate) {
    QLON_FRAME(f);
    return f->StartStreaming(scanRate);
}

QLON8051_API QLON8051_STATUS ReadStream(unsigned int nLength, BYTE* ptrMem) {
    QLON_FRAME(f);
    return f->ReadStream(nLength, ptrMem);
}

QLON8051_API QLON8051_STATUS StopStreaming(void) {
    QLON_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->StopStreaming();
}

QLON8051_API int GetUSBFirmwareVersion(void) { return CMainFrame::GetUSBFirmwareVersion(); }

QLON8051_API char* GetDLLVersion(void) {
    static char version[] = "4.10.01";
    return version;
}

QLON8051_API QLON8051_STATUS GetQLON8051Version(BYTE* major, BYTE* minor, BOOL* release) {
    if (!major || !minor || !release) return 40;
    *major = 1;
    *minor = 1;
    *release = 0;
    return 0;
}

QLON8051_API char* GetErrorMsg(QLON8051_STATUS errorCode) {
    std::string text;
    if (g_pCMainFrame)
        g_pCMainFrame->GetErrorMsg(errorCode, text);
    else
        text = CMainFrame::StatusText(errorCode, 0);
    std::strncpy(errMsgBuffer, text.c_str(), sizeof errMsgBuffer - 1);
    errMsgBuffer[sizeof errMsgBuffer - 1] = '\0';
    return errMsgBuffer;
}

QLON8051_API QLON8051_STATUS GetSFRMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_FRAME(f);
    if (!ptrMem || nLength == 0) return 48;
    if (!f->m_bConnectedState) return 112;
    if (wStartAddress < 0x80 || uint64_t{wStartAddress} + nLength > 0x100) return 48;
    return f->pSFRIF->ReadSFRSpace(ptrMem, wStartAddress, nLength);
}

QLON8051_API QLON8051_STATUS SetSFRMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength) {
    QLON_FRAME(f);
    if (!ptrMem || nLength == 0) return 48;
    if (!f->m_bConnectedState) return 112;
    if (wStartAddress < 0x80 || uint64_t{wStartAddress} + nLength > 0x100) return 48;
    return f->pSFRIF->WriteSFRsToEmulator(ptrMem, wStartAddress, nLength);
}

QLON8051_API void SetAppName(char* appName) { CMainFrame::SetAppName(appName); }

QLON8051_API QLON8051_STATUS UserSpaceErase(void) {
    QLON_FRAME(f);
    // Without a target the erase would only wipe the host's image of it.
    if (!f->m_bConnectedState) return 112;
    return f->EraseUserCode(1);
}

QLON8051_API QLON8051_STATUS LockFlash(void) {
    QLON_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->LockCodeSpace(0, 0);
}

QLON8051_API QLON8051_STATUS FlashLocked(bool& locked) {
    QLON_FRAME(f);
    bool* out = ReferencedObject(&locked);
    if (!out) return 48;
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    int result = 0;
    QLON8051_STATUS status = f->FlashLocked(&result);
    if (status == 0) *out = result != 0;
    return status;
}

QLON8051_API QLON8051_STATUS Download(char* sDownloadFile, QLON8051_PROGRESS_CALLBACK progress, void* userData,
                                      int nDeviceErase, int nDownloadScratchPadSFLE, int nBankSelect, int nLockFlash,
                                      BOOL bPersistFlash, BOOL /*bVerifyFlash: every download verifies*/) {
    QLON_FRAME(f);
    return f->Download(sDownloadFile, progress, userData, nDeviceErase, nDownloadScratchPadSFLE, nBankSelect,
                       nLockFlash, bPersistFlash);
}

QLON8051_API QLON8051_STATUS VerifyFlashDownload(char* sDownloadFile, int nBankSelect) {
    QLON_FRAME(f);
    const bool bankValid = nBankSelect == -1 || (nBankSelect >= 1 && nBankSelect <= 3);
    if (!sDownloadFile || !bankValid) return 48;
    if (!f->m_bConnectedState) return 112;
    if (QLON8051_STATUS status = f->CheckFileExists(sDownloadFile)) return status;
    if (!f->ConfirmHexFile(sDownloadFile)) {
        std::fputs("File entered is not a Hex file.\r\nDownload aborted.\n", stderr);
        f->m_fileRefusal.Note(145, "The file is no Intel hex file.");
        return 145;
    }
    const QLON8051_STATUS status = f->VerifyDownload(sDownloadFile, nBankSelect);
    return status == 51 ? 112 : status;
}

QLON8051_API QLON8051_STATUS GetPageCRC(BYTE dPage, BYTE* pCRC) {
    QLON_FRAME(f);
    if (!pCRC) return 48;
    if (!f->m_bConnectedState) return 112;
    return f->pCBoardProtocol->GetPageCRC(dPage, pCRC);
}

QLON8051_API QLON8051_STATUS C2MakeOTP(void) {
    QLON_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->pCBoardProtocol->C2MakeOTP();
}

// ---- debug-firmware download; devices without debug firmware ----

QLON8051_API QLON8051_STATUS DownloadDSR(const char* sAdapterSN, char* sDSRFile, WORD nHWID, BYTE bDSRID,
                                         int nPXprotocol) {
    QLON_FRAME(f);
    if (!sAdapterSN || !sDSRFile || (nPXprotocol != 0 && nPXprotocol != 1)) return 48;
    return f->DownloadDSR(sAdapterSN, sDSRFile, nHWID, bDSRID, nPXprotocol);
}

QLON8051_API QLON8051_STATUS NoDSR_SetSFRregister(BYTE bSFRAddress, BYTE bValue) {
    QLON_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    const QLON8051_STATUS status = f->NoDSR_SetSFRregister(bSFRAddress, bValue);
    f->pSFRIF->SFRWrittenDirectly(bSFRAddress);
    return status;
}

QLON8051_API QLON8051_STATUS NoDSR_GetSFRregister(BYTE bSFRAddress, BYTE* bValue) {
    QLON_FRAME(f);
    if (!bValue) return 48;
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->NoDSR_GetSFRregister(bSFRAddress, bValue);
}

QLON8051_API QLON8051_STATUS SendByteCommand(BYTE bCommand) {
    QLON_FRAME(f);
    if (QLON8051_STATUS closed = f->AdapterNotOpen()) return closed;
    return f->SendByteCommand(bCommand);
}

}  // extern "C"
