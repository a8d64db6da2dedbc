// The J-Link library functions probe_support calls. Each is resolved by name
// from the J-Link library at its first use; probe_support exports them under
// the same names.
#pragma once
#include <cstdint>

#include "segger/ProbeSupportExport.h"

extern "C" {
// Reads `count` bytes of target memory at `address` into `data`.
// 0 on success; negative when the read failed or the library is missing.
PROBE_SUPPORT_API int JLINKARM_ReadMem(uint32_t address, uint32_t count, void* data);
}
