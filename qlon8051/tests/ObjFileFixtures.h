// Builders of object files for the reader tests: a private temp folder,
// OMF-51 and OMF2 records from tables, and the image a content table fills.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "CommonFileFormat.h"
#include "support/ObjectFiles.h"

namespace objtest {

using Bytes = std::vector<BYTE>;

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qlon-objfile-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, const std::string& text) const {
        const std::string file = (path_ / name).string();
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    std::string Write(const std::string& name, const Bytes& bytes) const {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// A record as both formats frame it: type, 16-bit length, body. The body
// gets a trailing checksum byte (all record bytes sum to 0).
inline Bytes Record(BYTE type, const Bytes& bodyWithoutChecksum) { return e2e::OmfRecord(type, bodyWithoutChecksum); }

// ---- Intel hex ----
// One record with its checksum, without a line end.
inline std::string HexLine(BYTE type, unsigned address, const Bytes& data) { return e2e::HexRecord(type, address, data); }

// ---- OMF-51 ----
inline Bytes Omf51ModuleHeader() { return Record(0x02, {0x04, 't', 'e', 's', 't', 0xFF, 0x00}); }
inline Bytes Omf51ModuleEnd() { return Record(0x04, {0x04, 't', 'e', 's', 't', 0x00, 0x00, 0x00, 0x00}); }
inline Bytes Omf51Content(BYTE segid, unsigned offset, const Bytes& data) {
    Bytes body{segid};
    Put16(body, offset);
    Append(body, data);
    return Record(0x06, body);
}
// A bank head record with `nbanks` bank entries.
inline Bytes Omf51BankHead(BYTE nbanks) {
    Bytes body{0x01, nbanks, 0x03, 0x00};
    for (unsigned word : {0x90u, 0x8000u, 0xFFFFu, 0x0100u, 0x0010u, 0x0004u}) Put16(body, word);
    body.resize(body.size() + 8, 0);
    for (BYTE b = 0; b < nbanks; ++b) {
        body.push_back(1);
        body.push_back(0);
        Put16(body, 0x8000u + b);
        Put16(body, 0x8000u);
    }
    return Record(0x2E, body);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// ---- OMF2: one row per record ----
struct Omf2Row {
    BYTE type;
    DWORD address = 0;  // CONTENT only
    BYTE flags = 0;     // CONTENT only
    Bytes data = {};    // CONTENT data, or the body of another record
};

inline Bytes Omf2Record(const Omf2Row& row) {
    if (row.type != 0x94) return Record(row.type, row.data);
    Bytes body{0x00, 0x00};
    Put16(body, 0x0000);  // base
    body.push_back(row.flags);
    body.push_back(0x00);
    Put16(body, row.address & 0xFFFF);
    Put16(body, row.address >> 16);
    Append(body, row.data);
    return Record(0x94, body);
}

inline Bytes BuildOmf2(std::initializer_list<Omf2Row> rows) {
    Bytes out;
    for (const Omf2Row& row : rows) Append(out, Omf2Record(row));
    return out;
}
inline const Omf2Row kOmf2Header{0xC4, 0, 0, {0x04, 't', 'e', 's', 't'}};
inline const Omf2Row kOmf2End{0xC6, 0, 0, {0x00}};

// The 128 KiB code image, erased, with a table stored into it.
inline Bytes ImageOf(const ContentTable& table, size_t size = 0x20000) {
    Bytes image(size, 0xFF);
    EXPECT_EQ(StoreContent(table,
                           [&](DWORD address, BYTE value) -> QLON8051_STATUS {
                               if (address >= image.size()) return 48;
                               image[address] = value;
                               return 0;
                           }),
              0);
    return image;
}

inline ImageBounds CodeBounds(DWORD size = 0x20000) { return ImageBounds{size}; }

}  // namespace objtest
