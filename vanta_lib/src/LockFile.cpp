/*
 * Connects the lock line format to the file system, turning a path into a record with its file
 * time and a record into a replaced file.
 */
#include "LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "RegularFile.h"
#include "ReplaceFile.h"

namespace vanta {

LockFileContent readLockFile(const std::string& path) {
    LockFileContent content;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return content;
    // stat alone decides existence, so a file that cannot be opened still counts as a lock, with
    // the default full mask and pid -1.
    content.exists = true;
    content.modified = status.st_mtime;
    FILE* file = openRegularFile(path, O_RDONLY, "r");
    if (file == nullptr) return content;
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
