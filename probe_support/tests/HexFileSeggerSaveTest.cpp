// Writing a block image as Intel HEX text, and reading it back.
#include <sstream>
#include <stdexcept>

#include "TestFiles.h"
#include "segger/HexFileSegger.h"

namespace {

// The tests fill an image with SetBlock, SetMap or a load, save it, and compare the text line by
// line or load it into a second image. Saved text has, for each block that holds data, a type 4
// record with the upper address, then data records of up to 16 bytes, and one end record at the
// close. Lines end in CR LF. Saving an image with gaps also prints a warning, which is why some
// tests capture stdout.
typedef CHexFileSegger::BlockData BlockData;
typedef CHexFileSegger::BlockMap BlockMap;

// Splits at CR LF and drops the separators. A bare LF stays inside its line, so it shows up when
// lines are compared.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
    lines.push_back(text.substr(pos, end - pos));
  }
  // After the last CR LF, pos stands at the end of the text; anything left behind it means an
  // unfinished line.
  EXPECT_EQ(pos, text.size()) << "text does not end with CR LF";
  return lines;
}

// The string starts non-empty so that a SaveToString that appended instead of replacing would
// spoil each comparison.
std::string Saved(CHexFileSegger& image) {
  std::string text = "left over";
  image.SaveToString(text);
  return text;
}

TEST(HexFileSeggerSave, OneBlockAtSixtyFourKiB) {
  CHexFileSegger image(16, 0);
  // Block 0x1000 * 16 = 0x10000, so the upper address is 0001 and the data record itself starts at
  // 0000.
  image.SetBlock(0x1000, Bytes(16, 0x00));
  EXPECT_EQ(Saved(image), ":020000040001F9\r\n:10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
}

TEST(HexFileSeggerSave, EmptyImageIsTheEndRecordAlone) {
  CHexFileSegger image(16, 0);
  EXPECT_EQ(Saved(image), ":00000001FF\r\n");
  // Setting an empty block adds nothing to the text, not even an address record.
  image.SetBlock(3, BlockData());
  EXPECT_EQ(Saved(image), ":00000001FF\r\n");
}

TEST(HexFileSeggerSave, EveryBlockGetsItsOwnUpperAddressRecord) {
  CHexFileSegger image(256, 0);
  image.SetBlock(0, Bytes(256, 0));
  image.SetBlock(1, Bytes(256, 0x80));
  const std::vector<std::string> lines = Lines(Saved(image));
  ASSERT_EQ(lines.size(), 35u);
  EXPECT_EQ(lines[0], ":020000040000FA");
  EXPECT_EQ(lines[17], ":020000040000FA");
  EXPECT_EQ(lines[34], ":00000001FF");
  EXPECT_EQ(lines[1], ":10000000000102030405060708090A0B0C0D0E0F78");
  EXPECT_EQ(lines[16].substr(0, 9), ":1000F000");
  EXPECT_EQ(lines[18].substr(0, 9), ":10010000");
  EXPECT_EQ(lines[18], HexRecord(0x0100, 0, Bytes(16, 0x80)));
}

TEST(HexFileSeggerSave, GapsAreCountedWithAWarningAndWriteNothing) {
  CHexFileSegger image(16, 0);
  image.SetBlock(0, Bytes(16, 0xA0));
  image.SetBlock(2, Bytes(16, 0xC0));
  testing::internal::CaptureStdout();
  // The count is the span from the lowest to the highest block, 0 to 2, and not the number of
  // blocks held.
  EXPECT_EQ(image.GetNumBlocks(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: data blocks in the hex file are not contiguous. \n"
            "Num of blocks in contiguous area: 3   Actual num of blocks: 2\n");

  testing::internal::CaptureStdout();
  const std::vector<std::string> lines = Lines(Saved(image));
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  const std::vector<std::string> expected = {
      ":020000040000FA", HexRecord(0x00, 0, Bytes(16, 0xA0)),
      ":020000040000FA", HexRecord(0x20, 0, Bytes(16, 0xC0)),
      ":00000001FF"};
  EXPECT_EQ(lines, expected);

  testing::internal::CaptureStdout();
  // Filling the gap makes the span equal to the number of blocks, which silences the warning.
  image.SetBlock(1, Bytes(16, 0xB0));
  EXPECT_EQ(image.GetNumBlocks(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(HexFileSeggerSave, BlocksLongerThanTheBlockSizeAreCutShorterOnesWrittenAsTheyAre) {
  CHexFileSegger image(16, 0);
  image.SetBlock(0, Bytes(40, 0));
  image.SetBlock(1, Bytes(3, 0x50));
  // The cut happens when the block is set, so GetBlock already shows 16 of the 40 bytes. The short
  // block is not padded and becomes a data record of 3 bytes.
  EXPECT_EQ(image.GetBlock(0), Bytes(16, 0));
  EXPECT_EQ(image.GetBlock(1), Bytes(3, 0x50));
  const std::vector<std::string> expected = {":020000040000FA", HexRecord(0x00, 0, Bytes(16, 0)), ":020000040000FA",
                                             HexRecord(0x10, 0, Bytes(3, 0x50)), ":00000001FF"};
  EXPECT_EQ(Lines(Saved(image)), expected);
}

TEST(HexFileSeggerSave, BlocksOutsideTheAddressSpaceAreRefused) {
  CHexFileSegger image(4096, 0);
  image.SetBlock(0, Bytes(4096, 0));
  EXPECT_THROW(image.SetBlock(-1, Bytes(16, 0)), std::out_of_range);
  EXPECT_THROW(image.SetBlock(0x100000, Bytes(16, 0)), std::out_of_range);  // starts at 4 GiB
  // 0xFFFFF * 4096 = 0xFFFFF000, the last block that starts below 4 GiB.
  EXPECT_NO_THROW(image.SetBlock(0xFFFFF, Bytes(16, 0)));
  // One bad index refuses the whole map: block 1 is not taken over, and the block 0 set earlier
  // remains.
  const BlockMap bad = {{1, Bytes(16, 0)}, {-5, Bytes(16, 0)}};
  EXPECT_THROW(image.SetMap(bad), std::out_of_range);
  EXPECT_EQ(image.GetBlock(0), Bytes(4096, 0));
  EXPECT_TRUE(image.GetBlock(1).empty());
}

// Images that must come back block for block from their own text.
TEST(HexFileSeggerSave, ImagesSurviveARoundTrip) {
  const struct {
    const char* name;
    int blockSize;
    BlockMap blocks;
  } cases[] = {
      {"contiguous pages", 256, {{0, Bytes(256, 1)}, {1, Bytes(256, 7, 3)}, {2, Bytes(256, 0xFF, 5)}}},
      {"pages across 64 KiB segments", 4096, {{0x0F, Bytes(4096, 2)}, {0x10, Bytes(4096, 9)}, {0x8001, Bytes(4096, 4)}}},
      // 48 does not divide 64 KiB: block 1365 runs from 0xFFF0 to 0x1001F.
      {"block across a segment boundary", 48, {{1365, Bytes(48, 0x30)}, {1366, Bytes(48, 0x60)}}},
      {"top of the address space", 16, {{0x0FFFFFFF, Bytes(16, 0xE0)}}},
      {"far apart", 16, {{0, Bytes(16, 0)}, {0x0800000, Bytes(16, 0x40)}}},
  };
  for (const auto& c : cases) {
    CHexFileSegger image(c.blockSize, 0);
    image.SetMap(c.blocks);
    // Some of these images have gaps, and their warnings would otherwise clutter the test output.
    testing::internal::CaptureStdout();
    const std::string text = Saved(image);
    CHexFileSegger back(c.blockSize, 0);
    ASSERT_EQ(back.LoadFromString(text), CHexFileSegger::HexOk) << c.name;
    testing::internal::GetCapturedStdout();
    for (const auto& [index, data] : c.blocks) EXPECT_EQ(back.GetBlock(index), data) << c.name << " block " << index;
    EXPECT_EQ(back.GetBaseAddress(), image.GetBaseAddress()) << c.name;
    std::string again;
    back.SaveToString(again);
    // A second save must give the same text, so loading may not add blocks or lengthen them.
    EXPECT_EQ(again, text) << c.name;
  }
}

TEST(HexFileSeggerSave, TextLoadedAndSavedKeepsEveryByte) {
  std::ostringstream text;
  text << HexRecord(0, 4, {0x00, 0x03}) << "\n";
  // The input has 32-byte records ending in LF, unlike saved text, so the blocks are compared and
  // not the texts. Addresses run from 0x30100 to 0x303FF, which are blocks 0x301 to 0x303.
  for (unsigned a = 0x100; a < 0x400; a += 0x20) text << HexRecord(a, 0, Bytes(32, static_cast<unsigned char>(a)))
                                                      << "\n";
  text << ":00000001FF\n";
  CHexFileSegger image(0x100, 0);
  ASSERT_EQ(image.LoadFromString(text.str()), CHexFileSegger::HexOk);
  CHexFileSegger back(0x100, 0);
  ASSERT_EQ(back.LoadFromString(Saved(image)), CHexFileSegger::HexOk);
  EXPECT_EQ(back.GetNumBlocks(), 3);
  for (int block = 0x301; block <= 0x303; ++block) EXPECT_EQ(back.GetBlock(block), image.GetBlock(block));
  // Offset 0x40 of block 0x302 is where the record for a = 0x240 begins, and the cast to unsigned
  // char leaves 0x40.
  EXPECT_EQ(back.GetBlock(0x302)[0x40], 0x40);
}

TEST(HexFileSeggerSave, FileHoldsTheSameTextAndFailuresReportZero) {
  TempDir dir;
  CHexFileSegger image(16, 0);
  image.SetBlock(5, Bytes(16, 0x11));
  const std::string path = dir.File("out.hex");
  // Success is any non-zero value; both failures below return 0.
  ASSERT_NE(image.SaveToFile(path), 0);
  EXPECT_EQ(TempDir::Read(path), Saved(image));

  CHexFileSegger back(16, 0);
  ASSERT_EQ(back.LoadFromFile(path), CHexFileSegger::HexOk);
  EXPECT_EQ(back.GetBlock(5), Bytes(16, 0x11));

  EXPECT_EQ(image.SaveToFile(dir.File("no/such/folder/out.hex")), 0);
  // On Linux this device can be opened but refuses writes for lack of space, so an error that
  // shows only on writing or closing must be reported too.
  EXPECT_EQ(image.SaveToFile("/dev/full"), 0);
}

}  // namespace
