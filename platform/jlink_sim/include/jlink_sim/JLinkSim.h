// Control of the J-Link library stand-in (libjlinkarm.so of our own), for
// tests: the probes on the desk, the target's registers and memory, and
// results to fail with. Tests reach these through dlsym on the same library
// that probe_support loads, so both see one target.
#pragma once
#include <cstdint>

extern "C" {
// Back to the start: no probes, closed, target halted at PC 0, empty memory.
typedef void (*JLinkSim_ResetFn)();
// A probe on USB with this serial number, or on the network at host:port.
typedef void (*JLinkSim_AddProbeFn)(uint32_t serialNumber);
typedef void (*JLinkSim_AddNetworkProbeFn)(const char* host, int port);
// How many times a J-Link function was called since the last reset
// (a null name: all calls).
typedef int (*JLinkSim_CallsFn)(const char* name);
// Results the next calls give: JLINKARM_Connect, JLINKARM_OpenEx (null: opens),
// the read result (non-zero fills the buffer with 0xA5), the most bytes a
// write transfers (negative: that error code), JLINKARM_IsHalted when
// non-zero, JLINKARM_Halt / JLINKARM_Step, JLINKARM_SetBPEx answering 0 (non-zero),
// and the number of watchpoint units.
typedef void (*JLinkSim_SetIntFn)(int value);
typedef void (*JLinkSim_SetTextFn)(const char* text);
// A command whose text starts with this prefix fails with an error text.
typedef void (*JLinkSim_RejectCommandFn)(const char* prefix);
// Last values the library was given, as text: "device", "speed", "tif",
// "resetType", "command", "host", "serial".
typedef const char* (*JLinkSim_LastFn)(const char* what);
typedef void (*JLinkSim_MemoryFn)(uint32_t address, const unsigned char* data, uint32_t count);
typedef void (*JLinkSim_ReadMemoryFn)(uint32_t address, unsigned char* data, uint32_t count);
typedef uint32_t (*JLinkSim_GetRegFn)(uint32_t id);
typedef void (*JLinkSim_SetRegFn)(uint32_t id, uint32_t value);
// The running core stops at this PC, as if something halted it.
typedef void (*JLinkSim_StopAtFn)(uint32_t pc);
// A probe's network capability, its current network values (IP address,
// subnet mask, gateway, DNS server; first octet most significant) and its
// configuration memory (false: no such probe or range). A probe's key is
// "usb:<serial>" or "ip:<host>:<port>".
typedef void (*JLinkSim_SetNetworkCapabilityFn)(const char* key, bool network);
typedef void (*JLinkSim_SetNetworkInfoFn)(const char* key, const uint32_t* values);
typedef bool (*JLinkSim_ConfigReadFn)(const char* key, uint32_t offset, unsigned char* data, uint32_t count);
typedef bool (*JLinkSim_ConfigWriteFn)(const char* key, uint32_t offset, const unsigned char* data, uint32_t count);
// Integer controls (JLinkSim_SetIntFn): JLinkSim_SetAcceptedSpeed (-1 any
// speed, 0 none, else the fastest in kHz), JLinkSim_SetConfigReadResult and
// JLinkSim_SetConfigWriteResult (non-zero: the configuration memory fails so).
struct JLinkSim_SpeedInfo {
  uint32_t SizeOfStruct;
  uint32_t BaseFreq;
  uint16_t MinDiv;
  uint16_t SupportAdaptive;
};
typedef void (*JLinkSim_SetSpeedInfoFn)(const JLinkSim_SpeedInfo* info);
typedef void (*JLinkSim_SetResetTypesFn)(const char* const* names, int count);
// Texts the log, warning and error callbacks get while the library opens
// (empty: no call).
typedef void (*JLinkSim_SetCallbackTextsFn)(const char* log, const char* error, const char* warning);
// The watchpoint record last set (false: none).
struct JLinkSim_DataEvent {
  int SizeOfStruct;
  int Type;
  uint32_t Addr;
  uint32_t AddrMask;
  uint32_t Data;
  uint32_t DataMask;
  uint8_t Access;
  uint8_t AccessMask;
};
typedef bool (*JLinkSim_LastDataEventFn)(JLinkSim_DataEvent* event);
}
// The library's record is 28 bytes; a caller's record of another size is refused.
static_assert(sizeof(JLinkSim_DataEvent) == 28);

// The register the stand-in core keeps its PC in; a step advances it by
// kJLinkSimStepSize, and going runs to the lowest breakpoint at or above it.
constexpr uint32_t kJLinkSimPcRegister = 15;
constexpr uint32_t kJLinkSimStepSize = 2;
// A software breakpoint plants kJLinkSimStepSize bytes of this value.
constexpr uint32_t kJLinkSimSoftwareBreakpoint = 0x10;
constexpr unsigned char kJLinkSimBreakByte = 0xEE;
constexpr int kJLinkSimNetworkCapability = 38;
constexpr uint32_t kJLinkSimConfigSize = 256;
static_assert(sizeof(JLinkSim_SpeedInfo) == 12);
