// A J-Link library stand-in: a sparse target memory that reads as the tests
// set it, and a count of reads.
#include <cstdint>
#include <cstring>
#include <map>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
std::map<uint32_t, unsigned char> g_memory;
int g_readResult = 0;
int g_reads = 0;
}  // namespace

FAKE_API void FakeJLink_Reset() {
  g_memory.clear();
  g_readResult = 0;
  g_reads = 0;
}

FAKE_API void FakeJLink_Write(uint32_t address, const unsigned char* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) g_memory[address + i] = data[i];
}

// Later reads return `result`; a non-zero one leaves the caller's buffer as
// garbage, as a failing probe might.
FAKE_API void FakeJLink_SetReadResult(int result) { g_readResult = result; }

FAKE_API int FakeJLink_Reads() { return g_reads; }

FAKE_API int JLINKARM_ReadMem(uint32_t address, uint32_t count, void* data) {
  ++g_reads;
  auto* out = static_cast<unsigned char*>(data);
  if (g_readResult != 0) {
    std::memset(out, 0xA5, count);
    return g_readResult;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const auto byte = g_memory.find(address + i);
    out[i] = byte == g_memory.end() ? 0x00 : byte->second;
  }
  return 0;
}
