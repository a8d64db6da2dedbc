// The readers on the example programs SDCC builds: the hex image must equal
// makebin's binary, and the linker's OMF-51 file must give the same code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ObjFileFixtures.h"
#include "QlonExamples.h"
#include "SymFile.h"
#include "hexfile.h"

namespace {

using objtest::Bytes;
using objtest::CodeBounds;
using objtest::ImageOf;
using objtest::ReadBytes;

struct Example {
    const char* name;
    const char* hex;
    const char* bin;
    const char* omf;
};

const Example kExamples[] = {
    {"counter", qlonexamples::kCounterHex, qlonexamples::kCounterBin, qlonexamples::kCounterOmf},
    {"sort", qlonexamples::kSortHex, qlonexamples::kSortBin, qlonexamples::kSortOmf},
    {"banked", qlonexamples::kBankedHex, qlonexamples::kBankedBin, qlonexamples::kBankedOmf},
};

Bytes HexImage(const std::string& path) {
    CHexFile hex;
    ContentTable table;
    EXPECT_EQ(hex.PrepareDownLoad(path, CodeBounds(), 32, CHexFile::kNoBank, table), 0) << path;
    return ImageOf(table);
}

TEST(SdccObjFiles, HexImageEqualsMakebinBinary) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        const Bytes bin = ReadBytes(example.bin);
        ASSERT_GT(bin.size(), 16u);
        const Bytes image = HexImage(example.hex);
        EXPECT_TRUE(std::equal(bin.begin(), bin.end(), image.begin()));
        // Nothing beyond the binary's end.
        EXPECT_EQ(std::count(image.begin() + static_cast<long>(bin.size()), image.end(), 0xFF),
                  static_cast<long>(image.size() - bin.size()));
    }
}

TEST(SdccObjFiles, CrLfCopyOfARealFileLoadsTheSameImage) {
    const Bytes lf = ReadBytes(qlonexamples::kSortHex);
    std::string crlf;
    for (BYTE c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += static_cast<char>(c);
    }
    objtest::TempDir dir;
    EXPECT_EQ(HexImage(dir.Write("sort-crlf.hex", crlf)), HexImage(qlonexamples::kSortHex));
}

TEST(SdccObjFiles, Omf51FileGivesTheHexFilesCode) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        CSymFile sym;
        ASSERT_TRUE(sym.ConfirmKnownFileFormat(example.omf));
        ASSERT_EQ(sym.PrepareDownLoad(example.omf, CodeBounds()), 0);
        EXPECT_EQ(sym.FileFormat(), CSymFile::kFormatOmf51);
        ASSERT_GT(sym.ContentTableDataSize(), 16u);

        // The linker writes bank windows as they are addressed; the hex file
        // holds the chip's linear layout, where a banked part's hex loader
        // puts them (bank 2 for 0x8000-0xBFFF, bank 3 for 0xC000-0xFFFF).
        const bool banked = std::string(example.name) == "banked";
        Bytes mapped(0x20000, 0xFF);
        for (const ContentInfo& entry : sym.Content()) {
            for (size_t k = 0; k < entry.data.size(); ++k) {
                const long address = entry.address + static_cast<long>(k);
                const int bank = !banked ? CHexFile::kNoBank : address < 0xC000 ? 2 : 3;
                mapped.at(CHexFile::CalcBankedLinearAddress(address, bank, 32)) = entry.data[k];
            }
        }
        EXPECT_TRUE(mapped == HexImage(example.hex));
    }
}

}  // namespace
