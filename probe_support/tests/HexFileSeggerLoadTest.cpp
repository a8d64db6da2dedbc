// Reading Intel HEX text into a block image: addressing, record checks and
// the damaged lines that must stop a load.
#include <stdexcept>

#include "TestFiles.h"
#include "segger/HexFileSegger.h"

namespace {

// The tests feed Intel HEX text to a CHexFileSegger and read the outcome back through GetBlock,
// GetNumBlocks and GetBaseAddress. Block numbers are absolute: in an image with 16-byte blocks,
// block n starts at address n * 16, so data for 0x20 is found in block 2. Loading a text replaces
// the blocks of the load before it, while an address record holds for the records that follow it
// in the same text. The second constructor argument is 0 throughout, so new blocks start as FF and
// not as target memory.
typedef CHexFileSegger::BlockData BlockData;

// Zero and -16 are both divisible by 16, so the divisibility check alone would let them through;
// each has a check and a message of its own.
TEST(HexFileSeggerConstruct, RefusesSizesThatAreNotPositiveMultiplesOf16) {
  const struct {
    int blockSize;
    const char* message;
  } refused[] = {
      {0, "Block size must be nonzero."},
      {24, "Block size must be divisible by 16."},
      {8, "Block size must be divisible by 16."},
      {-16, "Block size must be positive."},
  };
  for (const auto& c : refused) {
    // Only std::runtime_error is caught, so a constructor that throws another type fails the test
    // as well.
    try {
      CHexFileSegger image(c.blockSize, 0);
      ADD_FAILURE() << "block size " << c.blockSize << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.blockSize;
    }
  }
  for (int accepted : {16, 4096}) EXPECT_NO_THROW(CHexFileSegger(accepted, 0)) << accepted;
}

// With 256-byte blocks, 0x01FE is offset 0xFE of block 1. Two of the four bytes fit there, and the
// other two go to 0x0200, the start of block 2.
TEST(HexFileSeggerLoad, RecordAcrossABlockBoundaryFillsBothBlocksAroundFF) {
  CHexFileSegger image(256, 0);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x01FE, 0, {0xDE, 0xAD, 0xBE, 0xEF}) + "\r\n:00000001FF\r\n"), CHexFileSegger::HexOk);

  BlockData one(256, 0xFF);
  one[0xFE] = 0xDE;
  one[0xFF] = 0xAD;
  BlockData two(256, 0xFF);
  two[0x00] = 0xBE;
  two[0x01] = 0xEF;
  EXPECT_EQ(image.GetBlock(1), one);
  EXPECT_EQ(image.GetBlock(2), two);
  // A block that no record touched comes back empty, not as a page of FF.
  EXPECT_TRUE(image.GetBlock(0).empty());
  EXPECT_EQ(image.GetNumBlocks(), 2);
  // The base address is the start of the lowest block, 1 * 256, not the 0x01FE of the record.
  EXPECT_EQ(image.GetBaseAddress(), 0x100u);
}

// A type 4 record supplies the upper 16 bits: 0x0800 gives 0x08000000, plus 0x0010. A type 2
// record is multiplied by 16: 0x1000 gives 0x10000. In the wrapping case 0xFFFF0 + 0x20 =
// 0x100010, of which 20 bits remain, 0x00010.
TEST(HexFileSeggerLoad, ExtendedAddressRecordsPlaceTheDataThatFollows) {
  const struct {
    std::string text;
    uint32_t address;
  } cases[] = {
      {HexRecord(0, 4, {0x08, 0x00}) + "\n" + HexRecord(0x0010, 0, {0x11, 0x22}), 0x08000010},
      {HexRecord(0, 2, {0x10, 0x00}) + "\n" + HexRecord(0x0010, 0, {0x11, 0x22}), 0x10010},
      // The segment address wraps at 1 MiB.
      {HexRecord(0, 2, {0xFF, 0xFF}) + "\n" + HexRecord(0x0020, 0, {0x11, 0x22}), 0x00010},
      {HexRecord(0x0010, 0, {0x11, 0x22}), 0x10},
  };
  for (const auto& c : cases) {
    CHexFileSegger image(16, 0);
    ASSERT_EQ(image.LoadFromString(c.text), CHexFileSegger::HexOk) << c.text;
    // This holds only because each address in the table is a multiple of 16 and so is also the
    // start of its block.
    EXPECT_EQ(image.GetBaseAddress(), c.address) << c.text;
    const BlockData block = image.GetBlock(static_cast<int>(c.address / 16));
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(block[c.address % 16], 0x11);
    EXPECT_EQ(block[c.address % 16 + 1], 0x22);
  }
}

TEST(HexFileSeggerLoad, EveryLoadStartsWithAFreshAddressMode) {
  CHexFileSegger image(16, 0);
  ASSERT_EQ(image.LoadFromString(HexRecord(0, 4, {0x00, 0x02}) + "\n" + HexRecord(0, 0, {1})), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBaseAddress(), 0x20000u);
  // Had the upper address of the first text survived, this record would land at 0x20040. The count
  // of 1 below also shows that the block at 0x20000 is gone.
  ASSERT_EQ(image.LoadFromString(HexRecord(0x40, 0, {1})), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBaseAddress(), 0x40u);
  EXPECT_EQ(image.GetNumBlocks(), 1);
}

// Some lines have a single defect. In ":020010005599" the checksum fits the bytes present (02 + 10
// + 55 = 67, and 67 + 99 = 100 in hex), so only the count gives it away. The last two HexRecord
// lines are refused for the length of their address alone.
TEST(HexFileSeggerLoad, DamagedLinesStopTheLoadAndKeepWhatCameBefore) {
  const std::string good = HexRecord(0x0000, 0, {0xAA});
  const std::string cases[] = {
      ":0100100055A9",                         // wrong checksum (should be 9A)
      ":01001000559",                          // last digit cut off
      ":010010",                               // cut after the address
      ":00000001",                             // no checksum at all
      ":020010005599",                         // fewer data bytes than its count
      ":0100100055669A",                       // more data bytes than its count
      ":0100100055  9A",                       // blanks inside the digits
      "01001000559A",                          // no start code
      ":01001000G59A",                         // not a hex digit
      ":01001000-19A",                         // a sign strtoul would take
      ":0x001000559A",                         // a prefix strtoul would take
      HexRecord(0, 2, {0x10}),                 // segment address of one byte
      HexRecord(0, 4, {0x00, 0x01, 0x02}),     // linear address of three bytes
      ":",
  };
  for (const std::string& bad : cases) {
    CHexFileSegger image(16, 0);
    // The bad line stands between two good ones: the first must stay in block 0, and the last, at
    // 0x0100, would create block 0x10 if reading went on.
    const std::string text = good + "\r\n" + bad + "\r\n" + HexRecord(0x0100, 0, {0xBB}) + "\r\n";
    EXPECT_EQ(image.LoadFromString(text), CHexFileSegger::HexInvalidRecord) << bad;
    BlockData first(16, 0xFF);
    first[0] = 0xAA;
    EXPECT_EQ(image.GetBlock(0), first) << bad;
    EXPECT_TRUE(image.GetBlock(0x10).empty()) << "a line after " << bad << " was loaded";
  }
}

// Start address records (types 3 and 5) neither store bytes nor shift the data after them: 0x20
// still lands in block 2. The end record does not end the load, so the record behind it fills
// block 3.
TEST(HexFileSeggerLoad, ReadsOnAfterEndOfFileAndIgnoresStartAddresses) {
  CHexFileSegger image(16, 0);
  const std::string text = HexRecord(0, 3, {0x00, 0x00, 0x12, 0x34}) + "\n" + HexRecord(0, 5, {0, 0, 0x12, 0x34}) +
                           "\n" + HexRecord(0x20, 0, {0x01}) + "\n:00000001FF\n" + HexRecord(0x30, 0, {0x02}) + "\n";
  ASSERT_EQ(image.LoadFromString(text), CHexFileSegger::HexOk);
  // at() throws on an empty block, so a missing block fails the test instead of being read out of
  // bounds.
  EXPECT_EQ(image.GetBlock(2).at(0), 0x01);
  EXPECT_EQ(image.GetBlock(3).at(0), 0x02);
  EXPECT_EQ(image.GetNumBlocks(), 2);
}

TEST(HexFileSeggerLoad, BlanksAroundAndBetweenRecordsDoNotMatter) {
  CHexFileSegger image(16, 0);
  // Vertical tab and form feed count as blanks too, and the last record needs no line break behind
  // it.
  const std::string text = "\r\n \t" + HexRecord(0x00, 0, {0x01}) + " \t\r\n   \r\n\n\v\f\r\n\t" +
                           HexRecord(0x01, 0, {0x02}) + "  ";
  ASSERT_EQ(image.LoadFromString(text), CHexFileSegger::HexOk);
  const BlockData block = image.GetBlock(0);
  ASSERT_EQ(block.size(), 16u);
  EXPECT_EQ(block[0], 0x01);
  EXPECT_EQ(block[1], 0x02);
}

TEST(HexFileSeggerLoad, LaterBytesForTheSameAddressReplaceEarlierOnes) {
  CHexFileSegger image(16, 0);
  // The second record covers offsets 4 and 5 only; the other 14 bytes must keep their first
  // values.
  ASSERT_EQ(image.LoadFromString(HexRecord(0x00, 0, Bytes(16, 0x10)) + "\n" + HexRecord(0x04, 0, {0xEE, 0xEF})),
            CHexFileSegger::HexOk);
  BlockData expected = Bytes(16, 0x10);
  expected[4] = 0xEE;
  expected[5] = 0xEF;
  EXPECT_EQ(image.GetBlock(0), expected);
}

TEST(HexFileSeggerLoad, TopOfTheAddressSpaceLoadsAndBeyondItIsRefused) {
  const std::string top = HexRecord(0, 4, {0xFF, 0xFF}) + "\n";
  CHexFileSegger image(16, 0);
  // 0xFFFF0000 + 0xFFF0 = 0xFFFFFFF0, so 16 bytes end exactly on the last 32-bit address.
  ASSERT_EQ(image.LoadFromString(top + HexRecord(0xFFF0, 0, Bytes(16, 0))), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBaseAddress(), 0xFFFFFFF0u);
  EXPECT_EQ(image.GetBlock(0x0FFFFFFF), Bytes(16, 0));

  // Data may run on past the record's 16-bit address, but not past 4 GiB.
  EXPECT_EQ(image.LoadFromString(top + HexRecord(0xFFF0, 0, Bytes(17, 0))), CHexFileSegger::HexInvalidRecord);
  // The record is refused as a whole: its first 16 bytes would fit but are not stored, and the
  // blocks of the previous load are gone too.
  EXPECT_EQ(image.GetNumBlocks(), 0);
  // Going back to upper address 0 is allowed. The two bytes at 0xFFFF then carry into 0x10000, the
  // start of block 0x1000, instead of wrapping to address 0.
  ASSERT_EQ(image.LoadFromString(top + HexRecord(0x0000, 0, {0}) + "\n" + HexRecord(0, 4, {0x00, 0x00}) + "\n" +
                                 HexRecord(0xFFFF, 0, {1, 2})),
            CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetBlock(0x0FFF).at(15), 1);
  EXPECT_EQ(image.GetBlock(0x1000).at(0), 2);
}

TEST(HexFileSeggerLoad, NoTextIsAnInvalidFileAndEmptiesTheImage) {
  CHexFileSegger image(16, 0);
  // Gives the image a block first, so that the zero count below proves it was emptied.
  ASSERT_EQ(image.LoadFromString(HexRecord(0, 0, {1})), CHexFileSegger::HexOk);
  EXPECT_EQ(image.LoadFromString(""), CHexFileSegger::HexInvalidFile);
  EXPECT_EQ(image.GetNumBlocks(), 0);
  EXPECT_EQ(image.GetBaseAddress(), 0u);
  // Only blanks: a valid text without data.
  EXPECT_EQ(image.LoadFromString(" \r\n\r\n"), CHexFileSegger::HexOk);
  EXPECT_EQ(image.GetNumBlocks(), 0);
}

TEST(HexFileSeggerLoad, FileThatCannotBeReadLeavesTheImageAsItWas) {
  TempDir dir;
  CHexFileSegger image(16, 0);
  ASSERT_EQ(image.LoadFromFile(dir.Write("a.hex", HexRecord(0x20, 0, {7}) + "\r\n")), CHexFileSegger::HexOk);
  EXPECT_EQ(image.LoadFromFile(dir.File("missing.hex")), CHexFileSegger::HexInvalidFile);
  EXPECT_EQ(image.LoadFromFile(dir.File("")), CHexFileSegger::HexInvalidFile);  // the folder itself
  {
    const HangGuard guard;
    EXPECT_EQ(image.LoadFromFile(dir.Fifo("fifo.hex")), CHexFileSegger::HexInvalidFile);
  }
  EXPECT_EQ(image.GetBlock(2).at(0), 7);
  EXPECT_EQ(image.LoadFromFile(dir.Write("empty.hex", "")), CHexFileSegger::HexInvalidFile);
  EXPECT_EQ(image.GetNumBlocks(), 0);
}

}  // namespace
