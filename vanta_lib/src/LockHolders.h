// The holder records kept beside a lock file. The lock line names one
// process only; these records name every process that holds bits of the
// lock, so a holder stays known after the process the line names has ended.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "LockLine.h"

namespace vanta {

// "<dir>/12.lock" -> "<dir>/12.holders" (never a ".lock" name, so the lock
// count and listing do not see it).
std::string holdersPath(const std::string& lockPath);

// Far more holders than share a device: the file is not read beyond it.
inline constexpr size_t kHoldersFileLimit = 1024 * 1024;

// One current-form lock line per holder. A missing file gives an empty list;
// a file that exists but cannot be read (or is over kHoldersFileLimit)
// gives nullopt with errno set.
std::optional<std::vector<LockRecord>> readHolders(const std::string& path);

// Replaces the records; an empty list removes the file. False with errno set
// when the file cannot be written (EFBIG over kHoldersFileLimit).
bool writeHolders(const std::string& path, const std::vector<LockRecord>& holders);

}  // namespace vanta
