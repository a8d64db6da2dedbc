// The block image on arbitrary text. The first byte picks the block size.
// An accepted text must give whole, aligned blocks and come back unchanged
// from its own written form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "segger/HexFileSegger.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Images with gaps warn on standard output at every save.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kBlockSizes[] = {16, 48, 256, 4096};
  const int blockSize = kBlockSizes[data[0] % 4];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  CHexFileSegger image(blockSize, 0);
  if (image.LoadFromString(text) != CHexFileSegger::HexOk) return 0;
  const int numBlocks = image.GetNumBlocks();
  const uint32_t base = image.GetBaseAddress();
  if (base % static_cast<uint32_t>(blockSize) != 0) std::abort();

  std::string saved;
  image.SaveToString(saved);
  CHexFileSegger back(blockSize, 0);
  if (back.LoadFromString(saved) != CHexFileSegger::HexOk) std::abort();
  if (back.GetNumBlocks() != numBlocks || back.GetBaseAddress() != base) std::abort();
  const int first = static_cast<int>(base / static_cast<uint32_t>(blockSize));
  for (int i = 0; i < numBlocks; ++i) {
    const CHexFileSegger::BlockData block = image.GetBlock(first + i);
    if (!block.empty() && block.size() != static_cast<size_t>(blockSize)) std::abort();
    if (back.GetBlock(first + i) != block) std::abort();
  }
  std::string again;
  back.SaveToString(again);
  if (again != saved) std::abort();
  return 0;
}
