#include "ObjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "OmfFormat.h"

namespace korvel {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// The library's own rule: the first module header of a chain of whole,
// checksummed records; junk is refused at its first record.
bool IsOmf(FILE* file, off_t size) {
    return qlon::DetectOmfFormat(static_cast<uint64_t>(size), [file](void* buffer, size_t n) {
               return std::fread(buffer, 1, n, file) == n;
           }) != qlon::OmfFormat::kUnknown;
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

ObjectFileCheck CheckObjectFile(const std::string& path, int* error) {
    int ignored = 0;
    int& reason = error ? *error : ignored;
    reason = 0;
    // A FIFO would hold the open until a writer came, a device never ends,
    // a folder holds nothing: known before anything is opened.
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        reason = path.empty() ? ENOENT : errno;
        return ObjectFileCheck::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) return ObjectFileCheck::NotARegularFile;
    // Should the path have been replaced meanwhile, the open must not wait.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) {
        reason = errno;
        return ObjectFileCheck::CannotOpen;
    }
    File file(::fdopen(handle, "rb"), &std::fclose);
    if (!file) {
        reason = errno;
        ::close(handle);
        return ObjectFileCheck::CannotOpen;
    }
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return ObjectFileCheck::NotARegularFile;
    if (IsOmf(file.get(), info.st_size) || IsHex(file.get())) return ObjectFileCheck::Usable;
    return ObjectFileCheck::UnknownFormat;
}

}  // namespace korvel
