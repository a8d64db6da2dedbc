// The device lock registry: one lock file per device in the state directory.
// Every change happens under the directory guard, so two processes locking
// the same device at the same moment cannot both succeed, and a stale lock
// is only deleted while no other process can be rewriting it.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DirectoryGuard.h"
#include "LockFile.h"
#include "StatePaths.h"
#include "vanta.h"

namespace vanta {
namespace {

// The size test leaves out a file named by the bare extension, which would yield an empty id.
bool isLockFileName(std::string_view name) {
    return name.size() > kLockExtension.size() && name.ends_with(kLockExtension);
}

// Path of a lock id's file, or an empty string for an id that is refused.
std::string lockPath(const char* id) {
    if (id == nullptr || !isSafeFileName(id)) return {};
    return statePath(lockFileName(id));
}

// Copies with strdup because callers release with free. An absent field stays null, distinct from
// an empty text.
char* duplicate(const std::optional<std::string>& text) {
    return text ? ::strdup(text->c_str()) : nullptr;
}

// Overwrites the pointers without freeing them, so `info` must not own strings on entry.
void fillInfo(QuVantaLockInfo& info, const char* id, const LockFileContent& content) {
    const LockRecord& record = content.record;
    info.lockId = record.hasLine ? ::strdup(id) : nullptr;
    info.lockTime = content.modified;
    info.lockSource = duplicate(record.source);
    info.lockActivity = duplicate(record.activity);
    info.lockMask = record.mask;
    info.pid = record.pid;
}

// Bit 31 is left out: 0x80000001 and 0x80000002 do not conflict, and a zero mask conflicts with
// nothing.
bool masksConflict(uint32_t a, uint32_t b) { return (a & b & kFullLockMask) != 0; }

// A file that is already gone counts as removed.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace
}  // namespace vanta

using namespace vanta;

extern "C" {

VANTA_API bool quVantaLockInfo(const char* id, QuVantaLockInfo* info) {
    const std::string path = lockPath(id);
    if (path.empty()) return false;
    DirectoryGuard guard;
    const LockFileContent content = readLockFile(path);
    if (!content.exists) return false;
    if (info != nullptr) fillInfo(*info, id, content);
    // A record without a usable pid holds -1 or 0, which counts as not alive, so an empty lock
    // file is treated as stale. The info is filled beforehand, so the caller still learns whose
    // lock has ended.
    if (utils_isProcessAlive(content.record.pid)) return true;
    // Without the guard another process might just have rewritten the file.
    if (guard.held()) removeFile(path);
    return false;
}

VANTA_API bool quVantaCanLock(const QuVantaLockInfo* info, unsigned int mask) {
    return info == nullptr || !masksConflict(info->lockMask, mask);
}

VANTA_API bool quVantaLockFull(const char* id, const char* source, const char* activity,
                               unsigned int mask) {
    const std::string path = lockPath(id);
    if (path.empty()) return false;
    // Stays in scope until the return, which makes the read, the mask test and the write one step
    // for other processes.
    DirectoryGuard guard;
    if (!guard.held()) return false;
    const LockFileContent content = readLockFile(path);
    LockRecord record;
    if (!content.exists) {
        record.source = source ? source : "";
        record.activity = activity ? activity : "";
        record.mask = mask;
        record.pid = utils_getPid();
    } else {
        // Only masks are compared here, not whether the holder lives; quVantaLockInfo has to run
        // first to clear a stale file.
        if (masksConflict(content.record.mask, mask)) return false;
        record = content.record;
        // Joining 0x2 to a lock holding 0x1 stores 0x3 under the first holder's source, activity
        // and pid, so the liveness of the shared lock follows that first process.
        record.mask |= mask;
    }
    return writeLockFile(path, record);
}

VANTA_API bool quVantaLock(const char* id, const char* source) {
    return quVantaLockFull(id, source, "", kFullLockMask);
}

VANTA_API bool quVantaUnlockMask(const char* id, unsigned int mask) {
    const std::string path = lockPath(id);
    if (path.empty()) return false;
    DirectoryGuard guard;
    LockFileContent content = readLockFile(path);
    // With no file there is nothing to change, so this succeeds even without the guard; the guard
    // is required only from here on.
    if (!content.exists) return true;
    if (!guard.held()) return false;
    // Clearing 0x1 from 0x3 leaves 0x2 and rewrites the file for the remaining bits; clearing 0x2
    // as well leaves 0 and deletes it.
    content.record.mask &= ~mask;
    if (content.record.mask != 0) return writeLockFile(path, content.record);
    return removeFile(path);
}

// Drops all bits at once, whatever the mask and whoever the holder.
VANTA_API bool quVantaUnlock(const char* id) {
    const std::string path = lockPath(id);
    if (path.empty()) return false;
    DirectoryGuard guard;
    return removeFile(path);
}

VANTA_API int quVantaLockCount(void) {
    DIR* directory = ::opendir(quVantaStateDirectory());
    if (directory == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (isLockFileName(entry->d_name)) ++count;
    }
    ::closedir(directory);
    return count;
}

// Takes no guard, so files may come and go during the listing.
VANTA_API int quVantaLockInfoAll(QuVantaLockInfo* infos, int max) {
    if (infos == nullptr || max <= 0) return 0;
    DIR* directory = ::opendir(quVantaStateDirectory());
    if (directory == nullptr) return 0;
    int filled = 0;
    while (filled < max) {
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) break;
        std::string_view name = entry->d_name;
        if (!isLockFileName(name)) continue;
        // The id comes from the file name and so has the stored form: a lock taken as "0012*" is
        // listed as "12_".
        const std::string id(name.substr(0, name.size() - kLockExtension.size()));
        const std::string path = lockPath(id.c_str());
        if (path.empty()) continue;
        // A file removed since the listing (or named only through the zero
        // rule) gives no record.
        const LockFileContent content = readLockFile(path);
        if (!content.exists) continue;
        // The index advances only for a record really read, so the results have no gaps and later
        // entries stay untouched.
        fillInfo(infos[filled++], id.c_str(), content);
    }
    ::closedir(directory);
    return filled;
}

VANTA_API const char* quVantaDeviceLockId(const char* first, const char* second,
                                          const char* third) {
    if (first != nullptr) return first;
    return third != nullptr ? third : second;
}

VANTA_API void quVantaClearLockInfo(QuVantaLockInfo* info) {
    if (info == nullptr) return;
    std::free(info->lockId);
    std::free(info->lockSource);
    std::free(info->lockActivity);
    // Nulling the pointers lets a record be cleared twice, since free ignores null.
    info->lockId = info->lockSource = info->lockActivity = nullptr;
}

// Only for records allocated with malloc or calloc; one on the stack or in an array goes to
// quVantaClearLockInfo. Null is accepted.
VANTA_API void quVantaFreeLockInfo(QuVantaLockInfo* info) {
    quVantaClearLockInfo(info);
    std::free(info);
}

}  // extern "C"
