#include "ObjectFile.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace korvel {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The record types that mark an OMF-51 or an OMF2 file. Records are a type
// byte and a 16-bit little-endian length of what follows.
bool IsOmfRecordType(uint8_t type) { return type == 0x02 || type == 0x40 || type == 0xC4 || type == 0xC8; }

bool IsOmf(FILE* file) {
    uint8_t header[3];
    while (std::fread(header, 1, sizeof header, file) == sizeof header) {
        if (IsOmfRecordType(header[0])) return true;
        const long length = header[1] | (header[2] << 8);
        if (std::fseek(file, length, SEEK_CUR) != 0) return false;
    }
    return false;
}

// Intel hex: ':' as the first or the second character.
bool IsHex(FILE* file) {
    std::rewind(file);
    for (int i = 0; i < 2; ++i) {
        const int c = std::fgetc(file);
        if (c == ':') return true;
        if (c == EOF) return false;
    }
    return false;
}

}  // namespace

ObjectFileCheck CheckObjectFile(const std::string& path) {
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return ObjectFileCheck::CannotOpen;
    // A directory opens on Linux but cannot be read.
    if (std::fgetc(file.get()) == EOF && std::ferror(file.get())) return ObjectFileCheck::CannotOpen;
    std::rewind(file.get());
    if (IsOmf(file.get()) || IsHex(file.get())) return ObjectFileCheck::Usable;
    return ObjectFileCheck::UnknownFormat;
}

}  // namespace korvel
