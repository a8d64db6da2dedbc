// The Intel hex reader, through files on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjFileFixtures.h"
#include "hexfile.h"

namespace {

using objtest::Bytes;
using objtest::CodeBounds;
using objtest::HexLine;
using objtest::ImageOf;
using objtest::TempDir;

// The record's checksum closes the sum to zero: 00+00+00+01+FF = 0x100. It carries no line ending,
// so each test decides whether one follows, which matters because an end record without one counts
// as truncated.
const std::string kEnd = ":00000001FF";

struct Loaded {
    QLON8051_STATUS status;
    ContentTable table;
};

Loaded LoadText(const std::string& text, ImageBounds bounds = CodeBounds(), WORD hardwareId = 32,
                int bank = CHexFile::kNoBank) {
    TempDir dir;
    CHexFile hex;
    // The stale entry gives the empty-table checks on refused files their meaning: a reader that
    // returned early without clearing the table would still show one block at address 7.
    Loaded out{0, {{7, {1}}}};  // PrepareDownLoad must empty it
    out.status = hex.PrepareDownLoad(dir.Write("in.hex", text), bounds, hardwareId, bank, out.table);
    return out;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& eol = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

TEST(HexFile, SegmentRecordAddsSegmentTimesSixteen) {
    // 0x1000 x 16 + 0x10 and 0x1001 x 16 + 0x10: the second differs from an OR.
    const auto first = LoadText(Lines({":020000021000EC", ":01001000AA45", kEnd}));
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(ImageOf(first.table)[0x10010], 0xAA);

    const auto second = LoadText(Lines({HexLine(2, 0, {0x10, 0x01}), HexLine(0, 0x10, {0x5A}), kEnd}));
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(second.table.size(), 1u);
    // 0x1001 x 16 = 0x10010, plus the offset 0x10 gives 0x10020. OR-ing the two would leave
    // 0x10010, since both have bit 4 set.
    EXPECT_EQ(second.table[0].address, 0x10020);
}

TEST(HexFile, LinearRecordsSetUpperBitsAndTheLastAddressRecordWins) {
    // Each address record replaces the base of the one before, whichever kind it was. Linear
    // 0x0001 gives 0x10000 + 0x2345 = 0x12345; segment 0x0010 then gives 0x100 + 1 = 0x101, not
    // 0x10101; linear 0 brings the last byte down to 0x0002.
    const auto loaded = LoadText(Lines({HexLine(4, 0, {0x00, 0x01}), HexLine(0, 0x2345, {1, 2}),
                                        HexLine(2, 0, {0x00, 0x10}), HexLine(0, 0x0001, {3}),
                                        HexLine(4, 0, {0x00, 0x00}), HexLine(0, 0x0002, {4}), kEnd}));
    ASSERT_EQ(loaded.status, 0);
    const Bytes image = ImageOf(loaded.table);
    EXPECT_EQ(image[0x12345], 1);
    EXPECT_EQ(image[0x12346], 2);
    EXPECT_EQ(image[0x00101], 3);
    EXPECT_EQ(image[0x00002], 4);
}

TEST(HexFile, CrLfAndLfLoadTheSameImage) {
    std::vector<std::string> lines;
    // Sixty-four records of 16 bytes fill 0x000 to 0x3FF without a gap, so a reader that loses its
    // place at a line ending shows up somewhere in the image.
    for (unsigned a = 0; a < 0x400; a += 16) {
        Bytes data(16);
        for (unsigned k = 0; k < 16; ++k) data[k] = static_cast<BYTE>(a * 7 + k);
        lines.push_back(HexLine(0, a, data));
    }
    lines.push_back(kEnd);
    const auto lf = LoadText(Lines(lines, "\n"));
    const auto crlf = LoadText(Lines(lines, "\r\n"));
    ASSERT_EQ(lf.status, 0);
    ASSERT_EQ(crlf.status, 0);
    EXPECT_EQ(ImageOf(lf.table), ImageOf(crlf.table));
    // Comparing the two images alone would pass if both were wrong in the same way, so the last
    // byte is also checked against its source: 0x3F0 * 7 + 15 = 7071, which is 0x9F as a byte.
    EXPECT_EQ(ImageOf(lf.table)[0x3FF], static_cast<BYTE>(0x3F0 * 7 + 15));
}

TEST(HexFile, SkipsOtherRecordTypesAndAcceptsLowercase) {
    // The type 03 and 05 records hold four bytes each at offset 0. Had they been taken as data,
    // they would have added to the table, which must hold just the block from the type 00 record.
    const auto loaded = LoadText(Lines({":0400000300001234b3", ":0400000500001234b1", ":03000000abcdef96", kEnd}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 1u);
    EXPECT_EQ(loaded.table[0].address, 0);
    EXPECT_EQ(loaded.table[0].data, (Bytes{0xAB, 0xCD, 0xEF}));
}

TEST(HexFile, DamagedFilesAreRefusedWithNothingLoaded) {
    const std::string data = HexLine(0, 0x100, {1, 2, 3});
    // Several cases place a good record before the fault, so what was already parsed must be
    // dropped too. The first checksum is off by one: 03+01+00+00+01+02+03 = 0x0A needs F6, not F5.
    // The cut at nine characters keeps the length, address and type but no data.
    const struct {
        const char* what;
        std::string text;
        QLON8051_STATUS status;
    } cases[] = {
        {"bad checksum", ":03010000010203F5\n" + kEnd + "\n", 146},
        {"non-hex digit", ":030100000102G3F6\n" + kEnd + "\n", 146},
        {"end record without line end", data + "\n" + kEnd, 146},
        {"no end record", data + "\n", 146},
        {"cut inside a record", data.substr(0, 9), 146},
        {"two stray characters inside", data + "\n\r\n" + kEnd + "\n", 146},
        {"empty file", "", 146},
        {"segment record of one byte", HexLine(2, 0, {0x10}) + "\n" + data + "\n" + kEnd + "\n", 146},
        {"linear record of three bytes", HexLine(4, 0, {0, 0, 1}) + "\n" + kEnd + "\n", 146},
        {"byte at the code size", data + "\n" + HexLine(0, 0x7FFF, {1, 2}) + "\n" + kEnd + "\n", 48},
        {"byte beyond the code size via a linear record",
         HexLine(4, 0, {0x00, 0x02}) + "\n" + HexLine(0, 0, {1}) + "\n" + kEnd + "\n", 48},
        {"byte in the restricted range", HexLine(0, 0x7BFF, {1, 2}) + "\n" + kEnd + "\n", 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Code ends at 0x8000 and 0x7C00 to 0x7DFF is restricted. The records at 0x7FFF and 0x7BFF
        // start on an allowed byte, and their second byte lands on 0x8000 and 0x7C00, so a check
        // of the start address alone would let them through.
        const auto loaded = LoadText(c.text, ImageBounds{0x8000, 0x7C00, 0x7DFF});
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_TRUE(loaded.table.empty());
    }
}

TEST(HexFile, ReportsWhyItFailed) {
    testing::internal::CaptureStderr();
    // The end record has no line ending, which makes the file truncated. The reported address is
    // the one after the last byte loaded: one byte at 0x1234 gives 1235H.
    LoadText(HexLine(0, 0x1234, {1}) + "\n" + kEnd);
    const std::string truncated = testing::internal::GetCapturedStderr();
    EXPECT_NE(truncated.find("is truncated, aborting flash."), std::string::npos) << truncated;
    EXPECT_NE(truncated.find("File Read failed at address 1235H."), std::string::npos) << truncated;

    testing::internal::CaptureStderr();
    // Two characters stand before the first marker, one more than the reader skips.
    LoadText("\r\n" + kEnd + "\n" + kEnd + "\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Record Marker not found.\n"), std::string::npos);
}

TEST(HexFile, PathProblems) {
    CHexFile hex;
    ContentTable table;
    // An empty path is refused as a bad argument with 48, apart from the status for a file that
    // cannot be opened.
    EXPECT_EQ(hex.PrepareDownLoad("", CodeBounds(), 32, CHexFile::kNoBank, table), 48);
    TempDir dir;
    EXPECT_EQ(hex.PrepareDownLoad(dir.Path("missing.hex"), CodeBounds(), 32, CHexFile::kNoBank, table),
              CHexFile::kCannotOpen);
}

TEST(HexFile, ConfirmHexFileHeaderAllowsOneCharacterBeforeTheMarker) {
    TempDir dir;
    CHexFile hex;
    EXPECT_TRUE(hex.ConfirmHexFileHeader(dir.Write("a.hex", kEnd + "\n")));
    EXPECT_TRUE(hex.ConfirmHexFileHeader(dir.Write("b.hex", "\n" + kEnd + "\n")));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("c.hex", "\r\n" + kEnd + "\n")));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("d.hex", Bytes{0x02, 0x05, 0x00})));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("e.hex", "")));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Path("missing.hex")));
}

TEST(HexFile, BankedPartsMapTheUpperWindowPerBank) {
    // For ids 32, 7 and 42 the window at 0x8000 moves to bank * 0x8000, so bank 3 gives 0x18000
    // and bank 1 changes nothing. Id 12 ignores the bank number, and kNoBank leaves addresses as
    // they are in the file.
    const struct {
        WORD hardwareId;
        int bank;
        long expected;  // where 0x8000 lands
    } cases[] = {
        {32, 1, 0x8000}, {32, 2, 0x10000}, {32, 3, 0x18000}, {7, 3, 0x18000},
        {42, 2, 0x10000}, {12, 3, 0x8000},  {32, CHexFile::kNoBank, 0x8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.hardwareId << " bank " << c.bank);
        // Starts below the window and runs into it: the low bytes stay put.
        const auto loaded = LoadText(Lines({HexLine(0, 0x7FFE, {1, 2, 3, 4}), kEnd}), CodeBounds(), c.hardwareId,
                                     c.bank);
        ASSERT_EQ(loaded.status, 0);
        const Bytes image = ImageOf(loaded.table);
        // The record covers 0x7FFE to 0x8001, so the mapping has to work byte by byte. Moving the
        // whole record by its start address would put either the first two or the last two bytes
        // in the wrong place.
        EXPECT_EQ(image[0x7FFE], 1);
        EXPECT_EQ(image[0x7FFF], 2);
        EXPECT_EQ(image[c.expected], 3);
        EXPECT_EQ(image[c.expected + 1], 4);
    }
    EXPECT_EQ(CHexFile::CalcBankedLinearAddress(0x7FFF, 3, 32), 0x7FFF);
}

TEST(HexFile, BankMappingBeyondTheCodeSizeIsRefused) {
    // Bank 3 of a part with 0x18000 bytes of code has no room.
    const auto loaded = LoadText(Lines({HexLine(0, 0x8000, {1}), kEnd}), CodeBounds(0x18000), 32, 3);
    // The limit applies to the mapped address. 0x8000 itself would fit, but bank 3 turns it into
    // 0x18000, the first address past the end.
    EXPECT_EQ(loaded.status, 48);
}

TEST(HexFile, ScratchBoundsRefuseAddressesPastTheScratchSize) {
    // 0x3FF is the last byte of a 0x400-byte scratch area; the second record's extra byte would
    // land on 0x400.
    EXPECT_EQ(LoadText(Lines({HexLine(0, 0x3FF, {1}), kEnd}), ImageBounds{0x400}).status, 0);
    EXPECT_EQ(LoadText(Lines({HexLine(0, 0x3FF, {1, 2}), kEnd}), ImageBounds{0x400}).status, 48);
}

}  // namespace
