// The OMF-51 and OMF2 readers, through the front end and files on disk.
#include <gtest/gtest.h>

#include <string>

#include "ObjFileFixtures.h"
#include "SymFile.h"

namespace {

using objtest::Bytes;
using objtest::CodeBounds;
using objtest::Concat;
using objtest::ImageOf;
using objtest::kOmf2End;
using objtest::kOmf2Header;
using objtest::Omf51BankHead;
using objtest::Omf51Content;
using objtest::Omf51ModuleEnd;
using objtest::Omf51ModuleHeader;
using objtest::TempDir;

// What one run of the reader left behind, held by value so the checks can look at it after the
// reader and its temp folder are gone.
struct Loaded {
    QLON8051_STATUS status;
    ContentTable table;
};

// Puts the bytes into a real file in a fresh folder and sends it through PrepareDownLoad, so
// format detection runs as well. The table is copied out whatever the status, which lets the
// failure tests check that a refused file leaves it empty.
Loaded Load(const Bytes& file, ImageBounds bounds = CodeBounds()) {
    TempDir dir;
    CSymFile sym;
    Loaded out;
    out.status = sym.PrepareDownLoad(dir.Write("in.omf", file), bounds);
    out.table = sym.Content();
    return out;
}

// ---- OMF-51 ----

TEST(Omf51File, UnbankedContentKeepsItsOffsetsWhateverTheSegment) {
    // With no bank head record the segment id must not move the data: segment 17 keeps 0x9000
    // here, while the next test maps the same id to a bank. The third record has an id, an offset
    // and a checksum but no data.
    const auto loaded = Load(Concat({Omf51ModuleHeader(), Omf51Content(0, 0x0000, {0x02, 0x00, 0x06}),
                                     Omf51Content(17, 0x9000, {0xAA}), Omf51Content(3, 0x1234, {}),
                                     Omf51ModuleEnd()}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 3u);
    EXPECT_EQ(loaded.table[0].address, 0x0000);
    EXPECT_EQ(loaded.table[0].data, (Bytes{0x02, 0x00, 0x06}));
    EXPECT_EQ(loaded.table[1].address, 0x9000);
    // A content record of length 4 gives an entry with no data.
    EXPECT_EQ(loaded.table[2].address, 0x1234);
    EXPECT_TRUE(loaded.table[2].data.empty());
}

TEST(Omf51File, BankHeadRecordAnywhereMapsSegmentsToBanks) {
    // For nonzero ids the expected address is (segid & 15) * 0x8000 + (offset & 0x7FFF). Segment
    // 18 at 0x8010 gives 2 * 0x8000 + 0x10 = 0x10010, and segment 16 at 0xC000 gives bank 0, so
    // 0x4000. Segment 0 is the exception and keeps its offset, 0x9234.
    const struct {
        BYTE segid;
        unsigned offset;
        long expected;
    } cases[] = {
        {0, 0x9234, 0x9234},   {1, 0x9234, 0x9234},  {17, 0x1234, 0x9234}, {2, 0x8010, 0x10010},
        {18, 0x8010, 0x10010}, {16, 0xC000, 0x4000}, {3, 0xFFFF, 0x1FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "segment " << int(c.segid));
        // The bank head record comes after the content it applies to.
        const auto loaded = Load(Concat({Omf51ModuleHeader(), Omf51Content(c.segid, c.offset, {0x5A}),
                                         Omf51BankHead(4), Omf51ModuleEnd()}));
        ASSERT_EQ(loaded.status, 0);
        ASSERT_EQ(loaded.table.size(), 1u);
        EXPECT_EQ(loaded.table[0].address, c.expected);
    }
}

TEST(Omf51File, EndsAtTheModuleEndRecord) {
    // A well-formed content record and then a broken one follow the module end. Reading on would
    // either add an entry or fail the file, so both checks below depend on stopping in time.
    const Bytes trailing = Omf51Content(0, 0x0100, {0xEE});
    const auto loaded = Load(Concat({Omf51ModuleHeader(), Omf51Content(0, 0x0010, {0x11}), Omf51ModuleEnd(),
                                     trailing, Bytes{0x06, 0xFF}}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 1u);
    // The trailing record would have stored 0xEE here, so the erased value shows that it was not
    // loaded.
    EXPECT_EQ(ImageOf(loaded.table)[0x0100], 0xFF);
}

TEST(Omf51File, DamagedFilesAreRefusedWithNothingLoaded) {
    const Bytes header = Omf51ModuleHeader();
    const Bytes content = Omf51Content(0, 0x0010, {1, 2, 3, 4});
    Bytes cut = Concat({header, content});
    // Drops the checksum and the last data byte, so the record's length field points past the end
    // of the file.
    cut.resize(cut.size() - 2);
    // Length 3 covers the segment id and offset but leaves no room for the checksum; the smallest
    // content record has length 4.
    Bytes shortContent = Concat({header, Bytes{0x06, 0x03, 0x00, 0x00, 0x10, 0x00}, Omf51ModuleEnd()});
    Bytes longBankHead = Omf51BankHead(32);
    // The fixture's body for 32 banks is 24 + 32 * 6 = 216 bytes, 217 with the checksum. That is
    // 0xD9 in the low length byte, so adding one does not carry into the high byte.
    longBankHead[1] += 1;  // one byte more than 32 banks
    longBankHead.insert(longBankHead.end() - 1, 0x00);
    Bytes bankCountPastBody = Omf51BankHead(2);
    // Index 4 is the second body byte, after the type and the two length bytes. The body still
    // holds two six-byte entries, so a third would run past it.
    bankCountPastBody[4] = 3;  // nbanks
    Bytes shortBankHead{0x2E, 0x10, 0x00};
    // Sixteen body bytes are fewer than the 24 the fixture puts ahead of its first bank entry.
    shortBankHead.resize(shortBankHead.size() + 0x10, 0);

    // Status 146 goes with files whose structure is wrong or that bring no data, and 48 with
    // well-formed files whose data does not fit. The two 48 rows use the 0x8000 bound: bank 4
    // starts at 0x20000, and two bytes from 0x7FFF end one byte too far.
    const struct {
        const char* what;
        Bytes file;
        QLON8051_STATUS status;
    } cases[] = {
        {"cut inside a content record", cut, 146},
        {"no module end record", Concat({header, content}), 146},
        {"module end record cut", Concat({header, content, Bytes{0x04, 0x0A}}), 146},
        {"content shorter than its header", shortContent, 146},
        {"bank head longer than 32 banks", Concat({header, longBankHead, content, Omf51ModuleEnd()}), 146},
        {"bank head with more banks than bytes",
         Concat({header, bankCountPastBody, content, Omf51ModuleEnd()}), 146},
        {"bank head shorter than its header", Concat({header, shortBankHead, content, Omf51ModuleEnd()}), 146},
        {"no content bytes at all", Concat({header, Omf51Content(0, 0x10, {}), Omf51ModuleEnd()}), 146},
        {"bank beyond the code size",
         Concat({header, Omf51BankHead(4), Omf51Content(4, 0x8000, {1}), Omf51ModuleEnd()}), 48},
        {"unbanked run past the code size", Concat({header, Omf51Content(0, 0x7FFF, {1, 2}), Omf51ModuleEnd()}),
         48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto loaded = Load(c.file, CodeBounds(0x8000));
        EXPECT_EQ(loaded.status, c.status);
        // Loading is all or nothing: content read before the fault must not stay in the table.
        EXPECT_TRUE(loaded.table.empty());
    }
}

// Every record ends in a checksum byte: one flipped bit anywhere after the
// module header (which tells the format) refuses the file, naming the
// record; the same file whole loads.
TEST(Omf51File, EveryRecordsChecksumIsChecked) {
    const Bytes header = Omf51ModuleHeader();
    const Bytes other = objtest::Record(0x0E, {0x00, 0x01, 's', 'e', 'g'});  // a record the reader passes over
    const Bytes bankHead = Omf51BankHead(2);
    const Bytes content = Omf51Content(0, 0x0010, {1, 2, 3, 4});
    const Bytes file = Concat({header, other, bankHead, content, Omf51ModuleEnd()});
    ASSERT_EQ(Load(file).status, 0);
    const struct {
        const char* what;
        size_t at;  // the record's offset
        BYTE type;
        size_t size;
    } records[] = {
        {"passed over", header.size(), 0x0E, other.size()},
        {"bank head", header.size() + other.size(), 0x2E, bankHead.size()},
        {"content", header.size() + other.size() + bankHead.size(), 0x06, content.size()},
        {"module end", header.size() + other.size() + bankHead.size() + content.size(), 0x04, Omf51ModuleEnd().size()},
    };
    TempDir dir;
    for (const auto& r : records) {
        // Its last data byte and its checksum byte itself.
        for (size_t flip : {r.at + r.size - 2, r.at + r.size - 1}) {
            SCOPED_TRACE(std::string(r.what) + " byte " + std::to_string(flip));
            Bytes damaged = file;
            damaged[flip] ^= 0x10;
            CSymFile sym;
            testing::internal::CaptureStderr();
            EXPECT_EQ(sym.PrepareDownLoad(dir.Write("bad.omf", damaged), CodeBounds()), 146);
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(sym.Content().empty());
            char place[64];
            std::snprintf(place, sizeof place, "The record at offset 0x%zX (type %02XH) has a bad checksum", r.at,
                          r.type);
            EXPECT_EQ(sym.Refusal().rfind(place, 0), 0u) << sym.Refusal();
        }
    }
}

TEST(Omf51File, LargestBankHeadRecordIsAccepted) {
    // The upper limit from the accepted side; the damaged-file test adds one byte to this same
    // record and expects a refusal.
    const auto loaded = Load(Concat({Omf51ModuleHeader(), Omf51BankHead(32), Omf51Content(1, 0x8000, {7}),
                                     Omf51ModuleEnd()}));
    ASSERT_EQ(loaded.status, 0);
    EXPECT_EQ(loaded.table.at(0).address, 0x8000);
}

// ---- OMF2 ----

TEST(Omf2File, ContentKeepsTheLow16BitsOfAnUnbankedAddress) {
    // With flags 0 the address is cut to 16 bits, so 0x00018000 becomes 0x8000. The 0x70 record
    // between the content records is skipped, and the entries stay in file order and are not
    // sorted by address.
    const auto loaded = Load(objtest::BuildOmf2({kOmf2Header,
                                                 {0x94, 0x00018000, 0, {0xA1, 0xA2}},
                                                 {0x70, 0, 0, {1, 2, 3}},
                                                 {0x94, 0x00000010, 0, {0xB1}},
                                                 {0x94, 0x00001234, 2, {0xC1}},
                                                 kOmf2End}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 3u);
    EXPECT_EQ(loaded.table[0].address, 0x8000);
    EXPECT_EQ(loaded.table[0].data, (Bytes{0xA1, 0xA2}));
    EXPECT_EQ(loaded.table[1].address, 0x0010);
    EXPECT_EQ(loaded.table[2].address, 0x1234);
}

TEST(Omf2File, EndsAtItsModuleEndRecord) {
    // Neither the second content record nor the unfamiliar 0x55 record behind the end record may
    // have an effect.
    const auto loaded = Load(objtest::BuildOmf2(
        {kOmf2Header, {0x94, 0x10, 0, {0x11}}, kOmf2End, {0x94, 0x20, 0, {0x22}}, {0x55, 0, 0, {}}}));
    ASSERT_EQ(loaded.status, 0);
    ASSERT_EQ(loaded.table.size(), 1u);
    EXPECT_EQ(loaded.table[0].address, 0x10);
}

// A CONTENT record ends in its checksum byte; the records the reader passes
// over are not read for one.
TEST(Omf2File, ContentChecksumIsChecked) {
    const Bytes file = objtest::BuildOmf2({kOmf2Header, {0x70, 0, 0, {1, 2, 3}}, {0x94, 0x10, 0, {1, 2, 3}}, kOmf2End});
    const size_t content = objtest::Omf2Record(kOmf2Header).size() + objtest::Omf2Record({0x70, 0, 0, {1, 2, 3}}).size();
    ASSERT_EQ(Load(file).status, 0);
    Bytes damaged = file;
    damaged[content + 13] ^= 0x01;  // the first data byte
    TempDir dir;
    CSymFile sym;
    EXPECT_EQ(sym.PrepareDownLoad(dir.Write("bad.omf2", damaged), CodeBounds()), 146);
    EXPECT_TRUE(sym.Content().empty());
    char text[96];
    std::snprintf(text, sizeof text, "The record at offset 0x%zX (type 94H) has a bad checksum: ", content);
    EXPECT_EQ(sym.Refusal().rfind(text, 0), 0u) << sym.Refusal();
    Bytes otherDamaged = file;
    otherDamaged[content - 2] ^= 0x01;
    EXPECT_EQ(Load(otherDamaged).status, 0);
}

TEST(Omf2File, DamagedOrUnloadableFilesAreRefused) {
    Bytes cut = objtest::BuildOmf2({kOmf2Header, {0x94, 0x10, 0, {1, 2, 3}}});
    // Just the checksum byte is missing, the smallest possible cut.
    cut.resize(cut.size() - 1);
    Bytes shortContent = objtest::BuildOmf2({kOmf2Header});
    // Ten bytes hold the fixed fields before the data but not the checksum, so even an empty
    // CONTENT record needs length 11.
    objtest::Append(shortContent, Bytes{0x94, 0x0A, 0x00});
    shortContent.resize(shortContent.size() + 10, 0);
    objtest::Append(shortContent, objtest::BuildOmf2({kOmf2End}));
    const struct {
        const char* what;
        Bytes file;
        QLON8051_STATUS status;
    } cases[] = {
        {"cut inside a CONTENT record", cut, 146},
        {"no module end record", objtest::BuildOmf2({kOmf2Header, {0x94, 0x10, 0, {1}}}), 146},
        {"CONTENT shorter than its header", shortContent, 146},
        {"banked address above 0xFFFF", objtest::BuildOmf2({kOmf2Header, {0x94, 0x18000, 2, {1}}, kOmf2End}), 48},
        {"unbanked address folded into the restricted range",
         objtest::BuildOmf2({kOmf2Header, {0x94, 0x17C00, 0, {1}}, kOmf2End}), 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The code size is 0x8000 with 0x7C00 to 0x7FFF barred. Address 0x17C00 folds to 0x7C00,
        // which lies inside the code size, so the last row is refused because of the barred range.
        const auto loaded = Load(c.file, ImageBounds{0x8000, 0x7C00, 0x7FFF});
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_TRUE(loaded.table.empty());
    }
}

}  // namespace
