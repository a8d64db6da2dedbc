// The object-file front end: format detection and handing the table over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjFileFixtures.h"
#include "SymFile.h"

namespace {

using objtest::Bytes;
using objtest::CodeBounds;
using objtest::Concat;
using objtest::Omf51Content;
using objtest::Omf51ModuleEnd;
using objtest::Omf51ModuleHeader;
using objtest::Record;
using objtest::TempDir;

TEST(SymFile, TellsTheFormatByItsFirstModuleRecord) {
    const struct {
        const char* what;
        Bytes file;
        BOOL known;
    } cases[] = {
        {"OMF-51 module header", Omf51ModuleHeader(), true},
        {"OMF-51 record 0x40", Record(0x40, {1, 2}), true},
        {"OMF2 record 0xC4", Record(0xC4, {1}), true},
        {"OMF2 record 0xC8", Record(0xC8, {1}), true},
        {"other records first", Concat({Record(0x70, Bytes(300, 0x02)), Record(0x12, {}), Record(0xC8, {})}), true},
        {"only other records", Concat({Record(0x70, {0x02, 0xC4}), Record(0x12, {})}), false},
        {"Intel hex", Bytes{':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\n'}, false},
        {"header cut short", Bytes{0x70, 0x05}, false},
        {"a program image that begins with a long jump", Bytes{0x02, 0x00, 0x06, 0x02, 0x00, 0xAA, 0x75, 0x81, 0x14},
         false},
        {"a module header whose bytes do not sum to 0", [] {
             Bytes b = Omf51ModuleHeader();
             b.back() ^= 0x01;
             return b;
         }(), false},
        {"a module header running past the end", Bytes{0x02, 0x10, 0x00, 0x04, 't'}, false},
        {"skip past the end", Bytes{0x70, 0xFF, 0xFF, 0x02, 0x00, 0x00}, false},
        {"empty", Bytes{}, false},
        // Junk is told at its first record: no record is empty, and every
        // one sums to 0 with its checksum byte.
        {"NUL bytes", Bytes(1 << 16, 0x00), false},
        {"a record before the header whose bytes do not sum to 0",
         Concat({Bytes{0x70, 0x02, 0x00, 0x01, 0x02}, Omf51ModuleHeader()}), false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSymFile sym;
        EXPECT_EQ(sym.ConfirmKnownFileFormat(dir.Write("f.obj", c.file)), c.known);
    }
    CSymFile sym;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sym.ConfirmKnownFileFormat(dir.Path("missing.obj")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open file '"), std::string::npos);
}

TEST(SymFile, PrepareDownLoadRefusesWhatIsNoOmfFile) {
    TempDir dir;
    CSymFile sym;
    // 144 means the file was read but is no OMF file; 145 below means it could not be opened.
    EXPECT_EQ(sym.PrepareDownLoad(dir.Write("a.hex", std::string(":00000001FF\n")), CodeBounds()), 144);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sym.PrepareDownLoad(dir.Path("missing.omf"), CodeBounds()), 145);
    // Ends the capture although the text is not checked, because googletest allows only one
    // capture of stderr at a time.
    testing::internal::GetCapturedStderr();
}

TEST(SymFile, ALoadReplacesTheTableAndAFailedOneEmptiesIt) {
    TempDir dir;
    CSymFile sym;
    // The files differ in address and length, two bytes at 0x10 against one at 0x20, so leftovers
    // of the first would show in the entry count and in the data size.
    const Bytes first = Concat({Omf51ModuleHeader(), Omf51Content(0, 0x10, {1, 2}), Omf51ModuleEnd()});
    const Bytes second = Concat({Omf51ModuleHeader(), Omf51Content(0, 0x20, {3}), Omf51ModuleEnd()});
    ASSERT_EQ(sym.PrepareDownLoad(dir.Write("1.omf", first), CodeBounds()), 0);
    ASSERT_EQ(sym.PrepareDownLoad(dir.Write("2.omf", second), CodeBounds()), 0);
    ASSERT_EQ(sym.ContentTableSize(), 1u);
    EXPECT_EQ(sym.GetContentEntry(0)->address, 0x20);
    // An index past the end gives null, so a caller can test for it.
    EXPECT_EQ(sym.GetContentEntry(1), nullptr);
    EXPECT_EQ(sym.ContentTableDataSize(), 1u);
    EXPECT_EQ(sym.FileFormat(), CSymFile::kFormatOmf51);

    testing::internal::CaptureStderr();
    // Without the module end record the load fails with 146.
    EXPECT_EQ(sym.PrepareDownLoad(dir.Write("3.omf", Concat({Omf51ModuleHeader(), Omf51Content(0, 0, {1})})),
                                  CodeBounds()),
              146);
    testing::internal::GetCapturedStderr();
    // The content of the second file is gone too, so a failed load cannot lead to an older program
    // being downloaded.
    EXPECT_EQ(sym.ContentTableSize(), 0u);
}

TEST(SymFile, LoadContentIntoMemoryStopsAtTheFirstFailingStore) {
    TempDir dir;
    CSymFile sym;
    const Bytes file = Concat({Omf51ModuleHeader(), Omf51Content(0, 0x10, {1, 2, 3}), Omf51Content(0, 0x40, {4}),
                               Omf51ModuleEnd()});
    ASSERT_EQ(sym.PrepareDownLoad(dir.Write("a.omf", file), CodeBounds()), 0);

    std::vector<std::pair<DWORD, BYTE>> stored;
    EXPECT_EQ(sym.LoadContentIntoMemory([&](DWORD address, BYTE value) -> QLON8051_STATUS {
        stored.emplace_back(address, value);
        return 0;
    }),
              0);
    // One call per byte, in table order, and none for the gap from 0x13 to 0x3F.
    EXPECT_EQ(stored, (std::vector<std::pair<DWORD, BYTE>>{{0x10, 1}, {0x11, 2}, {0x12, 3}, {0x40, 4}}));

    stored.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sym.LoadContentIntoMemory([&](DWORD address, BYTE value) -> QLON8051_STATUS {
        stored.emplace_back(address, value);
        // Refuses the second byte. It is recorded before the refusal, which is why two entries are
        // expected below; the first byte stays stored, and 48 reaches the caller unchanged.
        return address == 0x11 ? 48 : 0;
    }),
              48);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Flash Download Cancelled!"), std::string::npos);
    EXPECT_EQ(stored.size(), 2u);
}

TEST(ContentBounds, NamesTheFirstRefusedByteOfARun) {
    const ImageBounds bounds{0x8000, 0x7C00, 0x7DFF};
    const struct {
        long address;
        size_t count;
        const char* message;  // empty: accepted
    } cases[] = {
        {0x7BF0, 0x10, ""},
        {0x7E00, 0x200, ""},
        {0x7BF0, 0x800, "address 31744 which is restricted"},
        {0x7E00, 0x201, "address 32768 which is not within"},
        {0x8000, 1, "address 32768 which is not within"},
        {-1, 2, "address -1 which is not within"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ContentTable table{{0, {1}}, {c.address, Bytes(c.count, 0)}};
        testing::internal::CaptureStderr();
        std::string why;
        const QLON8051_STATUS status = CheckContentBounds(table, bounds, why);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, *c.message ? 48 : 0);
        EXPECT_EQ(why.empty(), !*c.message) << why;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace
