// Reading and writing one device's lock file.
#pragma once

#include <ctime>
#include <string>

#include "LockLine.h"

namespace vanta {

struct LockFileContent {
    bool exists = false;
    bool readable = true;  // false when the file exists but cannot be read
    int readError = 0;     // errno of the failed read
    time_t modified = 0;
    LockRecord record;  // defaults when the file is empty or unreadable
};

LockFileContent readLockFile(const std::string& path);

// Replaces the lock file with one current-form line.
bool writeLockFile(const std::string& path, const LockRecord& record);

}  // namespace vanta
