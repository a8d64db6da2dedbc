// A device's lock file: its one line, its time, and whether it could be read.
#include "LockFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "RegularFile.h"
#include "ReplaceFile.h"

namespace vanta {

LockFileContent readLockFile(const std::string& path) {
    LockFileContent content;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return content;
    content.exists = true;
    content.modified = status.st_mtime;
    const std::optional<std::string> text = readSmallRegularFile(path, kLockFileLimit);
    if (!text) {
        // Whatever is there may be another user's lock: it is not empty.
        content.readable = false;
        content.readError = S_ISDIR(status.st_mode) ? EISDIR : errno;
        return content;
    }
    content.record = firstLockRecordOf(*text);
    return content;
}

bool writeLockFile(const std::string& path, const LockRecord& record) {
    const std::string line =
        formatLockLine(record.source.value_or(""), record.activity.value_or(""), record.mask, record.pid);
    if (line.size() > kLockFileLimit) {
        errno = EFBIG;  // no reader would take it
        return false;
    }
    // Readable by every tool that shares the directory.
    return replaceFile(path, line, 0644);
}

}  // namespace vanta
