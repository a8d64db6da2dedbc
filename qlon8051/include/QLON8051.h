/*
 * QLON8051: one connection to one 8051-family debug adapter on USB and the
 * device behind it.
 *
 * Every function acts on the library's one device object. Functions that
 * return QLON8051_STATUS answer 0 on success and an error code otherwise;
 * GetErrorMsg() turns a code into text. Memory passed in belongs to the
 * caller; texts handed out by pointer belong to the library and stay valid as
 * each function says. Call the library from one thread at a time.
 *
 * Usable from C and C++. Where a C++ caller passes a reference, a C caller
 * passes a pointer (the same calling convention).
 */
#ifndef QLON8051_H
#define QLON8051_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(QLON8051_BUILDING)
#define QLON8051_API __attribute__((visibility("default")))
#else
#define QLON8051_API
#endif

#ifdef __cplusplus
#define QLON8051_REF(type) type&
extern "C" {
#else
#define QLON8051_REF(type) type*
#endif

typedef int32_t QLON8051_STATUS;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int BOOL;

/* Download progress: called with the percentage done; return 0 to cancel. */
typedef int (*QLON8051_PROGRESS_CALLBACK)(int percent, void* userData);

/* ---- Adapter listing and selection ---- */

/* Lists the attached adapters and stores their number in *dwDevices.
 * Returns 0, the status of a failed USB string read, or 32 when no adapter
 * is attached (count 0) or dwDevices is null. */
QLON8051_API int USBDebugDevices(DWORD* dwDevices);

/* Serial number / product text of list entry dwDeviceNum (from the last
 * listing). The text stays valid until the list is rebuilt by a listing,
 * selection or connect. 32 for an index beyond the list or a null pointer. */
QLON8051_API QLON8051_STATUS GetUSBDeviceSN(DWORD dwDeviceNum, const char** psSerialNum);
QLON8051_API QLON8051_STATUS GetProductName(DWORD dwDeviceNum, const char** psProductName);

/* Selects the adapter with this serial number (case ignored) for later
 * connects; 32 when no attached adapter has it. */
QLON8051_API QLON8051_STATUS SetUSBDevice(const char* psSerialNum);

/* The selected serial number (empty when none); valid for the library's life.
 * 48 for a null pointer. */
QLON8051_API QLON8051_STATUS GetUSBDevice(const char** psSerialNum);

/* The HID library's version text, valid until the next call. */
QLON8051_API QLON8051_STATUS GetUSBDLLVersion(const char** pVersionString);

/* ---- SFR memory (the current SFR page, through the host's SFR image) ---- */

/* nLength SFR bytes from wStartAddress (0x80 <= start, start + length <= 0x100).
 * 48 for a null buffer, a length of 0 or a range outside the SFRs; 112 when
 * not connected. The target is read once per halt; registers the debug
 * firmware uses while halted read as the user's values. */
QLON8051_API QLON8051_STATUS GetSFRMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);
/* Writes the bytes that differ from the SFR image to the target at once;
 * same checks. */
QLON8051_API QLON8051_STATUS SetSFRMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);

/* ---- Connection and options ---- */

/* Connects to an adapter and the device behind it: nPXprotocol 0 JTAG, 1 C2;
 * nPowerTarget non-zero lets the adapter power the target; bResetAndHalt
 * leaves the core halted. An empty serial number keeps the adapter selected
 * earlier (when none was, the first adapter of the last kind attached).
 * Updates the adapter's firmware when
 * it is not the expected version, from the images in the folder named by
 * the setting QLON_FIRMWARE_DIR. 161 when already connected, 48 for a bad
 * argument, 32 when no adapter has the serial number, 35 when the adapter
 * cannot be opened or an image is missing or damaged, 64 when the device is
 * not supported (GetHardwareID still reports its id). Any failure leaves the
 * library disconnected. */
QLON8051_API QLON8051_STATUS ConnectUSB(const char* sSerialNum, int nPXprotocol, int nPowerTarget, bool bResetAndHalt);

/* Connects over JTAG to a device in a chain: the devices and instruction
 * register bits before and after it. */
QLON8051_API QLON8051_STATUS SetJTAGDeviceAndConnectUSB(const char* sSerialNum, int nPowerTarget,
                                                        BYTE devicesBeforeTarget, BYTE devicesAfterTarget,
                                                        WORD irBitsBeforeTarget, WORD irBitsAfterTarget);

/* Disconnects; the argument has no effect. 112 when not connected. */
QLON8051_API QLON8051_STATUS DisconnectUSB(bool reset);

/* 1 while connected. IsUSBConnected does not look at the serial number. */
QLON8051_API BOOL Connected(void);
QLON8051_API BOOL IsUSBConnected(const char* sSerialNum);

/* The C2 clock strobe used at the next C2 reset, 1 to 39 (else 48). */
QLON8051_API QLON8051_STATUS SetC2ClockStrobe(BYTE bClockStrobe);

/* Whether the target carries the debug firmware (default 1), and the
 * derivative id to use when it does not. */
QLON8051_API QLON8051_STATUS SetDSRPresent(BYTE nDSR);
QLON8051_API QLON8051_STATUS SetDSRDerivativeValue(BYTE nDSRDeriv);

/* ---- Identification ---- */

/* The hardware id read at the last connect; 112 when none was read. */
QLON8051_API QLON8051_STATUS GetHardwareID(WORD* pUsHardwareID);

/* Hardware revision, derivative id, debug-firmware revision and device name
 * of the connected device (the name valid until the next connect); 48 for a
 * null pointer, 112 when not connected. */
QLON8051_API QLON8051_STATUS GetHardwareRev(BYTE* pbHardwareRev);
QLON8051_API QLON8051_STATUS GetDerivativeID(BYTE* pbDerivativeID);
QLON8051_API QLON8051_STATUS GetDerivativeRev(BYTE* pbDerivativeRev);
QLON8051_API QLON8051_STATUS GetDeviceName(const char** psDeviceName);

/* Code banks the device supports: 3 or 0. */
QLON8051_API QLON8051_STATUS ISupportBanking(int* nSupportedBanks);

/* The code bank the core runs in (0 to 3), read live from the bank register
 * on the banked C2 parts (hardware ids 32 and 42); other parts answer 0 and
 * leave bank as it was. No connection check; 48 for a null bank. */
QLON8051_API QLON8051_STATUS GetCurrentActiveBank(QLON8051_REF(BYTE) bank);

/* ---- Run control (112 when not connected) ---- */

/* Starts the core running, with the breakpoints set. */
QLON8051_API QLON8051_STATUS SetTargetGo(void);
/* Does nothing and answers 0 when not connected. */
QLON8051_API QLON8051_STATUS SetTargetHalt(void);
/* Runs one instruction of the halted core. */
QLON8051_API QLON8051_STATUS TargetStep(void);
/* Resets and halts the target and removes all breakpoints. */
QLON8051_API int TargetReset(void);
/* *ptrStatus: 0 running, 1 halted, 255 unknown. While streaming the last
 * known state, without asking the adapter. */
QLON8051_API QLON8051_STATUS GetTargetStatus(int* ptrStatus);

/* ---- Streaming (no connection check) ----
 * While the stream runs, the adapter's reports are stream data: every other
 * export that would send the adapter a command answers 41 instead, until
 * StopStreaming (a disconnect stops the stream first). */

/* Starts the adapter's data stream at scanRate 1 to 131 (else 48). */
QLON8051_API QLON8051_STATUS StartStreaming(unsigned int scanRate);
/* Blocks until nLength stream bytes are in ptrMem; bytes of a report beyond
 * them are kept for the next call. 48 for a null ptrMem. */
QLON8051_API QLON8051_STATUS ReadStream(unsigned int nLength, BYTE* ptrMem);
/* Stops the stream and discards what is still on its way. */
QLON8051_API QLON8051_STATUS StopStreaming(void);

/* ---- Memory of the halted target ----
 * Each reads or writes nLength bytes from wStartAddress: 48 for a null
 * buffer, a length of 0 or a range beyond the space, 112 when not connected,
 * 113 when the core is not halted (RAM and XRAM). */

/* Internal RAM, up to the device's RAM size; R0 to R2 are the user's values. */
QLON8051_API QLON8051_STATUS GetRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);
QLON8051_API QLON8051_STATUS SetRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);

/* XRAM, addresses 0 to 0xFFFF; 81 when the device has none. */
QLON8051_API QLON8051_STATUS GetXRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);
QLON8051_API QLON8051_STATUS SetXRAMMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);

/* Code flash. A read at a lock byte's address reads that one byte; a read
 * meeting locked flash answers 96; a read past the part's code memory 48. A write of 1 or 2 bytes at a lock byte's
 * address programs the lock bytes (98 on failure); a write into the
 * reserved area is 48; other writes program the pages they touch. */
QLON8051_API QLON8051_STATUS GetCodeMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);
QLON8051_API QLON8051_STATUS SetCodeMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);

/* Scratch-pad flash, within the device's scratch size. A write erases the
 * scratch area and programs it again, keeping the bytes not written. */
QLON8051_API QLON8051_STATUS GetScratchPadMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);
QLON8051_API QLON8051_STATUS SetScratchPadMemory(BYTE* ptrMem, DWORD wStartAddress, unsigned int nLength);

/* One SFR of the current page, live (no image, no paging); 112 when not
 * connected. The Ind forms use the direct C2 SFR commands, without the
 * debug firmware, and do not check the connection. */
QLON8051_API QLON8051_STATUS GetSFRByte(DWORD SFRAddress, BYTE* pSFRVal);
QLON8051_API QLON8051_STATUS SetSFRByte(DWORD SFRAddress, BYTE SFRVal);
QLON8051_API QLON8051_STATUS IndGetSFRByte(DWORD SFRAddress, BYTE* pSFRVal);
QLON8051_API QLON8051_STATUS IndSetSFRByte(DWORD SFRAddress, BYTE SFRVal);

/* The user's program counter while halted (112, 113); WritePC refuses an
 * address in the reserved area or beyond code with 48. */
QLON8051_API QLON8051_STATUS ReadPC(DWORD* pPC);
QLON8051_API QLON8051_STATUS WritePC(DWORD wPC);

/* nSet 0 removes the breakpoint at wBPAddr; otherwise sets (or re-enables)
 * one there. 129 in the reserved area, 130 beyond code (both checked before
 * the connection), 112, 113, 128 when all the device's breakpoints are used. */
QLON8051_API QLON8051_STATUS SetClrBP(int nSet, DWORD wBPAddr);

/* ---- Versions and texts ---- */

/* The library version, "4.10.01". */
QLON8051_API char* GetDLLVersion(void);

/* The interface version: major 1, minor 1, release 0; 40 when any pointer
 * is null. */
QLON8051_API QLON8051_STATUS GetQLON8051Version(BYTE* major, BYTE* minor, BOOL* release);

/* 40, the adapter firmware version this library expects of a debug adapter. */
QLON8051_API int GetUSBFirmwareVersion(void);

/* The text of a status code, in a buffer that the next call overwrites.
 * For the status by which the last call refused an object file it goes on
 * with the reason (see Download). */
QLON8051_API char* GetErrorMsg(QLON8051_STATUS errorCode);

/* Keeps a copy of the calling application's name. */
QLON8051_API void SetAppName(char* appName);

/* ---- Flash ---- */

/* Erases all user code flash and the host's code image; 112 when not
 * connected (the image is kept), 82 on one-time-programmable parts and parts
 * with protected firmware. */
QLON8051_API QLON8051_STATUS UserSpaceErase(void);

/* Programs both lock bytes with 0; 98 when the lock page cannot be written. */
QLON8051_API QLON8051_STATUS LockFlash(void);

/* Reads the lock bytes; on success *locked tells whether flash is locked;
 * 48 for a null locked (a C caller's pointer). */
QLON8051_API QLON8051_STATUS FlashLocked(QLON8051_REF(bool) locked);

/* Downloads the object file sDownloadFile (Intel hex, OMF-51 or OMF2, told
 * apart by content): the file is read and checked whole before anything is
 * erased; nDeviceErase 1 erases all user code first (not for the scratch
 * pad) and resets the target; nDownloadScratchPadSFLE 1 writes a hex file
 * into the scratch pad instead of code flash; nBankSelect -1 (no banking)
 * or the bank 1 to 3 whose 0x8000-0xFFFF window a banked part's hex file
 * holds; nLockFlash non-zero locks the flash after a good download;
 * bPersistFlash keeps the bytes of a touched block the file does not hold.
 * Progress goes to the callback (0 at the start, 25 after the erase, then
 * per block below 100); its return of 0 cancels with 77 and locks nothing.
 * 48 for a bad argument, 112 when not connected, 145 for a missing or
 * unreadable file or one of no known format, 146 for a damaged one (a record
 * checksum that does not match, an Intel hex record of a type other than 00
 * to 05, a line that does not end after its checksum), 48 for an address
 * outside the device's code (or scratch) space, 100 when the erase fails,
 * 101 when programming fails, 102 when verification fails, 98 when locking
 * fails. After a refused file, GetErrorMsg of the status goes on with the
 * reason (the system's, the line, the record's offset or the address and
 * the part's range) until the next call.
 * bVerifyFlash is not used: every download is verified. */
QLON8051_API QLON8051_STATUS Download(char* sDownloadFile, QLON8051_PROGRESS_CALLBACK progress, void* userData,
                                      int nDeviceErase, int nDownloadScratchPadSFLE, int nBankSelect, int nLockFlash,
                                      BOOL bPersistFlash, BOOL bVerifyFlash);

/* Compares the flash with the Intel hex file sDownloadFile (bank as for
 * Download): 0 when every block the file touches matches, 102 otherwise;
 * 112 when not connected, 145 when the file is missing or is no hex file. */
QLON8051_API QLON8051_STATUS VerifyFlashDownload(char* sDownloadFile, int nBankSelect);

/* The adapter's CRC-16 of 256-byte code page dPage into pCRC[0..1], high
 * byte first; 112 when not connected, 48 for a null pCRC. */
QLON8051_API QLON8051_STATUS GetPageCRC(BYTE dPage, BYTE* pCRC);

/* Sends the C2 make-OTP command and reads its acknowledge. */
QLON8051_API QLON8051_STATUS C2MakeOTP(void);

/* ---- Debug firmware (DSR) ---- */

/* Programs the debug-firmware image sDSRFile (Intel hex, 16-bit addresses,
 * records of at most 128 bytes) into a C2 device without connecting for
 * debugging: the device is named by nHWID and bDSRID instead of being
 * identified. Opens the adapter sAdapterSN (empty: the one selected
 * earlier), erases the whole code flash (not on one-time-programmable
 * parts), programs and reads back the image, and disconnects; hardware ids
 * that are no C2 device get nothing programmed. 48 for a null pointer or
 * nPXprotocol other than 0 (JTAG) and 1 (C2); 64 for ids of no known device;
 * 145 when the file is missing; 50 when it is no hex file; 146 when a record
 * is damaged (checked before the device is touched); 100 when the erase
 * fails; 102 when the read-back differs. Leaves the library disconnected. */
QLON8051_API QLON8051_STATUS DownloadDSR(const char* sAdapterSN, char* sDSRFile, WORD nHWID, BYTE bDSRID,
                                         int nPXprotocol);

/* One SFR through the direct C2 SFR commands, for devices without debug
 * firmware: no connection check, no SFR paging. 48 for a null bValue. */
QLON8051_API QLON8051_STATUS NoDSR_SetSFRregister(BYTE bSFRAddress, BYTE bValue);
QLON8051_API QLON8051_STATUS NoDSR_GetSFRregister(BYTE bSFRAddress, BYTE* bValue);

/* Sends the one-byte adapter command bCommand and turns its acknowledge into
 * a status; no connection check. */
QLON8051_API QLON8051_STATUS SendByteCommand(BYTE bCommand);

#ifdef __cplusplus
}
#endif

#endif /* QLON8051_H */
