// The exported functions: thin wrappers that check their arguments and reach
// the one device object.
#include <cstring>
#include <string>

#include "Global.h"
#include "MainFrame.h"
#include "SFRIF.h"
#include "QLON8051.h"

namespace {

// Without a device object (its images could not be allocated at load) every
// export answers this status instead of touching it.
constexpr QLON8051_STATUS kNoDeviceObject = 33;

char errMsgBuffer[256];

}  // namespace

#define QLON_FRAME(frame)                                \
    CMainFrame* frame = g_pCMainFrame;                   \
    if (!frame) return kNoDeviceObject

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

QLON8051_API char* GetDLLVersion(void) {
    static char version[] = "4.10.01";
    return version;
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

}  // extern "C"
