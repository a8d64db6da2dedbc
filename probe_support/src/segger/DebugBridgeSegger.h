// The J-Link debug bridge that device-family bridges derive from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "agent_framework/DebugBridge.h"
#include "segger/ProbeSupportExport.h"

class DebugBridgeSegger : public DebugBridge {
 protected:
  // Flash images for the family's page writer: one contiguous buffer of
  // whole pages, allocated with new[] and owned by the caller. Null on
  // success, else the failure text; on failure the outputs are left alone
  // (readBinFile sets buffer to null and numBlocks to 0 first).
  PROBE_SUPPORT_API static ERROR_STRING readHexFile(const char* path, uint32_t pageSize, bool persistFlash,
                                                    unsigned char*& buffer, size_t& numBlocks,
                                                    uint32_t& baseAddress);
  PROBE_SUPPORT_API static ERROR_STRING readBinFile(const char* path, uint32_t pageSize, bool persistFlash,
                                                    unsigned char*& buffer, size_t& numBlocks);
};
