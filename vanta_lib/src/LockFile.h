// Reading and writing one device's lock file.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "LockLine.h"

namespace vanta {

// No lock file this library writes comes near this size (its one line holds
// two texts and two numbers); a larger one is not read but counts as
// unreadable, and a line that would be larger is not written.
inline constexpr size_t kLockFileLimit = 64 * 1024;

struct LockFileContent {
    bool exists = false;
    bool readable = true;  // false when the file exists but cannot be read
    int readError = 0;     // errno of the failed read
    time_t modified = 0;
    LockRecord record;  // defaults when the file is empty or unreadable
};

LockFileContent readLockFile(const std::string& path);

// Replaces the lock file with one current-form line; false with errno set
// (EFBIG for a line over kLockFileLimit) when it cannot.
bool writeLockFile(const std::string& path, const LockRecord& record);

}  // namespace vanta
