// Loading hex and binary files into whole-page buffers for the flash writer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ReadableFile.h"
#include "agent_framework/Logging.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/HexFileSegger.h"

namespace {

// A few widely spread records must not make the buffer the whole address
// space: beyond this the image is refused before anything is allocated.
const uint64_t kMaxImageBytes = uint64_t{256} << 20;

// The file is closed on every path out.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
typedef std::unique_ptr<FILE, FileCloser> FileHandle;

}  // namespace

ERROR_STRING DebugBridgeSegger::readHexFile(const char* path, uint32_t pageSize, bool persistFlash,
                                            unsigned char*& buffer, size_t& numBlocks, uint32_t& baseAddress) {
  // Page sizes above INT_MAX turn negative here and are refused as such.
  CHexFileSegger image(static_cast<int>(pageSize), persistFlash);
  switch (image.LoadFromFile(path)) {
    case CHexFileSegger::HexOk:
      break;
    case CHexFileSegger::HexInvalidFile:
      return "Invalid hex file";
    default:
      return "Invalid record in hex file";
  }
  const size_t blocks = static_cast<size_t>(image.GetNumBlocks());
  if (uint64_t{blocks} * pageSize > kMaxImageBytes) return "Hex file data spans too large an address range";

  const uint32_t base = image.GetBaseAddress();
  const int firstBlock = static_cast<int>(base / pageSize);
  unsigned char* pages = new unsigned char[blocks * pageSize];
  std::memset(pages, 0xFF, blocks * pageSize);
  for (size_t i = 0; i < blocks; ++i) {
    const CHexFileSegger::BlockData block = image.GetBlock(firstBlock + static_cast<int>(i));
    if (!block.empty()) std::memcpy(pages + i * pageSize, block.data(), block.size());
  }
  buffer = pages;
  numBlocks = blocks;
  baseAddress = base;
  return nullptr;
}

ERROR_STRING DebugBridgeSegger::readBinFile(const char* path, uint32_t pageSize, bool /*persistFlash*/,
                                            unsigned char*& buffer, size_t& numBlocks) {
  buffer = nullptr;
  numBlocks = 0;
  // Whole pages of size 0 cannot be counted.
  if (pageSize == 0) return "Page size must be nonzero.";

  // A folder or a device has no size to take: seeking to its end gives an
  // absurd one, which must not be allocated.
  bool notRegular = false;
  FileHandle file(probe_support::OpenPlainFileForReading(path, notRegular));
  if (notRegular) return "Not a regular file";
  if (!file) return std::strerror(errno);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::strerror(errno);
  const long end = std::ftell(file.get());
  if (end < 0) return std::strerror(errno);
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return std::strerror(errno);

  const size_t size = static_cast<size_t>(end);
  numBlocks = (size + pageSize - 1) / pageSize;
  std::unique_ptr<unsigned char[]> pages(new unsigned char[numBlocks * pageSize]);
  const size_t got = std::fread(pages.get(), 1, size, file.get());
  if (got < size) {
    if (log_file) print_trace(LOG_ALWAYS, "wanted to read %lu, got %lu bytes from %s", static_cast<unsigned long>(size),
                              static_cast<unsigned long>(got), path);
    return "Failed to read full file";
  }
  std::memset(pages.get() + size, 0xFF, numBlocks * pageSize - size);
  buffer = pages.release();
  return nullptr;
}
