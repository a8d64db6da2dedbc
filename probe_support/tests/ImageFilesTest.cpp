// Hex and binary files loaded into whole-page buffers for the flash writer.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "TestFiles.h"
#include "segger/DebugBridgeSegger.h"

namespace {

// The loaders are for derived bridges; this reaches them without a bridge.
struct ImageFiles : DebugBridgeSegger {
  using DebugBridgeSegger::readBinFile;
  using DebugBridgeSegger::readHexFile;
};

// A marker for a buffer pointer that the loader has not written, which null could not show. It
// points to no array and must never be read or freed.
unsigned char* const kUntouched = reinterpret_cast<unsigned char*>(0x1234);

// The starting values 77 and 0x5555 differ from what the tests expect of a successful load, so
// finding them afterwards shows that readHexFile left its outputs alone.
struct HexResult {
  ERROR_STRING error;
  std::unique_ptr<unsigned char[]> buffer;
  size_t numBlocks = 77;
  uint32_t baseAddress = 0x5555;
};

// Calls readHexFile with target reads switched off and moves the raw results into a HexResult that
// frees the buffer.
HexResult ReadHex(const std::string& path, uint32_t pageSize) {
  HexResult r;
  unsigned char* buffer = kUntouched;
  r.error = ImageFiles::readHexFile(path.c_str(), pageSize, false, buffer, r.numBlocks, r.baseAddress);
  // Without this check the unique_ptr would call delete[] on the marker after a failed load.
  if (buffer != kUntouched) r.buffer.reset(buffer);
  return r;
}

// Copies one page out. The buffer must not be null and page must be below numBlocks, as nothing is
// checked here.
std::vector<unsigned char> Page(const HexResult& r, size_t page, uint32_t pageSize) {
  return std::vector<unsigned char>(r.buffer.get() + page * pageSize, r.buffer.get() + (page + 1) * pageSize);
}

// The records start at 0x10100, 0x10180 and 0x10304. The first two fill page 0, nothing falls in
// 0x10200 to 0x102FF, and the last puts one byte at offset 4 of page 2. The gap still takes a page
// in the buffer, so that page n is always at baseAddress + n * 256.
TEST(ReadHexFile, PagesFromTheLowestBlockWithGapsLeftFF) {
  TempDir dir;
  const std::string path = dir.Write("gaps.hex", HexRecord(0, 4, {0x00, 0x01}) + "\r\n" +
                                                     HexRecord(0x0100, 0, Bytes(128, 0x10)) + "\r\n" +
                                                     HexRecord(0x0180, 0, Bytes(128, 0x90)) + "\r\n" +
                                                     HexRecord(0x0304, 0, {0xAB}) + "\r\n:00000001FF\r\n");
  testing::internal::CaptureStdout();
  const HexResult r = ReadHex(path, 256);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("contiguous area: 3   Actual num of blocks: 2"),
            std::string::npos);
  ASSERT_EQ(r.error, nullptr) << r.error;
  ASSERT_TRUE(r.buffer);
  EXPECT_EQ(r.numBlocks, 3u);
  EXPECT_EQ(r.baseAddress, 0x10100u);
  EXPECT_EQ(Page(r, 0, 256), Bytes(256, 0x10));  // 0x10 + 128 = 0x90 where the second record starts
  EXPECT_EQ(Page(r, 1, 256), std::vector<unsigned char>(256, 0xFF));
  std::vector<unsigned char> last(256, 0xFF);
  last[4] = 0xAB;
  EXPECT_EQ(Page(r, 2, 256), last);
}

TEST(ReadHexFile, FailuresLeaveTheOutputsAlone) {
  TempDir dir;
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {dir.File("missing.hex"), "Invalid hex file"},
      {dir.Write("empty.hex", ""), "Invalid hex file"},
      {dir.Write("bad.hex", HexRecord(0, 0, {1}) + "\n:0100000001FF\n"), "Invalid record in hex file"},
      {dir.Write("text.hex", "not a hex file\n"), "Invalid record in hex file"},
      // Nothing to read to an end: refused unopened.
      {dir.Fifo("fifo.hex"), "Invalid hex file"},
      // Data at both ends of the address space would need a 4 GiB buffer.
      {dir.Write("wide.hex", HexRecord(0, 0, {1}) + "\n" + HexRecord(0, 4, {0xFF, 0xFF}) + "\n" +
                                 HexRecord(0xFF00, 0, {2})),
       "Hex file data spans too large an address range"},
  };
  const HangGuard guard;
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    const HexResult r = ReadHex(c.path, 256);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(r.error, c.error) << c.path;
    EXPECT_FALSE(r.buffer) << c.path;
    EXPECT_EQ(r.numBlocks, 77u);
    EXPECT_EQ(r.baseAddress, 0x5555u);
  }
}

// A bad page size comes out as an exception, not as an error text, so a caller has to be ready for
// both. 0x80000000 is a non-zero multiple of 16 and is refused for its size alone: as a 32-bit int
// it is negative.
TEST(ReadHexFile, BadPageSizeRaisesTheImagesError) {
  TempDir dir;
  const std::string path = dir.Write("a.hex", HexRecord(0, 0, {1}));
  unsigned char* buffer = nullptr;
  size_t numBlocks = 0;
  uint32_t baseAddress = 0;
  EXPECT_THROW(ImageFiles::readHexFile(path.c_str(), 24, false, buffer, numBlocks, baseAddress), std::runtime_error);
  EXPECT_THROW(ImageFiles::readHexFile(path.c_str(), 0, false, buffer, numBlocks, baseAddress), std::runtime_error);
  EXPECT_THROW(ImageFiles::readHexFile(path.c_str(), 0x80000000u, false, buffer, numBlocks, baseAddress),
               std::runtime_error);
  EXPECT_EQ(buffer, nullptr);
}

TEST(ReadHexFile, NoDataRecordsGiveNoPages) {
  TempDir dir;
  const HexResult r = ReadHex(dir.Write("eof.hex", ":00000001FF\r\n"), 256);
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.numBlocks, 0u);
  EXPECT_EQ(r.baseAddress, 0u);
  // Even with zero pages the buffer is not null, so the caller still has an array to free.
  EXPECT_TRUE(r.buffer);
}

// Here 77 must not survive a failure: unlike readHexFile, readBinFile writes numBlocks in the
// failing cases below.
struct BinResult {
  ERROR_STRING error;
  std::unique_ptr<unsigned char[]> buffer;
  size_t numBlocks = 77;
};

BinResult ReadBin(const std::string& path, uint32_t pageSize) {
  BinResult r;
  unsigned char* buffer = kUntouched;
  r.error = ImageFiles::readBinFile(path.c_str(), pageSize, true, buffer, r.numBlocks);
  // readBinFile has to set the buffer even when it fails, since reset() below takes it over
  // without checking for the marker.
  EXPECT_NE(buffer, kUntouched);
  r.buffer.reset(buffer);
  return r;
}

TEST(ReadBinFile, WholePagesWithTheTailFF) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  const BinResult r = ReadBin(dir.Write("a.bin", bytes), 256);
  ASSERT_EQ(r.error, nullptr) << r.error;
  // 1000 bytes need 4 pages of 256, 1024 bytes in all, which leaves a tail of 24 bytes to fill
  // with FF.
  EXPECT_EQ(r.numBlocks, 4u);
  ASSERT_TRUE(r.buffer);
  EXPECT_EQ(std::memcmp(r.buffer.get(), bytes.data(), 1000), 0);
  EXPECT_EQ(std::vector<unsigned char>(r.buffer.get() + 1000, r.buffer.get() + 1024),
            std::vector<unsigned char>(24, 0xFF));

  // A size that is an exact multiple, 512 = 2 * 256, must not gain an extra page.
  const BinResult exact = ReadBin(dir.Write("b.bin", bytes.substr(0, 512)), 256);
  ASSERT_EQ(exact.error, nullptr);
  EXPECT_EQ(exact.numBlocks, 2u);
}

TEST(ReadBinFile, EmptyFileGivesNoPages) {
  TempDir dir;
  const BinResult r = ReadBin(dir.Write("empty.bin", ""), 256);
  EXPECT_EQ(r.error, nullptr);
  EXPECT_EQ(r.numBlocks, 0u);
}

TEST(ReadBinFile, FailuresGiveTheirTextAndNoBuffer) {
  TempDir dir;
  const BinResult missing = ReadBin(dir.File("missing.bin"), 256);
  EXPECT_STREQ(missing.error, std::strerror(ENOENT));
  EXPECT_FALSE(missing.buffer);
  EXPECT_EQ(missing.numBlocks, 0u);

  // Neither a folder nor a device has a size to count pages by, and a FIFO
  // nobody writes is not even opened.
  const HangGuard guard;
  for (const std::string& path : {dir.File(""), std::string("/dev/null"), dir.Fifo("fifo.bin")}) {
    SCOPED_TRACE(path);
    const BinResult notAFile = ReadBin(path, 256);
    EXPECT_STREQ(notAFile.error, "Not a regular file");
    EXPECT_FALSE(notAFile.buffer);
    EXPECT_EQ(notAFile.numBlocks, 0u);
  }

  const BinResult noPages = ReadBin(dir.Write("a.bin", "abc"), 0);
  EXPECT_STREQ(noPages.error, "Page size must be nonzero.");
  EXPECT_FALSE(noPages.buffer);
  EXPECT_EQ(noPages.numBlocks, 0u);
}

TEST(ReadBinFile, FileShorterThanItsSizeIsRefused) {
  // Kernel attribute files report a size of a whole page and hold a few bytes.
  const char* path = "/sys/kernel/mm/ksm/run";
  struct stat st;
  // The test needs a file whose reported size is larger than its content, and is skipped on
  // systems without one.
  if (stat(path, &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no short attribute file here";
  // stat can succeed on a file that may not be opened, so opening is tried separately.
  FILE* probe = std::fopen(path, "rb");
  if (!probe) GTEST_SKIP() << "cannot read " << path;
  std::fclose(probe);

  const BinResult r = ReadBin(path, 256);
  EXPECT_STREQ(r.error, "Failed to read full file");
  EXPECT_FALSE(r.buffer);
  // The page count comes from the reported size, 4096 / 256, and stays set although no buffer is
  // returned. A caller must look at the error before using it.
  EXPECT_EQ(r.numBlocks, 16u);
}

}  // namespace
