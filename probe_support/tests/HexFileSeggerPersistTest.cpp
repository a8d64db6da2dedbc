// New blocks that start as the target's memory, read through the J-Link
// library, so that a page the file covers in part keeps the target's bytes.
// Each test runs in its own process, so the library is found or not afresh.
#include <stdexcept>
#include <vector>

#include "FakeJLinkTarget.h"
#include "TestFiles.h"
#include "segger/HexFileSegger.h"

namespace {

TEST(HexFileSeggerPersist, NewBlocksStartAsTheTargetsMemory) {
  FakeJLinkTarget target;
  target.Write(0x1000, Bytes(256, 0x40));
  target.Write(0x1100, Bytes(256, 0x90));

  CHexFileSegger image(256, 1);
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

TEST(HexFileSeggerPersist, FailedTargetReadLeavesTheBlockFF) {
  FakeJLinkTarget target;
  target.Write(0x0000, Bytes(16, 0x40));
  target.SetReadResult(-1);
  CHexFileSegger image(16, 1);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  std::vector<unsigned char> expected(16, 0xFF);
  expected[3] = 0x77;
  EXPECT_EQ(image.GetBlock(0), expected);
  EXPECT_EQ(target.Reads(), 1);
}

TEST(HexFileSeggerPersist, WithoutTheJLinkLibraryBlocksStayFF) {
  CHexFileSegger image(16, 1);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  std::vector<unsigned char> expected(16, 0xFF);
  expected[3] = 0x77;
  EXPECT_EQ(image.GetBlock(0), expected);
}

TEST(HexFileSeggerPersist, OffByDefaultNoTargetRead) {
  FakeJLinkTarget target;
  target.Write(0x0000, Bytes(16, 0x40));
  CHexFileSegger image(16, 0);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBlock(0).at(0), 0xFF);
  EXPECT_EQ(target.Reads(), 0);
}

}  // namespace
