// The library's one device object: every export acts on it. Each concern adds
// its members and operations here, grouped by concern; the operations live in
// the source file of that concern.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdapterFirmware.h"
#include "AdapterIF.h"
#include "Clock.h"
#include "CriticalSectionLock.h"
#include "CXmlServices.h"
#include "FileRefusal.h"
#include "QLON8051.h"
#include "qlonhid/HidDevice.h"

class CBoardIF;
class CBoardProtocol;
class CSFRIF;
class CBPIF;
struct MCUstruct;

class CMainFrame {
public:
    // What a test may replace: the HID library, the clock, and an image
    // allocation that fails (index into the five images, -1 = none).
    struct Options {
        qlonhid::HidLibrary* hid = nullptr;  // null: the process-wide library
        qlon::Clock* clock = nullptr;        // null: the system clock
        int failImageAllocation = -1;
    };

    CMainFrame();
    explicit CMainFrame(const Options& options);
    virtual ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // False when an image could not be allocated: the object must not be used.
    bool IsUsable() const { return m_bUsable; }

    // ---- lifetime, statuses, progress ----
    void GetErrorMsg(int errorCode, std::string& text) const;
    // The text of a status; status 9 uses the system error captured with it.
    // Status 36 names the device node that could not be opened; 35 the
    // system's reason when the open failed with one (openSystemError). A
    // status by which the last call refused an object file goes on with the
    // reason.
    static std::string StatusText(int errorCode, int systemError, const std::string& deviceNode = "",
                                  int openSystemError = 0);
    QLON8051_STATUS SetProgress(int percent, QLON8051_PROGRESS_CALLBACK callback, void* userData);
    QLON8051_STATUS GetProgress(int* percent);
    // Waits `ms`; on a simulated adapter the wait is virtual.
    void Delay_mS(unsigned ms);
    uint64_t GetTickCount() { return m_pClock->NowMs(); }
    // For the exports that reach the adapter without a connection check of
    // their own: before the adapter is open nothing can be done, and "not
    // connected" says why (the closed port's transfer would not). 0 when open.
    QLON8051_STATUS AdapterNotOpen() const { return m_AdapterIF.IsOpen() ? 0 : 112; }
    static void SetAppName(const char* name);

    // ---- adapter list and HID report transport ----
    QLON8051_STATUS QLONHID_EnumerateUsbDevices(DWORD* count);
    QLON8051_STATUS QLONHID_SetUSBDevice(const char* serial);
    QLON8051_STATUS QLONHID_GetDeviceSerialNbr(DWORD index, const char** text);
    QLON8051_STATUS QLONHID_GetDeviceProductName(DWORD index, const char** text);
    QLON8051_STATUS QLONHID_GetSelectedDeviceSerialNbr(const char** text);
    QLON8051_STATUS QLONHID_OpenPX3();
    // The status of a failed adapter open: its cause (36 permission, 37 held
    // by another program, 38 gone, 39 another device at its node), else 35.
    QLON8051_STATUS OpenFailureStatus() const;
    QLON8051_STATUS QLONHID_PX3Write(const BYTE* bytes, DWORD n);
    QLON8051_STATUS QLONHID_PX3Read(BYTE* buffer, DWORD n, DWORD* bytesRead, bool withReportId);
    QLON8051_STATUS QLONHID_SetFeatureReport(const BYTE* buffer, DWORD length);
    QLON8051_STATUS QLONHID_RXFeatureReport(BYTE reportId, BYTE* buffer, DWORD length);
    QLON8051_STATUS QLONHID_FirmwareReset();
    QLON8051_STATUS QLONHID_BusReset();
    QLON8051_STATUS QLONHID_SetPX3ReadTimeout(DWORD ms);
    void SetWrenReadTimeout(DWORD ms) { QLONHID_SetPX3ReadTimeout(ms); }
    void SetUSBPowerVariable(int nPowerTarget) { m_iUSBPower = nPowerTarget ? 0 : 8; }
    BOOL GetIsPinbarTypeAdapter(WORD productId);
    QLON8051_STATUS QLONHID_GetHIDDLLVersion(const char** text);

    // ---- adapter commands and target identification ----
    QLON8051_STATUS GetOTPStatus(BYTE* status);
    QLON8051_STATUS SendUSBPowerCommand(int setting);
    QLON8051_STATUS SendC2ClockStrobeCommand(BYTE value);
    QLON8051_STATUS SendC2StreamCommand(WORD value);
    // protocol: 1 C2, 0 JTAG.
    QLON8051_STATUS GetTargetInfo(WORD* hardwareId, BYTE* hardwareRevision, BYTE* dsrRevision, BYTE* derivativeId,
                                  BYTE* adapterVersion, int protocol);

    // ---- adapter bootloader and firmware update ----
    static WORD CalculateCS(const BYTE* page);
    static void EncryptPageData(BYTE* page);
    static int GetUSBFirmwareVersion() { return 40; }
    QLON8051_STATUS DownLoadPXfirmware();
    QLON8051_STATUS GoPX2();
    QLON8051_STATUS UpdateWrenbootLoadfirmware();
    // Reads an image from the firmware folder once and checks it (35 when absent or damaged).
    QLON8051_STATUS LoadFirmwareImage(FirmwareImage image);
    std::vector<FWStruct>& FirmwareImageData(FirmwareImage image);
    AdapterKind GetAdapterKind() const;
    BYTE ExpectedAdapterFirmware() const;
    std::vector<FWStruct> m_PX3fw, m_PX3_V2_fw, m_Pinbarfw, Wren_BL_Updatefw, Pinbar_BL_Updatefw;
    // The power setting read at the start of a firmware download that has not
    // programmed every page yet, by adapter serial number: once its pages
    // are being programmed the adapter no longer holds it.
    std::map<std::string, BYTE> m_powerSettingOfUnfinishedUpdate;

    // ---- connection, reset, run control, streaming ----
    QLON8051_STATUS Connect(bool resetAndHalt);
    QLON8051_STATUS Disconnect(bool reset);
    BOOL OpenAdapter();
    QLON8051_STATUS ConnectToPX();
    QLON8051_STATUS ExecuteAdapterFirmware(bool resetTarget);
    QLON8051_STATUS ExecuteResetSequence(bool adapterReset, bool halt, bool resetTarget);
    BOOL ResetThePX();
    QLON8051_STATUS InitTargetSFRs(bool halted);
    QLON8051_STATUS HaltTargetProcessor();
    QLON8051_STATUS C2_HaltTargetProcessor();
    QLON8051_STATUS JTAG_HaltTargetProcessor();
    QLON8051_STATUS Step();
    QLON8051_STATUS C2Step();
    QLON8051_STATUS JTAGStep();
    QLON8051_STATUS StartCodeExecution();
    QLON8051_STATUS UpdateHWPriorToRun();
    QLON8051_STATUS GetTargetState(int* state);
    QLON8051_STATUS GetDSRflag(BYTE* value);
    QLON8051_STATUS SetDSRflag(BYTE value);
    QLON8051_STATUS SetDSR(BYTE value) { m_bDSR = value; return 0; }
    QLON8051_STATUS SetDSRDerivative(BYTE value) { m_bDSRDerivative = value; return 0; }
    QLON8051_STATUS StartStreaming(unsigned scanRate);
    QLON8051_STATUS StopStreaming();
    QLON8051_STATUS ReadStream(unsigned n, BYTE* buffer);

    // ---- flash reads into the images, lock bytes, scratch select ----
    // errorCode: where the chip's read answers one (3 = a locked block was met).
    QLON8051_STATUS ReadFlash(DWORD count, DWORD start, BYTE* buffer, int bScratch, int bUpdateImage,
                              BYTE* errorCode = nullptr);
    // Also notes the value read as the chip's lock byte (FlashKnownLocked).
    QLON8051_STATUS ReadLockByte(DWORD address, BYTE* value, int bUpdateImage);
    QLON8051_STATUS ConfigurePSCTL(BOOL selectScratch);
    QLON8051_STATUS RestorePSCTL();
    BYTE m_bPSCTL = 0;  // PSCTL as ConfigurePSCTL read it

    // ---- SFR cache; flash access preparation ----
    // The bracket around every flash operation (CFlashAccessGuard makes it a scope).
    QLON8051_STATUS PreFlashAccess(int bProgramming);
    QLON8051_STATUS PostFlashAccess();
    QLON8051_STATUS SaveCacheWriteSlot();
    QLON8051_STATUS RestoreCacheWriteSlot();
    QLON8051_STATUS SetOTPModeWrite();
    QLON8051_STATUS ClearOTPModeWrite();
    // n extended-SFR bytes with the SFR page set to `page` for the read (256: no switch).
    QLON8051_STATUS GetXSFRBlock(unsigned n, BYTE* buffer, int address, int page);
    static BOOL Gen1PowerArchitecture(const MCUstruct* mcu);
    QLON8051_STATUS SetFlashScale();
    QLON8051_STATUS C2ConfigureFLSCL(int bProgramming);
    QLON8051_STATUS C2RestoreFLSCL();
    QLON8051_STATUS EnableVDDMON(int bProgramming);
    QLON8051_STATUS RestoreVDDMON();
    QLON8051_STATUS SaveFlashScale();
    QLON8051_STATUS RestoreFlashScale();
    QLON8051_STATUS SetCacheLock();
    QLON8051_STATUS RestoreCacheLock();
    QLON8051_STATUS SwitchClockInternal();
    QLON8051_STATUS RestoreClock();
    QLON8051_STATUS ReadCacheDataWord(DWORD* value);

    CSFRIF* pSFRIF = nullptr;
    BYTE m_OriginalDUTState = 0;
    BYTE m_bFLSCL = 0, m_bIOSC = 0, m_bCLKSEL = 0, m_bCCH0LC = 0;
    BYTE m_bSaveFLSCL = 0, m_bSaveVDM0CN = 0, m_bSaveRSTSRC = 0, m_bSaveREG0CN = 0;
    int bRestoreFLSCL = 0, bRestoreVDM0CN = 0, bRestoreRSTSRC = 0, bRestoreREG0CN = 0;
    BYTE m_bSaveCCH0CN = 0;
    BYTE m_saveWriteCache[4] = {};
    BYTE m_bFlashPrepared = 0;  // JTAG registers the last PreFlashAccess saved: its post restores only those

private:
    WORD FlashHardwareId() const;
    QLON8051_STATUS SuspendCore();
    QLON8051_STATUS ResumeCore();
    bool HasWriteCacheSlot() const;
    int CacheDebugPage();
    QLON8051_STATUS CacheControl18(bool save);
    QLON8051_STATUS ReadCacheBytes(BYTE* bytes);

public:
    // ---- object files: the checks before a download ----
    // 0 for a plain file that opens for reading; else 145 (missing or
    // unreadable) or 147 (not a plain file), with its diagnostic printed.
    QLON8051_STATUS CheckFileExists(const char* path);
    BOOL ConfirmHexFile(const char* path);
    // Why the last download or verification refused its file; the status
    // text of the refusal goes on with it.
    CFileRefusal m_fileRefusal;

    // ---- object files: download and verification ----
    // Reads and checks the whole file, stores it and programs what changed.
    QLON8051_STATUS DownloadFile(const char* path, QLON8051_PROGRESS_CALLBACK progress, void* userData,
                                 int bAccessScratchPad, int bank, int bPersistFlash, BOOL bFlashErased);
    // A hex file against flash: 0, 102 on a difference, or the load's failure.
    QLON8051_STATUS VerifyDownload(const char* path, int bank);
    // Verifies the blocks a verify marked, the partial block included.
    QLON8051_STATUS VerifyStoredFile();
    // The flow of the Download export: checks, file, erase, reset, download, reset, lock.
    QLON8051_STATUS Download(const char* file, QLON8051_PROGRESS_CALLBACK progress, void* userData, int nDeviceErase,
                             int nDownloadScratchPadSFLE, int nBankSelect, int nLockFlash, BOOL bPersistFlash);

    // ---- debug-firmware (DSR) download on an adapter-only connection ----
    // The whole flow of the export: ids, file, adapter, connect, download, disconnect.
    QLON8051_STATUS DownloadDSR(const char* sAdapterSN, const char* sDSRFile, WORD nHWID, BYTE bDSRID,
                                int nPXprotocol);
    // Erase and program; the file is checked whole before the chip is erased.
    QLON8051_STATUS DownloadDSR(WORD nHWID, BYTE bDSRID, const char* sDSRFile);
    // 102 after a read-back difference, 146 for a damaged file, else the first transfer failure.
    QLON8051_STATUS C2Download(const char* sDSRFile);
    // 100 when the erase does not finish or does not report done.
    QLON8051_STATUS C2FullSpaceErase();
    QLON8051_STATUS SetMCU(int nHWID, int nDEVID);
    static BOOL C2_Derivative(int nHWID);
    static BOOL DeviceErasePage(BYTE deviceId);
    static BYTE GetPageSFR(BYTE deviceId);
    static int GetCodeType(BYTE deviceId);
    QLON8051_STATUS NoDSR_SetSFRregister(BYTE bSFRAddress, BYTE bValue);
    QLON8051_STATUS NoDSR_GetSFRregister(BYTE bSFRAddress, BYTE* bValue);
    QLON8051_STATUS SendByteCommand(BYTE bCommand);

    // ---- members by value ----
    std::string m_sDeviceString;
    std::string QLONHIDversionStr;
    std::string m_sDownloadFileName;
    CAdapterIF m_AdapterIF;
    CCriticalSectionLock m_csProgress;

    // ---- scalar state ----
    int m_nPXprotocol = 1;  // 1 C2, 0 JTAG
    BYTE m_DUTState = 255;  // 0 running, 1 halted, 255 unknown
    BOOL m_bFlashPersist = 1;
    int m_nMassEraseScale = 6;
    BYTE m_bDSR = 1;
    BYTE m_bDSRDerivative = 0;
    BYTE m_C2ClockStrobeValue = 1;
    WORD m_usPartNumber = 255;  // hardware id; 255 = none identified
    BYTE m_bVersion = 0;
    BYTE m_bPXversion = 0;
    int m_iUSBPower = 0;
    BOOL m_bPinbarDevice = 0;
    BOOL m_bConnectedState = 0;
    BOOL m_bStreamingData = 0;
    BOOL m_bAccessingHW = 0;
    BOOL m_bAccessingFlash = 0;
    bool m_bCodeisDownloaded = false;
    BOOL m_bSmartDownload = 0;
    int m_percent = 0;
    BYTE m_ExtrnAddrHigh = 0;
    BYTE m_TRACCNsaveVal = 0;
    char m_SetDeviceStr[260] = {};
    BYTE m_FlashBlockModified[257] = {};
    struct {
        BYTE devicesBefore = 0;
        BYTE devicesAfter = 0;
        WORD irBitsBefore = 0;
        WORD irBitsAfter = 0;
    } m_MultiDeviceJTAG;
    WORD m_wSelectedProductId = 0;
    DWORD m_dwReadTimeout = 0;  // current get-report timeout, ms

    // ---- owned objects ----
    CBoardIF* pCBoardIF = nullptr;
    CBoardProtocol* pCBoardProtocol = nullptr;
    CBPIF* pBPIF = nullptr;  // the breakpoint list

    // ---- memory images ----
    BYTE* pCodeSpaceBuffer = nullptr;     // 0x20000, 0xFF
    BYTE* pRamSpaceBuffer = nullptr;      // 512, 0xFF
    BYTE* pXRamSpaceBuffer = nullptr;     // 0x10000, 0xFF
    BYTE* pPrivateRamBuffer = nullptr;    // 65, first 64 zero
    BYTE* pScratchSpaceBuffer = nullptr;  // 1024, 0x00

    // ---- memory spaces: internal RAM and the debug firmware's save area ----
    // Refuse with 113 unless the core is halted.
    QLON8051_STATUS ReadRAM(unsigned n, int start, BYTE* buffer);
    QLON8051_STATUS WriteRAM(unsigned n, int start, const BYTE* data);
    void SetRamSpaceVal(DWORD address, BYTE value);
    QLON8051_STATUS GetSavedRamPair(int address, BYTE pair[2]);
    QLON8051_STATUS SetSavedRamByte(int address, BYTE value);
    QLON8051_STATUS GetSavedRamByte(BYTE* value, int address);

    // ---- memory spaces: dispatchers, private RAM, XRAM, scratch pad ----
    // Spaces 0 internal RAM, 1 code, 2 XRAM, 3 private RAM, 4 scratch pad,
    // 5 SFRs; 48 for a range outside the space, 112 when not connected.
    QLON8051_STATUS GetEmulatorMemory(BYTE* buffer, DWORD address, unsigned length, int space);
    // start to end inclusive, in pieces of at most 255 bytes.
    QLON8051_STATUS ReadMemandWriteFile(DWORD start, DWORD end, int space, BYTE* buffer);
    // Spaces 0 to 3.
    QLON8051_STATUS FillMemorySpace(BYTE space, DWORD start, DWORD end, const BYTE* data);
    bool SpaceRangeValid(int space, DWORD start, DWORD length) const;
    QLON8051_STATUS ReadRamSpace(BYTE* buffer, DWORD address, unsigned length);
    QLON8051_STATUS ReadCodeSpace(BYTE* buffer, DWORD address, unsigned length);
    QLON8051_STATUS WriteCodeSpace(DWORD start, DWORD count, const BYTE* data);
    QLON8051_STATUS ReadPrivateRAM(unsigned n, int start, BYTE* buffer);
    QLON8051_STATUS WritePrivateRAM(unsigned n, int start, const BYTE* data);
    void SetPrivateRamSpaceVal(DWORD address, BYTE value);
    void SetPrivateRamSpaceBit(DWORD address, int bit);
    void ClearPrivateRamSpaceBit(DWORD address, int bit);
    QLON8051_STATUS ReadXRAM(unsigned n, DWORD start, BYTE* buffer);
    QLON8051_STATUS WriteXRAM(unsigned n, DWORD start, const BYTE* data);
    QLON8051_STATUS SFR_ReadXRAM(unsigned n, DWORD start, BYTE* buffer);
    QLON8051_STATUS SFR_WriteXRAM(unsigned n, DWORD start, const BYTE* data);
    QLON8051_STATUS C2EMIF_ReadXRAM(unsigned n, DWORD start, BYTE* buffer);
    QLON8051_STATUS C2EMIF_WriteXRAM(unsigned n, DWORD start, const BYTE* data);
    QLON8051_STATUS C2EXTBLKCMD_ReadXRAM(unsigned n, DWORD start, BYTE* buffer);
    QLON8051_STATUS C2EXTBLKCMD_WriteXRAM(unsigned n, DWORD start, const BYTE* data);
    QLON8051_STATUS DSR_ReadXRAM(unsigned n, DWORD start, BYTE* buffer);
    QLON8051_STATUS DSR_WriteXRAM(unsigned n, DWORD start, const BYTE* data);
    QLON8051_STATUS ReadScratchFlash(unsigned n, DWORD start, BYTE* buffer);
    void WriteScratchImage(unsigned n, DWORD start, const BYTE* data);
    void SetScratchSpaceVal(DWORD address, BYTE value);
    void UpdateScratchImage(unsigned n, DWORD start, const BYTE* data);
    // The bytes are written into the whole scratch area, the rest kept as the device has it.
    QLON8051_STATUS WriteScratchMem(unsigned n, DWORD start, const BYTE* data);
    // The whole scratch area as the next write starts from: what a failed
    // write meant it to hold, else what the device holds.
    QLON8051_STATUS ScratchContent(std::vector<BYTE>& content);
    // The content of a scratch write that erased the area and did not finish
    // (empty when none): the chip may hold only part of it.
    std::vector<BYTE> m_scratchWaiting;
    // *why (when given): the status that stopped the erase or the programming.
    BOOL WriteScratchBlock(DWORD size, DWORD start, BYTE erased, BOOL verify, QLON8051_STATUS* why = nullptr);

    // ---- device record ----
    MCUstruct* m_pMCU = nullptr;
    BOOL m_bOTPDevice = 0;  // one-time-programmable part: code is written with the OTP command

    // ---- device description: record, identity check, code map, save addresses, C2 registers, part names ----
    MCUstruct* NewMCUStruct();
    MCUstruct* ExportMCUStruct();
    // The adapter firmware version is accepted and not used.
    QLON8051_STATUS SetTargetDependencies(BYTE dsrRevision, BYTE derivativeId, WORD hardwareId, BYTE partRevision,
                                          BYTE pxVersion, MCUstruct* mcu);
    BOOL ValidID(WORD hardwareId, BYTE dsrRevision, BYTE derivativeId);
    QLON8051_STATUS SetCodeMemoryData(WORD hardwareId, BYTE derivativeId, MCUstruct* mcu);
    QLON8051_STATUS SetCodeMemoryConfig(MCUstruct* mcu, BYTE derivativeId);
    void SetIsOTP(BOOL otp) { m_bOTPDevice = otp; }
    void SetIsFFD(BOOL ffd) { m_bFFDDevice = ffd; }
    QLON8051_STATUS SetOTPDevice(WORD hardwareId);
    QLON8051_STATUS SetPrivateRamAddr(WORD hardwareId, BYTE dsrRevision, BYTE derivativeId);
    QLON8051_STATUS SetRamSize(WORD hardwareId, BYTE derivativeId, MCUstruct* mcu);
    QLON8051_STATUS SetC2SFRLocations(WORD hardwareId);
    QLON8051_STATUS SetBPInfo(WORD hardwareId, BYTE derivativeId, MCUstruct* mcu);
    QLON8051_STATUS SetDeviceString(WORD hardwareId, BYTE derivativeId);
    QLON8051_STATUS GetDeviceNameString(const char** name);
    QLON8051_STATUS SetDeviceNameString(MCUstruct* mcu);

    CXmlServices m_cXmlServices;
    BOOL m_bFFDDevice = 0;  // part with protected firmware at the bottom of flash
    BYTE m_bDSRrevisionID = 0;  // debug-firmware revision and derivative identified at the last connect
    BYTE m_bDSRderivID = 0;
    // Save addresses: where the debug firmware keeps the user's registers while
    // halted. Outside 0x20..0x3F (IsSaveAreaAddr) the register is not saved.
    BYTE m_PCSaveAddr = 0, m_ACCSaveAddr = 0, m_PSWSaveAddr = 0, m_R0SaveAddr = 0, m_R1SaveAddr = 0,
         m_R2SaveAddr = 0, m_DPSaveAddr = 0, m_DSRCntl = 0;
    BYTE m_SFRPageSaveAddr = 0, m_PSCtlSaveAddr = 0, m_PSCtlSaveMask = 0, m_FLKeySaveAddr = 0, m_FLSCLSaveAddr = 0,
         m_CLKSELSaveAddr = 0, m_CLKSELSaveMask = 0, m_CLKMODESaveAddr = 0, m_PSPAGESaveAddr = 0,
         m_PCON1SaveAddr = 0, m_CAN0CNSaveAddr = 0, m_CCH0LCSaveAddr = 0;
    // C2 debug-register SFRs: breakpoint low bytes (kept here until the
    // breakpoint list owns them) and the XRAM address and data registers.
    BYTE m_C2_BP0 = 0, m_C2_BP1 = 0, m_C2_BP2 = 0, m_C2_BP3 = 0;
    BYTE m_SFR_xadrh = 0, m_SFR_xadrl = 0, m_SFR_xdata = 0;

    // ---- flash geometry, erase, programming and verification ----
    // A program block is the device's erase page; id 50 adds small top blocks.
    void GetFlashProgramBlockCount(DWORD* count, DWORD* excess) const;
    DWORD GetFlashProgramBlockAddress(DWORD block) const;
    DWORD GetFlashProgramBlockSize(DWORD block) const;
    DWORD GetFlashAddressPage(DWORD address) const;
    DWORD GetFlashReservePage() const;
    BYTE GetPageEraseNumber(DWORD address) const;
    DWORD GetFlashLockedToAddress(DWORD n) const;
    // 66 when the described geometry cannot be mapped onto the image and block map.
    QLON8051_STATUS CheckFlashGeometry() const;
    DWORD GetCRCBlockSize() const;
    QLON8051_STATUS FlashPageErase(DWORD address);
    QLON8051_STATUS C2FlashPageErase(DWORD address);
    QLON8051_STATUS JTAGFlashPageErase(DWORD address);
    BOOL WriteFlashBlock(DWORD size, DWORD start, BYTE erased, BOOL verify);
    // `image` is indexed by flash address, like pCodeSpaceBuffer.
    // `why`, when given, receives the status of the step that failed.
    BOOL DownloadFlashBlock(DWORD start, DWORD size, const BYTE* image, BOOL verify, QLON8051_STATUS* why = nullptr);
    BOOL C2CRCVerifyFlashBlock(DWORD count, DWORD start, const BYTE* data, QLON8051_STATUS* status = nullptr);
    BOOL CRCVerifyFlashBlock(DWORD count, DWORD start, const BYTE* data, int bProgramming,
                             QLON8051_STATUS* status = nullptr);
    BOOL VerifyFlashBlock(DWORD count, DWORD start, const BYTE* data);
    static WORD CheckSumPage(const BYTE* data, DWORD size);
    static DWORD CheckSumPage32Bit(const BYTE* data, DWORD size);
    QLON8051_STATUS C2HardwareCRCFlashBlock(BYTE page, WORD expected);
    QLON8051_STATUS C2HardwareOTPCRCFlashBlock(DWORD address, WORD expected);
    QLON8051_STATUS EraseUserCode(int bDSR);
    QLON8051_STATUS C2_UserSpaceErase();
    QLON8051_STATUS JTAG_UserSpaceErase(int bDSR);

    // ---- code image, modified blocks, lock bytes ----
    QLON8051_STATUS SetCodeSpaceVal(DWORD address, BYTE value, int bWrite, std::string& message, int bUpload);
    BOOL SetCodeSpaceValRestricted(DWORD address, BYTE value, int bWrite, std::string& message, int bUpload);
    // SetCodeSpaceValRestricted with the reason of a refusal: 103 for an
    // address the write may not touch, else the failing upload's status.
    QLON8051_STATUS StoreCodeByte(DWORD address, BYTE value, int bWrite, std::string& message, int bUpload);
    // Whether a download programs the byte at `address`: it lies in a program
    // block that is not the reserved one (lock bytes are programmed apart).
    bool CodeAddressProgrammed(DWORD address) const;
    bool IsLockByteAddress(DWORD address) const;
    // Whether a download gets the byte at `address` onto the chip: a program
    // block holds it or it is a lock byte. A byte no download programs must be
    // refused, not kept in the image as if it had reached the chip.
    bool DownloadProgramsByte(DWORD address) const;
    // The image with its block map, kept so a refused store can be undone
    // without forgetting blocks that still wait to be programmed.
    struct FlashImageState {
        std::vector<BYTE> image;
        std::vector<BYTE> modified, blanked;
        std::vector<bool> stored;
    };
    FlashImageState SaveFlashImageState() const;
    void RestoreFlashImageState(const FlashImageState& state);
    // The chip the images' waiting bytes were stored for: the adapter's serial
    // number, the part behind it and, over JTAG, its place in the chain.
    struct ImageOwner {
        std::string adapter;
        WORD hardwareId = 0;
        BYTE derivativeId = 0;
        BYTE devicesBefore = 0;
        BYTE devicesAfter = 0;
        auto operator<=>(const ImageOwner&) const = default;
    };
    // Called once a connect has identified the chip: blocks waiting to be
    // programmed (and scratch content a failed write left waiting) belong to
    // the chip they were stored for. Another chip's are put aside, to be
    // taken up again when that chip is connected once more; this chip's come
    // back, or none.
    void ClaimImagesFor(const ImageOwner& owner);
    // The serial number of the adapter the port has open ("" when none).
    std::string OpenAdapterSerial();
    BOOL UpdateCodeImage(DWORD count, DWORD start, const BYTE* buffer, int bWrite);
    QLON8051_STATUS SetModifiedBlocks(DWORD count, DWORD start, int bSet, int bUpload);
    QLON8051_STATUS UploadFlashPage(DWORD block);
    // Reads a block from the target into `bytes` (its size), in a read bracket.
    QLON8051_STATUS ReadFlashPage(DWORD block, std::vector<BYTE>& bytes);
    void ClearFlashPageImage(DWORD block);
    void ClearFlashBlockMap();
    void EraseCodeSpaceImage();
    static DWORD GetFlashStart(DWORD address, DWORD pageSize) { return pageSize ? address - address % pageSize : address; }
    QLON8051_STATUS FlashLocked(int* locked);
    // Whether these lock-byte values lock the device's flash.
    BOOL LockBytesLockFlash(BYTE writeLock, BYTE readLock) const;
    // Whether the lock bytes as last read or written here lock the flash
    // (false while neither is known): a flash failure is blamed on a lock
    // only then.
    bool FlashKnownLocked() const;
    void NoteLockBytes(int writeLock, int readLock);
    // Whether the read-lock byte covers any of the bytes (JTAG reads of them answer zeros).
    QLON8051_STATUS JtagRangeReadLocked(DWORD start, DWORD count, bool* locked);
    QLON8051_STATUS LockCodeSpace(BYTE readLockValue, BYTE writeLockValue);
    BOOL PageWriteLocked(BYTE lock, DWORD address, BYTE value) const;
    BOOL PageLocked(BYTE lock, DWORD address) const;
    BOOL PageLockedComplement(BYTE lock, DWORD address, BYTE value) const;
    BOOL DLModifiedFlashPages(QLON8051_PROGRESS_CALLBACK progress, void* userData, BOOL bFlashErased,
                              QLON8051_STATUS* status);
    BOOL VerifyBlock(DWORD start, DWORD size, const BYTE* image, QLON8051_STATUS* status = nullptr);
    QLON8051_STATUS VerifyFlashPages();
    BOOL DownloadFlashBuffer(DWORD address, DWORD n, const BYTE* data, QLON8051_STATUS* why = nullptr);

    BOOL m_bLockByteModified = 0;  // the last byte stored was a lock byte of an OTP part
    BOOL m_bFlashUploaded = 0;     // a block has been read from the target
    WORD m_16BitCheckSumValue = 0;

private:
    // Programs `size` bytes of `data` (the block's own bytes) at `start`.
    BOOL ProgramFlashBlock(DWORD start, DWORD size, const BYTE* data, BOOL verify, QLON8051_STATUS* why = nullptr);
    bool IsReservedAddress(DWORD address) const;
    bool IsBankedCode() const;
    // A block first touched without upload was filled with 0xFF; when a later
    // store of the same edit asks for an upload, the bytes not stored since
    // come from the target after all.
    std::vector<bool> m_bImageByteStored = std::vector<bool>(0x20000, false);
    BYTE m_FlashBlockBlanked[257] = {};
    // What other chips' images still wait for, by chip.
    struct PendingImages {
        FlashImageState code;
        std::vector<BYTE> scratch;
    };
    ImageOwner m_imageOwner;
    std::map<ImageOwner, PendingImages> m_pendingImages;

private:
    // Connection: a failed connect step leaves the library disconnected, port closed.
    QLON8051_STATUS AbandonConnect(QLON8051_STATUS status);
    void ClosePortDisconnected();
    QLON8051_STATUS WaitForOutReady(bool failedPollCounts);
    void PrintStatus(const char* format, QLON8051_STATUS status) const;
    // One input report; *payload = its data bytes by its length byte.
    QLON8051_STATUS ReadStreamReport(std::vector<BYTE>& report, DWORD* payload);
    std::vector<BYTE> m_streamPending;  // stream bytes read but not yet handed out
    QLON8051_STATUS WritePSCTL(BYTE value);

    bool AllocateImages(int failAt);
    // Reads and drops input reports that a timed-out read left queued.
    void DrainInput();
    bool m_bDrainBeforeNextWrite = false;  // a read failed: input may hold a late answer
    QLON8051_STATUS ReadLockByteFromChip(DWORD address, BYTE* value, int bUpdateImage);
    // The chip's lock bytes as last seen, -1 while unknown.
    int m_knownWriteLock = -1;
    int m_knownReadLock = -1;
    // The adapter start's failure lines were written in this connect.
    bool m_bStartFailureReported = false;

    std::unique_ptr<qlon::Clock> m_ownClock;
    qlon::Clock* m_pClock;
    bool m_bUsable = false;
};
