#include "ObjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace korvel {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The record types that mark an OMF-51 or an OMF2 file. Records are a type
// byte and a 16-bit little-endian length of what follows; only the file's
// own bytes are looked at.
bool IsOmfRecordType(uint8_t type) { return type == 0x02 || type == 0x40 || type == 0xC4 || type == 0xC8; }

bool IsOmf(FILE* file, off_t size) {
    uint8_t header[3];
    for (off_t at = 0; at + 3 <= size && std::fread(header, 1, sizeof header, file) == sizeof header;) {
        if (IsOmfRecordType(header[0])) return true;
        const long length = header[1] | (header[2] << 8);
        at += 3 + length;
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
    // A FIFO would hold the open until a writer came, a device never ends,
    // a folder holds nothing: known before anything is opened.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return ObjectFileCheck::CannotOpen;
    if (!S_ISREG(info.st_mode)) return ObjectFileCheck::NotARegularFile;
    // Should the path have been replaced meanwhile, the open must not wait.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) return ObjectFileCheck::CannotOpen;
    File file(::fdopen(handle, "rb"), &std::fclose);
    if (!file) {
        ::close(handle);
        return ObjectFileCheck::CannotOpen;
    }
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return ObjectFileCheck::NotARegularFile;
    if (IsOmf(file.get(), info.st_size) || IsHex(file.get())) return ObjectFileCheck::Usable;
    return ObjectFileCheck::UnknownFormat;
}

}  // namespace korvel
