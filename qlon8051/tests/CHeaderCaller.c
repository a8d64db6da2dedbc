/* A plain C caller of the library: compiles against the public header and
 * links the shared library. Every export is taken into a pointer of the type
 * a C caller expects (a C++ reference is a pointer here), so a signature that
 * C cannot see as declared fails the build (-Werror); the calls below need
 * no adapter. */
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "QLON8051.h"

/* The memory exports share one signature of buffer, address and length, which lets a single array
   and loop cover all ten of them. */
typedef QLON8051_STATUS (*MemoryFn)(BYTE*, DWORD, unsigned int);
/* C allows a function pointer to be converted to another function pointer type, but calling
   through the wrong type is undefined. Pointers of this type are therefore only compared with null
   and never called. */
typedef void (*AnyFn)(void);

/* Returns the code it was given, so main can report and leave in one statement. The code becomes
   the exit status and tells which check failed, so each check needs its own number. */
static int Fail(int code, const char* what) {
    fprintf(stderr, "C caller: %s\n", what);
    return code;
}

int main(void) {
    /* Adapter listing and selection. */
    int (*const usbDebugDevices)(DWORD*) = USBDebugDevices;
    QLON8051_STATUS (*const getUSBDeviceSN)(DWORD, const char**) = GetUSBDeviceSN;
    QLON8051_STATUS (*const getProductName)(DWORD, const char**) = GetProductName;
    QLON8051_STATUS (*const setUSBDevice)(const char*) = SetUSBDevice;
    QLON8051_STATUS (*const getUSBDevice)(const char**) = GetUSBDevice;
    BOOL (*const isUSBConnected)(const char*) = IsUSBConnected;
    QLON8051_STATUS (*const getUSBDLLVersion)(const char**) = GetUSBDLLVersion;
    /* Connection and options. */
    QLON8051_STATUS (*const connectUSB)(const char*, int, int, bool) = ConnectUSB;
    QLON8051_STATUS (*const setJTAGDeviceAndConnectUSB)(const char*, int, BYTE, BYTE, WORD, WORD) =
        SetJTAGDeviceAndConnectUSB;
    QLON8051_STATUS (*const disconnectUSB)(bool) = DisconnectUSB;
    BOOL (*const connected)(void) = Connected;
    QLON8051_STATUS (*const setC2ClockStrobe)(BYTE) = SetC2ClockStrobe;
    QLON8051_STATUS (*const setDSRPresent)(BYTE) = SetDSRPresent;
    QLON8051_STATUS (*const setDSRDerivativeValue)(BYTE) = SetDSRDerivativeValue;
    /* Identification. */
    QLON8051_STATUS (*const getHardwareID)(WORD*) = GetHardwareID;
    QLON8051_STATUS (*const getHardwareRev)(BYTE*) = GetHardwareRev;
    QLON8051_STATUS (*const getDerivativeID)(BYTE*) = GetDerivativeID;
    QLON8051_STATUS (*const getDerivativeRev)(BYTE*) = GetDerivativeRev;
    QLON8051_STATUS (*const getDeviceName)(const char**) = GetDeviceName;
    QLON8051_STATUS (*const iSupportBanking)(int*) = ISupportBanking;
    QLON8051_STATUS (*const getCurrentActiveBank)(BYTE*) = GetCurrentActiveBank;
    /* Run control. */
    QLON8051_STATUS (*const setTargetGo)(void) = SetTargetGo;
    QLON8051_STATUS (*const setTargetHalt)(void) = SetTargetHalt;
    QLON8051_STATUS (*const targetStep)(void) = TargetStep;
    int (*const targetReset)(void) = TargetReset;
    QLON8051_STATUS (*const getTargetStatus)(int*) = GetTargetStatus;
    QLON8051_STATUS (*const readPC)(DWORD*) = ReadPC;
    QLON8051_STATUS (*const writePC)(DWORD) = WritePC;
    /* Memory. */
    const MemoryFn memory[] = {GetRAMMemory,  SetRAMMemory,        GetXRAMMemory,       SetXRAMMemory,
                               GetCodeMemory, SetCodeMemory,       GetScratchPadMemory, SetScratchPadMemory,
                               GetSFRMemory,  SetSFRMemory};
    QLON8051_STATUS (*const getSFRByte)(DWORD, BYTE*) = GetSFRByte;
    QLON8051_STATUS (*const setSFRByte)(DWORD, BYTE) = SetSFRByte;
    QLON8051_STATUS (*const indGetSFRByte)(DWORD, BYTE*) = IndGetSFRByte;
    QLON8051_STATUS (*const indSetSFRByte)(DWORD, BYTE) = IndSetSFRByte;
    QLON8051_STATUS (*const noDSRGetSFRregister)(BYTE, BYTE*) = NoDSR_GetSFRregister;
    QLON8051_STATUS (*const noDSRSetSFRregister)(BYTE, BYTE) = NoDSR_SetSFRregister;
    /* Breakpoints. */
    QLON8051_STATUS (*const setClrBP)(int, DWORD) = SetClrBP;
    /* Flash, download and erase. */
    QLON8051_STATUS (*const download)(char*, QLON8051_PROGRESS_CALLBACK, void*, int, int, int, int, BOOL, BOOL) =
        Download;
    QLON8051_STATUS (*const verifyFlashDownload)(char*, int) = VerifyFlashDownload;
    QLON8051_STATUS (*const userSpaceErase)(void) = UserSpaceErase;
    QLON8051_STATUS (*const lockFlash)(void) = LockFlash;
    QLON8051_STATUS (*const flashLocked)(bool*) = FlashLocked;
    QLON8051_STATUS (*const getPageCRC)(BYTE, BYTE*) = GetPageCRC;
    QLON8051_STATUS (*const c2MakeOTP)(void) = C2MakeOTP;
    QLON8051_STATUS (*const downloadDSR)(const char*, char*, WORD, BYTE, int) = DownloadDSR;
    /* Streaming and raw adapter access. */
    QLON8051_STATUS (*const startStreaming)(unsigned int) = StartStreaming;
    QLON8051_STATUS (*const readStream)(unsigned int, BYTE*) = ReadStream;
    QLON8051_STATUS (*const stopStreaming)(void) = StopStreaming;
    QLON8051_STATUS (*const sendByteCommand)(BYTE) = SendByteCommand;
    /* Versions and texts. */
    char* (*const getDLLVersion)(void) = GetDLLVersion;
    QLON8051_STATUS (*const getQLON8051Version)(BYTE*, BYTE*, BOOL*) = GetQLON8051Version;
    int (*const getUSBFirmwareVersion)(void) = GetUSBFirmwareVersion;
    char* (*const getErrorMsg)(QLON8051_STATUS) = GetErrorMsg;
    void (*const setAppName)(char*) = SetAppName;

    const AnyFn all[] = {
        (AnyFn)usbDebugDevices, (AnyFn)getUSBDeviceSN, (AnyFn)getProductName,
        (AnyFn)setUSBDevice, (AnyFn)getUSBDevice, (AnyFn)isUSBConnected,
        (AnyFn)getUSBDLLVersion, (AnyFn)connectUSB, (AnyFn)setJTAGDeviceAndConnectUSB,
        (AnyFn)disconnectUSB, (AnyFn)connected, (AnyFn)setC2ClockStrobe,
        (AnyFn)setDSRPresent, (AnyFn)setDSRDerivativeValue, (AnyFn)getHardwareID,
        (AnyFn)getHardwareRev, (AnyFn)getDerivativeID, (AnyFn)getDerivativeRev,
        (AnyFn)getDeviceName, (AnyFn)iSupportBanking, (AnyFn)getCurrentActiveBank, (AnyFn)setTargetGo,
        (AnyFn)setTargetHalt, (AnyFn)targetStep, (AnyFn)targetReset,
        (AnyFn)getTargetStatus, (AnyFn)readPC, (AnyFn)writePC,
        (AnyFn)getSFRByte, (AnyFn)setSFRByte, (AnyFn)indGetSFRByte,
        (AnyFn)indSetSFRByte, (AnyFn)noDSRGetSFRregister, (AnyFn)noDSRSetSFRregister,
        (AnyFn)setClrBP, (AnyFn)download, (AnyFn)verifyFlashDownload, (AnyFn)userSpaceErase, (AnyFn)lockFlash, (AnyFn)flashLocked,
        (AnyFn)getPageCRC, (AnyFn)c2MakeOTP, (AnyFn)downloadDSR, (AnyFn)startStreaming,
        (AnyFn)readStream, (AnyFn)stopStreaming, (AnyFn)sendByteCommand,
        (AnyFn)getDLLVersion, (AnyFn)getQLON8051Version, (AnyFn)getUSBFirmwareVersion, (AnyFn)getErrorMsg,
        (AnyFn)setAppName,
    };
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i)
        if (!all[i]) return Fail(1, "an export resolved to null");
    for (size_t i = 0; i < sizeof memory / sizeof memory[0]; ++i)
        if (memory[i](NULL, 0x80, 1) != 48) return Fail(2, "a memory export took a null buffer");

    const char* selected = NULL;
    BYTE byte = 0;
    int state = 0;
    bool locked = false;
    BOOL release = 1;
    char name[] = "c-caller";
    if (strcmp(getDLLVersion(), "4.10.01") != 0) return Fail(3, "GetDLLVersion");
    if (strcmp(getErrorMsg(112), "Not connected to target.") != 0) return Fail(4, "GetErrorMsg");
    if (getUSBDevice(&selected) != 0 || selected == NULL || selected[0] != '\0') return Fail(5, "GetUSBDevice");
    if (usbDebugDevices(NULL) != 32) return Fail(6, "USBDebugDevices(NULL)");
    if (getUSBFirmwareVersion() != 40) return Fail(7, "GetUSBFirmwareVersion");
    if (connected() != 0 || isUSBConnected("") != 0) return Fail(8, "Connected");
    if (setC2ClockStrobe(0) != 48 || setC2ClockStrobe(39) != 0) return Fail(9, "SetC2ClockStrobe");
    if (setTargetHalt() != 0 || getTargetStatus(&state) != 112) return Fail(10, "run control while not connected");
    if (flashLocked(&locked) == 0) return Fail(11, "FlashLocked while not connected");
    if (noDSRGetSFRregister(0x80, NULL) != 48) return Fail(12, "NoDSR_GetSFRregister(NULL)");
    if (downloadDSR(NULL, NULL, 12, 0, 1) != 48) return Fail(13, "DownloadDSR(NULL)");
    if (download(NULL, NULL, NULL, 0, 0, -1, 0, 0, 0) != 48 || verifyFlashDownload(NULL, -1) != 48)
        return Fail(20, "Download and VerifyFlashDownload with no file");
    if (getHardwareRev(&byte) != 112) return Fail(14, "GetHardwareRev while not connected");
    /* References are pointers to C, and a null one is refused. */
    if (flashLocked(NULL) != 48 || getCurrentActiveBank(NULL) != 48) return Fail(15, "null reference arguments");
    byte = 7;
    if (getCurrentActiveBank(&byte) != 0 || byte != 7) return Fail(16, "GetCurrentActiveBank on no banked part");
    if (getQLON8051Version(&byte, NULL, &release) != 40) return Fail(17, "GetQLON8051Version(NULL)");
    if (getQLON8051Version(&byte, &byte, &release) != 0 || byte != 1 || release != 0)
        return Fail(18, "GetQLON8051Version");
    if (strcmp(getErrorMsg(40), "No place was given for the version.") != 0) return Fail(19, "GetErrorMsg(40)");
    setAppName(name);
    puts("C caller ok");
    return 0;
}
