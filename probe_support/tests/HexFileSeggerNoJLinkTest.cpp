// New blocks when no J-Link library can be found. Its own program, so that no
// other test has loaded the stand-in library first.
#include <vector>

#include "TestFiles.h"
#include "segger/HexFileSegger.h"

namespace {

TEST(HexFileSeggerPersist, WithoutTheJLinkLibraryBlocksStayFF) {
  CHexFileSegger image(16, 1);
  ASSERT_EQ(image.LoadFromString(HexRecord(0x0003, 0, {0x77})), CHexFileSegger::HexOk);
  std::vector<unsigned char> expected(16, 0xFF);
  expected[3] = 0x77;
  EXPECT_EQ(image.GetBlock(0), expected);
}

}  // namespace
