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

// The checksum makes the record's bytes sum to 0 modulo 256: 0x01 + 0xFF = 0x100. No line end is
// included, so each test chooses what follows the record, and a file that stops right here is
// refused.
const std::string kEnd = ":00000001FF";

// Status and table travel together so that a test can check both that a load was refused and that
// it left no data behind.
struct Loaded {
    QLON8051_STATUS status;
    ContentTable table;
};

// Writes the text to a file in a new temporary directory and reads it with a new reader, so no
// state carries over between loads. The table starts with one byte at address 7; without that
// entry, an empty table after a refusal would not show that the reader cleared it.
Loaded LoadText(const std::string& text, ImageBounds bounds = CodeBounds(), WORD hardwareId = 32,
                int bank = CHexFile::kNoBank) {
    TempDir dir;
    CHexFile hex;
    Loaded out{0, {{7, {1}}}};  // PrepareDownLoad must empty it
    out.status = hex.PrepareDownLoad(dir.Write("in.hex", text), bounds, hardwareId, bank, out.table);
    return out;
}

// The line end goes after every line, the last one too. A file that must stop without one is built
// by adding its last record outside this call.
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

    // The segment base 0x10010 and the offset 0x10 share a bit: adding gives 0x10020, an OR would
    // stay at 0x10010. The table size of 1 also shows that the address record makes no entry of
    // its own.
    const auto second = LoadText(Lines({HexLine(2, 0, {0x10, 0x01}), HexLine(0, 0x10, {0x5A}), kEnd}));
    ASSERT_EQ(second.status, 0);
    ASSERT_EQ(second.table.size(), 1u);
    EXPECT_EQ(second.table[0].address, 0x10020);
}

// Each address record replaces the base before it, whichever of the two types it is. 0x0001 as
// upper half puts 0x2345 at 0x12345; segment 0x0010 then gives 0x100 + 1 = 0x101, not 0x10101; the
// linear record of zero drops the segment, so the last byte lands at 2, not 0x102.
TEST(HexFile, LinearRecordsSetUpperBitsAndTheLastAddressRecordWins) {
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

TEST(HexFile, LfCrLfAndLoneCrLoadTheSameImage) {
    std::vector<std::string> lines;
    for (unsigned a = 0; a < 0x400; a += 16) {
        Bytes data(16);
        for (unsigned k = 0; k < 16; ++k) data[k] = static_cast<BYTE>(a * 7 + k);
        lines.push_back(HexLine(0, a, data));
    }
    lines.push_back(kEnd);
    const auto lf = LoadText(Lines(lines, "\n"));
    const auto crlf = LoadText(Lines(lines, "\r\n"));
    const auto cr = LoadText(Lines(lines, "\r"));
    ASSERT_EQ(lf.status, 0);
    ASSERT_EQ(crlf.status, 0);
    ASSERT_EQ(cr.status, 0);
    EXPECT_EQ(ImageOf(lf.table), ImageOf(crlf.table));
    EXPECT_EQ(ImageOf(lf.table), ImageOf(cr.table));
    // Equal images alone would also pass if all three loads went wrong in the same way, so the
    // last byte is checked by value: 0x3F0 * 7 + 15 = 7071, which is 0x9F as a byte.
    EXPECT_EQ(ImageOf(lf.table)[0x3FF], static_cast<BYTE>(0x3F0 * 7 + 15));
}

// Types 03 and 05 have valid checksums and four bytes each, yet add nothing to the table: its
// single entry comes from the data record, written in lowercase digits.
TEST(HexFile, SkipsOtherRecordTypesAndAcceptsLowercase) {
    const auto loaded = LoadText(Lines({":0400000300001234b3", ":0400000500001234b1", ":03000000abcdef96", kEnd}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 1u);
    EXPECT_EQ(loaded.table[0].address, 0);
    EXPECT_EQ(loaded.table[0].data, (Bytes{0xAB, 0xCD, 0xEF}));
}

TEST(HexFile, DamagedFilesAreRefusedWithNothingLoaded) {
    // These bytes sum to 0x0A, so the right checksum is F6; the bad checksum case is off by one.
    // The first nine characters are the mark, count, address and type, which cuts the record just
    // before its data.
    const std::string data = HexLine(0, 0x100, {1, 2, 3});
    const struct {
        const char* what;
        std::string text;
        // 146 stands for a file that is malformed, 48 for a well-formed one with a byte outside
        // the bounds. A record that starts inside is refused as well when it runs out: two bytes
        // at 0x7FFF reach 0x8000, two at 0x7BFF reach 0x7C00.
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
        // Code ends below 0x8000, and 0x7C00 to 0x7DFF is barred, both ends included. Several
        // cases hold a good record ahead of the bad one, and that one must not stay in the table
        // either.
        const auto loaded = LoadText(c.text, ImageBounds{0x8000, 0x7C00, 0x7DFF});
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_TRUE(loaded.table.empty());
    }
}

// Each refusal names the line and what is wrong with it. Record types other
// than 00 to 05 are no Intel hex; a line ends right after its checksum, as
// other hex tools insist too.
TEST(HexFile, NamesTheLineAndWhatIsWrongWithIt) {
    const std::string data = HexLine(0, 0x100, {1, 2, 3});
    const std::string end = kEnd + "\n";
    const struct {
        std::string text;
        QLON8051_STATUS status;
        // Compared whole, so any change of wording shows up here. An address refusal names the
        // first byte that does not fit, 0x7C00 for a record starting at 0x7BFF. An empty line
        // ended by LF is passed over but counted, whereas one ended by CR LF is refused.
        std::string refusal;
    } cases[] = {
        {Lines({data, HexLine(0x06, 0, {0x12, 0x34}), kEnd}), 146,
         "Line 2: record type 06 is no Intel hex record type (00 to 05)."},
        {Lines({HexLine(0x10, 0, {}), kEnd}), 146, "Line 1: record type 10 is no Intel hex record type (00 to 05)."},
        {Lines({data, kEnd}, "\r\r\n"), 146,
         "Line 1: the checksum is followed by CR CR, not by the line end (LF or CR LF)."},
        {Lines({data, data + "  ", kEnd}), 146,
         "Line 2: the checksum is followed by a space, not by the line end (LF or CR LF)."},
        {Lines({data + "\t", kEnd}), 146, "Line 1: the checksum is followed by a tab, not by the line end (LF or CR LF)."},
        {Lines({data, data, data + "x", kEnd}), 146,
         "Line 3: the checksum is followed by 'x', not by the line end (LF or CR LF)."},
        {Lines({data, ":03010000010203F5", kEnd}), 146, "Line 2: the checksum is F5H where the record's bytes need F6H."},
        {Lines({":030100000102G3F6", kEnd}), 146, "Line 1: 'G' is not a hexadecimal digit."},
        {data + "\n\r\n" + end, 146, "Line 2: the line does not start with the record mark ':'."},
        {Lines({data, data}), 146, "The file ends at line 3 without an end record (01)."},
        {Lines({data}) + kEnd, 146, "Line 2: the file ends without a line end after the record."},
        {data + "\n" + data.substr(0, 9), 146, "Line 2: the file ends inside the record."},
        {Lines({HexLine(2, 0, {0x10}), kEnd}), 146, "Line 1: the address record (02) has a byte count of 1 instead of 2."},
        {Lines({data, HexLine(0, 0x7BFF, {1, 2}), kEnd}), 48,
         "Line 2: address 0x7C00 is outside the part's code flash 0x0000-0x7FFF without 0x7C00-0x7DFF."},
        {Lines({data, "", HexLine(0, 0x8000, {1}), kEnd}), 48,
         "Line 3: address 0x8000 is outside the part's code flash 0x0000-0x7FFF without 0x7C00-0x7DFF."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CHexFile hex;
        ContentTable table;
        // The capture must be closed before the next round opens another, since gtest allows one
        // at a time. An ASSERT that returned in between would leave it open.
        testing::internal::CaptureStderr();
        EXPECT_EQ(hex.PrepareDownLoad(dir.Write("in.hex", c.text), ImageBounds{0x8000, 0x7C00, 0x7DFF}, 0,
                                      CHexFile::kNoBank, table),
                  c.status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(hex.Refusal(), c.refusal);
        // Only for malformed files is the refusal text also required on stderr; for address errors
        // Refusal() alone is checked.
        if (c.status == 146) {
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
        }
        EXPECT_TRUE(table.empty());
    }
}

TEST(HexFile, ReportsWhyItFailed) {
    testing::internal::CaptureStderr();
    // The end record lacks its line end. The address reported is the one after the last data byte:
    // one byte at 0x1234 gives 1235H.
    LoadText(HexLine(0, 0x1234, {1}) + "\n" + kEnd);
    const std::string truncated = testing::internal::GetCapturedStderr();
    EXPECT_NE(truncated.find("is truncated, aborting flash."), std::string::npos) << truncated;
    EXPECT_NE(truncated.find("File Read failed at address 1235H."), std::string::npos) << truncated;

    testing::internal::CaptureStderr();
    LoadText("\r\n" + kEnd + "\n" + kEnd + "\n");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Record Marker not found.\n"), std::string::npos);
}

TEST(HexFile, PathProblems) {
    CHexFile hex;
    ContentTable table;
    // An empty path shares status 48 with an address out of bounds, while a file that is not there
    // has a status of its own.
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
    // CR LF puts two characters before the mark, one more than is allowed.
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("c.hex", "\r\n" + kEnd + "\n")));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("d.hex", Bytes{0x02, 0x05, 0x00})));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Write("e.hex", "")));
    EXPECT_FALSE(hex.ConfirmHexFileHeader(dir.Path("missing.hex")));
}

// For a banked part, bank b moves the window at 0x8000 up by (b - 1) * 0x8000, so bank 3 starts at
// 0x18000. Id 12 ignores the bank, and kNoBank leaves addresses as they are.
TEST(HexFile, BankedPartsMapTheUpperWindowPerBank) {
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
        // The mapping goes by each byte's address, not by the record's start: one record is split,
        // with two bytes staying below the window and two moving with the bank.
        EXPECT_EQ(image[0x7FFE], 1);
        EXPECT_EQ(image[0x7FFF], 2);
        EXPECT_EQ(image[c.expected], 3);
        EXPECT_EQ(image[c.expected + 1], 4);
    }
    // The last address below the window, which no bank moves.
    EXPECT_EQ(CHexFile::CalcBankedLinearAddress(0x7FFF, 3, 32), 0x7FFF);
}

// The bounds apply to the mapped address: 0x8000 itself would fit, but bank 3 turns it into
// 0x18000, one past the last byte.
TEST(HexFile, BankMappingBeyondTheCodeSizeIsRefused) {
    // Bank 3 of a part with 0x18000 bytes of code has no room.
    const auto loaded = LoadText(Lines({HexLine(0, 0x8000, {1}), kEnd}), CodeBounds(0x18000), 32, 3);
    EXPECT_EQ(loaded.status, 48);
}

TEST(HexFile, ScratchBoundsRefuseAddressesPastTheScratchSize) {
    // 0x3FF is the last address of 0x400 bytes; a second byte in the same record falls on 0x400
    // and refuses the file.
    EXPECT_EQ(LoadText(Lines({HexLine(0, 0x3FF, {1}), kEnd}), ImageBounds{0x400}).status, 0);
    EXPECT_EQ(LoadText(Lines({HexLine(0, 0x3FF, {1, 2}), kEnd}), ImageBounds{0x400}).status, 48);
}

}  // namespace
