// New blocks that start as the target's memory, read through the J-Link
// library, so that a page the file covers in part keeps the target's bytes.
// The stand-in library is loaded before the first J-Link call and reset by
// each test.
#include <memory>
#include <stdexcept>
#include <vector>

#include "JLinkSimTarget.h"
#include "TestFiles.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/HexFileSegger.h"

namespace {

// The tests build images with the second constructor argument set to 1 and check which bytes of a
// new block come from the simulated target and which from the hex text. JLinkSimTarget has to be
// constructed before the image loads anything, since a load that creates a block already reads the
// target. The last test takes the same path through readHexFile, which turns a file into a page
// buffer.
TEST(HexFileSeggerPersist, NewBlocksStartAsTheTargetsMemory) {
  JLinkSimTarget target;
  target.Write(0x1000, Bytes(256, 0x40));
  target.Write(0x1100, Bytes(256, 0x90));

  CHexFileSegger image(256, 1);
  // The second record straddles two blocks: 0x03 goes to 0x10FF and 0x04 to 0x1100. The third
  // returns to the first block, which must not be read again, or the bytes already loaded there
  // would be overwritten.
  const std::string text = HexRecord(0x1010, 0, {0x01, 0x02}) + "\n" + HexRecord(0x10FF, 0, {0x03, 0x04}) + "\n" +
                           HexRecord(0x1020, 0, {0x05});
  ASSERT_EQ(image.LoadFromString(text), CHexFileSegger::HexOk);
  EXPECT_EQ(target.Reads(), 2) << "one read per new block";

  std::vector<unsigned char> first = Bytes(256, 0x40);
  first[0x10] = 0x01;
  first[0x11] = 0x02;
  first[0x20] = 0x05;
  first[0xFF] = 0x03;
  std::vector<unsigned char> second = Bytes(256, 0x90);
  second[0x00] = 0x04;
  EXPECT_EQ(image.GetBlock(0x10), first);
  EXPECT_EQ(image.GetBlock(0x11), second);
}

// A failed read does not fail the load: the result is still HexOk, and the caller gets no sign
// that the rest of the block is FF instead of target memory.
TEST(HexFileSeggerPersist, FailedTargetReadLeavesTheBlockFF) {
  JLinkSimTarget target;
  target.Write(0x0000, Bytes(16, 0x40));
  target.SetReadResult(-1);
  CHexFileSegger image(16, 1);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  std::vector<unsigned char> expected(16, 0xFF);
  expected[3] = 0x77;
  EXPECT_EQ(image.GetBlock(0), expected);
  // Shows that the read was tried, so the FF bytes come from the failure and not from a skipped
  // read.
  EXPECT_EQ(target.Reads(), 1);
}

TEST(HexFileSeggerPersist, OffByDefaultNoTargetRead) {
  JLinkSimTarget target;
  target.Write(0x0000, Bytes(16, 0x40));
  CHexFileSegger image(16, 0);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBlock(0).at(0), 0xFF);
  EXPECT_EQ(target.Reads(), 0);
}

// The using declaration makes readHexFile public here, and it is called without creating a bridge
// object.
struct ImageFiles : DebugBridgeSegger {
  using DebugBridgeSegger::readHexFile;
};

TEST(HexFileSeggerPersist, HexFilePagesKeepTheTargetsOtherBytes) {
  JLinkSimTarget target;
  target.Write(0x2000, Bytes(256, 0x20));
  TempDir dir;
  const std::string path = dir.Write("patch.hex", HexRecord(0x2080, 0, {0xAA, 0xBB}) + "\r\n:00000001FF\r\n");
  unsigned char* buffer = nullptr;
  size_t numBlocks = 0;
  uint32_t baseAddress = 0;
  ASSERT_EQ(ImageFiles::readHexFile(path.c_str(), 256, true, buffer, numBlocks, baseAddress), nullptr);
  // The caller owns the array and must free it with delete[]. Taking it over before the next
  // ASSERT frees it even if that one returns early.
  const std::unique_ptr<unsigned char[]> owned(buffer);
  ASSERT_EQ(numBlocks, 1u);
  EXPECT_EQ(baseAddress, 0x2000u);
  std::vector<unsigned char> expected = Bytes(256, 0x20);
  expected[0x80] = 0xAA;
  expected[0x81] = 0xBB;
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 256), expected);
}

}  // namespace
