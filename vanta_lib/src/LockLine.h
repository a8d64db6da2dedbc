// The one line of a lock file: "[-01-]|source|activity|mask:pid", or the
// legacy "source:pid" line that older tools wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanta {

inline constexpr uint32_t kFullLockMask = 0x7fffffff;

struct LockRecord {
    bool hasLine = false;  // false for an empty or unreadable file
    std::optional<std::string> source;
    std::optional<std::string> activity;
    uint32_t mask = kFullLockMask;
    int pid = -1;
};

// Parses the first line of a lock file (its trailing CR and LF are ignored).
// Malformed fields keep their defaults; nothing outside the line is read.
LockRecord parseLockLine(std::string_view line);

// The records of the lines of a lock or holder file's content, in order
// (each line read up to a NUL byte, as a reader of C strings sees it). A
// content without a character gives none.
std::vector<LockRecord> lockRecordsOf(std::string_view content);
// The record of the first line; the defaults with hasLine false for a
// content without a character.
LockRecord firstLockRecordOf(std::string_view content);

// The current line form, '\n' included, with '|' in the texts as "%7C" and
// a line feed as "%0A".
std::string formatLockLine(std::string_view source, std::string_view activity, uint32_t mask,
                           int pid);

}  // namespace vanta
