// Holder records: one lock line per process that holds bits of a lock.
#include "LockHolders.h"

#include <unistd.h>

#include <cerrno>

#include "RegularFile.h"
#include "ReplaceFile.h"

namespace vanta {

std::string holdersPath(const std::string& lockPath) {
    std::string path = lockPath;
    if (path.ends_with(".lock")) path.resize(path.size() - 5);
    return path + ".holders";
}

std::optional<std::vector<LockRecord>> readHolders(const std::string& path) {
    std::vector<LockRecord> holders;
    const std::optional<std::string> text = readSmallRegularFile(path, kHoldersFileLimit);
    if (!text) {
        if (errno == ENOENT) return holders;
        return std::nullopt;
    }
    for (LockRecord& record : lockRecordsOf(*text))
        if (record.pid > 0) holders.push_back(std::move(record));
    return holders;
}

bool writeHolders(const std::string& path, const std::vector<LockRecord>& holders) {
    if (holders.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string content;
    for (const LockRecord& holder : holders)
        content += formatLockLine(holder.source.value_or(""), holder.activity.value_or(""),
                                  holder.mask, holder.pid);
    if (content.size() > kHoldersFileLimit) {
        errno = EFBIG;
        return false;
    }
    return replaceFile(path, content, 0644);
}

}  // namespace vanta
