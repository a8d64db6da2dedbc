// A device's lock file: its one line, its time, and whether it could be read.
#include "LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "RegularFile.h"
#include "ReplaceFile.h"

namespace vanta {

LockFileContent readLockFile(const std::string& path) {
    LockFileContent content;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return content;
    content.exists = true;
    content.modified = status.st_mtime;
    FILE* file = openRegularFile(path, O_RDONLY, "r");
    if (file == nullptr) {
        // Whatever is there may be another user's lock: it is not empty.
        content.readable = false;
        content.readError = S_ISDIR(status.st_mode) ? EISDIR : errno;
        return content;
    }
    content.record = readLockRecord(file);
    std::fclose(file);
    return content;
}

bool writeLockFile(const std::string& path, const LockRecord& record) {
    // Readable by every tool that shares the directory.
    return replaceFile(path,
                       formatLockLine(record.source.value_or(""), record.activity.value_or(""),
                                      record.mask, record.pid),
                       0644);
}

}  // namespace vanta
