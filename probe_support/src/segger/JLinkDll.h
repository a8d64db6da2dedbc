// The J-Link library functions probe_support calls. The library is loaded at
// the first J-Link call and each function is resolved by name at its first
// use; probe_support exports them under the same names.
#pragma once
#include <cstdint>

#include "segger/ProbeSupportExport.h"

extern "C" {
typedef void (*JLINK_LOG)(const char* text);
// A dialog the library would show: returns the answer.
typedef int (*JLINK_UNSECURE_DIALOG_CB_FUNC)(const char* title, const char* message, unsigned flags);

struct JLINKARM_SPEED_INFO {
  uint32_t SizeOfStruct;
  uint32_t BaseFreq;
  uint16_t MinDiv;
  uint16_t SupportAdaptive;
};

// A data watchpoint as the library takes it (28 bytes).
struct JLINKARM_DATA_EVENT {
  int SizeOfStruct;
  int Type;
  uint32_t Addr;
  uint32_t AddrMask;
  uint32_t Data;
  uint32_t DataMask;
  uint8_t Access;
  uint8_t AccessMask;
};

// Names the module whose folder is searched after probe_support's own
// (default: the program). Takes effect only before the first J-Link call.
PROBE_SUPPORT_API void JLINKARMDLL_LIB_SetParentModule(const char* modulePath);

// Results as the library gives them; 0 = success unless said. A missing
// library or function writes a "J-Link Error" line on standard error and
// yields 0, except where 0 would read as success of an operation that did
// not happen (see JLinkDll.cpp).
PROBE_SUPPORT_API uint8_t JLINKARM_IsOpen();  // non-zero: open
PROBE_SUPPORT_API void JLINKARM_Close();
PROBE_SUPPORT_API int JLINKARM_EMU_SelectByUSBSN(uint32_t serialNumber);  // negative: not found
PROBE_SUPPORT_API uint8_t JLINKARM_SelectIP(const char* host, int port);
PROBE_SUPPORT_API void JLINKARM_SetWarnOutHandler(JLINK_LOG handler);
PROBE_SUPPORT_API const char* JLINKARM_OpenEx(JLINK_LOG log, JLINK_LOG error);  // null or the error text
PROBE_SUPPORT_API int JLINKARM_ExecCommand(const char* command, char* error, int errorSize);
PROBE_SUPPORT_API int JLINKARM_CORESIGHT_Configure(const char* config);
PROBE_SUPPORT_API int JLINKARM_TIF_Select(int interface);  // 0 JTAG, 1 SWD, 6 C2
PROBE_SUPPORT_API int JLINK_SetHookUnsecureDialog(JLINK_UNSECURE_DIALOG_CB_FUNC hook);
PROBE_SUPPORT_API void JLINKARM_SetSpeed(uint32_t kHz);  // 0 auto, 0xFFFF adaptive
PROBE_SUPPORT_API uint32_t JLINKARM_GetSpeed();          // low 16 bits: kHz
PROBE_SUPPORT_API void JLINKARM_SetMaxSpeed();
PROBE_SUPPORT_API void JLINKARM_GetSpeedInfo(JLINKARM_SPEED_INFO* info);
PROBE_SUPPORT_API int JLINKARM_Connect();     // -259: no target power
PROBE_SUPPORT_API int8_t JLINKARM_IsHalted();  // 1 halted, 0 running, negative error
PROBE_SUPPORT_API uint8_t JLINKARM_Halt();
PROBE_SUPPORT_API uint8_t JLINKARM_Step();
PROBE_SUPPORT_API void JLINKARM_Go();
PROBE_SUPPORT_API int JLINKARM_SetResetType(int type);
PROBE_SUPPORT_API int JLINKARM_Reset();
PROBE_SUPPORT_API void JLINKARM_ClrRESET();  // reset line low
PROBE_SUPPORT_API void JLINKARM_SetRESET();  // reset line high
// With (0, null, null): the number of reset types.
PROBE_SUPPORT_API int JLINKARM_GetResetTypeDesc(int index, const char** name, const char** description);
PROBE_SUPPORT_API uint32_t JLINKARM_ReadReg(uint32_t id);
PROBE_SUPPORT_API uint8_t JLINKARM_WriteReg(uint32_t id, uint32_t value);
PROBE_SUPPORT_API int JLINKARM_ReadMem(uint32_t address, uint32_t count, void* data);
// Bytes written; negative: an error code.
PROBE_SUPPORT_API int JLINKARM_WriteMem(uint32_t address, uint32_t count, const void* data);
PROBE_SUPPORT_API int JLINKARM_SetBPEx(uint32_t address, uint32_t mode);  // handle > 0
PROBE_SUPPORT_API int JLINKARM_ClrBPEx(int handle);
PROBE_SUPPORT_API int JLINKARM_GetNumWPUnits();
PROBE_SUPPORT_API int JLINKARM_SetDataEvent(JLINKARM_DATA_EVENT* event, uint32_t* handle);
PROBE_SUPPORT_API int JLINKARM_ClrDataEvent(uint32_t handle);
PROBE_SUPPORT_API int JLINKARM_EMU_HasCapEx(int capability);  // 38 with 1: network settings
PROBE_SUPPORT_API int JLINKARM_ReadEmuConfigMem(uint8_t* data, uint32_t offset, uint32_t count);
PROBE_SUPPORT_API int JLINKARM_WriteEmuConfigMem(const uint8_t* data, uint32_t offset, uint32_t count);
PROBE_SUPPORT_API int JLINKARM_GetHWInfo(uint32_t mask, uint32_t* info);
}
static_assert(sizeof(JLINKARM_DATA_EVENT) == 28, "the library reads a 28-byte record");

// J-Link breakpoint kinds and the register the bridge reads the PC from are
// the callers' business; the codes the library defines are these.
constexpr uint32_t kJLinkBreakpointSoftware = 0x10;
constexpr uint32_t kJLinkBreakpointHardware = 0xFFFFFF00;
constexpr int kJLinkNoTargetPower = -259;
