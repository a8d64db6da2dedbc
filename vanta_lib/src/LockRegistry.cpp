// The device lock registry: one lock file per device in the state directory.
// Every change happens under the directory guard, so two processes locking
// the same device at the same moment cannot both succeed, and a stale lock
// is only deleted while no other process can be rewriting it. Beside each
// lock file a holder record names every process holding bits of it, so the
// bits of a live holder never look stale.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DirectoryGuard.h"
#include "LockError.h"
#include "LockFile.h"
#include "LockHolders.h"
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
    if (id == nullptr || !isSafeFileName(id)) {
        setLockErrorText(std::string("the lock id \"") + (id ? id : "") +
                         "\" cannot name a file in the lock folder \"" + quVantaStateDirectory() + "\"");
        return {};
    }
    return statePath(lockFileName(id));
}

// The lock file of a device whatever the case of its id: adapters match
// serial numbers in any case, so "dev0" and "DEV0" are one device. The file
// keeps the name its first holder gave it; a file of exactly this name comes
// first. Called under the directory guard, so no holder of the device can
// appear under another case meanwhile.
std::string devicePath(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 || errno != ENOENT) return path;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    DIR* directory = ::opendir(quVantaStateDirectory());
    if (directory == nullptr) return path;
    std::string found = path;
    while (const dirent* entry = ::readdir(directory)) {
        if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = path.substr(0, slash + 1) + entry->d_name;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// Copies with strdup because callers release with free. An absent field stays null, distinct from
// an empty text.
char* duplicate(const std::optional<std::string>& text) {
    return text ? ::strdup(text->c_str()) : nullptr;
}

void fillInfo(QuVantaLockInfo& info, const char* id, time_t modified, const LockRecord& record) {
    info.lockId = record.hasLine ? ::strdup(id) : nullptr;
    info.lockTime = modified;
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

void removeLock(const std::string& path) {
    removeFile(path);
    removeFile(holdersPath(path));
}

bool guardHeld(const DirectoryGuard& guard) {
    if (guard.held()) return true;
    setLockError(std::string("the lock folder \"") + quVantaStateDirectory() + "\" cannot be used",
                 guard.error());
    return false;
}

void unreadable(const std::string& path, int error) {
    setLockError("the lock file \"" + path + "\" cannot be read", error);
}

bool unwritable(const std::string& path) {
    setLockError("the lock file \"" + path + "\" cannot be written", errno);
    return false;
}

// Why a lock was refused: who holds the device and which functions.
std::string refusal(const std::string& path, const LockRecord& holder, uint32_t asked) {
    std::string who = holder.source ? "\"" + *holder.source + "\"" : std::string("a holder it does not name");
    if (holder.pid > 0) who += " (process " + std::to_string(holder.pid) + ")";
    char masks[64];
    std::snprintf(masks, sizeof masks, "0x%x, which shares functions with 0x%x", holder.mask, asked);
    return "the lock file \"" + path + "\" is held by " + who + " with the lock mask " + masks;
}

// A lock as this library judges it: the line, and the holder records that
// say which of its bits belong to a process that still lives.
struct LockState {
    LockFileContent file;
    bool readable = true;
    bool live = false;
    LockRecord holder;  // a live lock: a live holder named, the live holders' bits
    std::vector<LockRecord> liveHolders;
    bool pruned = false;  // the files name a holder that has ended
};

LockState evaluateLock(const std::string& path) {
    LockState state;
    state.file = readLockFile(path);
    if (!state.file.exists) return state;
    if (!state.file.readable) {
        unreadable(path, state.file.readError);
        state.readable = false;
        state.live = true;
        return state;
    }
    const std::string recordsPath = holdersPath(path);
    const auto holders = readHolders(recordsPath);
    if (!holders) {
        unreadable(recordsPath, errno);
        state.readable = false;
        state.live = true;
        return state;
    }
    const LockRecord& line = state.file.record;
    const bool lineAlive = utils_isProcessAlive(line.pid);
    state.holder = line;
    if (holders->empty()) {  // written by a tool that keeps no records
        state.live = lineAlive;
        return state;
    }
    uint32_t liveBits = 0, endedBits = 0;
    for (const LockRecord& holder : *holders) {
        if (utils_isProcessAlive(holder.pid)) {
            liveBits |= holder.mask;
            state.liveHolders.push_back(holder);
        } else {
            endedBits |= holder.mask;
        }
    }
    // Bits no record claims belong to the process the line names.
    const uint32_t unclaimed = line.mask & ~(liveBits | endedBits);
    state.live = lineAlive || !state.liveHolders.empty();
    state.pruned = state.live && (endedBits != 0 || !lineAlive);
    state.holder.mask = (line.mask & liveBits) | (lineAlive ? unclaimed : 0);
    if (!lineAlive && !state.liveHolders.empty()) {
        const LockRecord& next = state.liveHolders.front();
        state.holder.source = next.source;
        state.holder.activity = next.activity;
        state.holder.pid = next.pid;
    }
    return state;
}

// Holder records for a lock being extended; a lock without records gets one
// for the process its line names, so that holder stays known too.
std::vector<LockRecord> holdersAfterLock(const LockFileContent& file, std::vector<LockRecord> holders,
                                         const LockRecord& self) {
    if (file.exists && holders.empty() && file.record.pid > 0) holders.push_back(file.record);
    for (LockRecord& holder : holders) {
        if (holder.pid == self.pid) {
            holder.mask |= self.mask;
            return holders;
        }
    }
    holders.push_back(self);
    return holders;
}

}  // namespace
}  // namespace vanta

using namespace vanta;

extern "C" {

VANTA_API bool quVantaLockInfo(const char* id, QuVantaLockInfo* info) {
    clearLockError();
    const std::string named = lockPath(id);
    if (named.empty()) return false;
    DirectoryGuard guard;
    const std::string path = devicePath(named);
    const LockState state = evaluateLock(path);
    if (!state.file.exists) return false;
    if (!state.readable) {
        // Held by someone this process cannot see: the full lock, no holder named.
        if (info != nullptr) fillInfo(*info, id, state.file.modified, LockRecord{});
        return true;
    }
    if (!state.live) {
        if (info != nullptr) fillInfo(*info, id, state.file.modified, state.file.record);
        // Without the guard another process might just have rewritten the file.
        if (guard.held()) removeLock(path);
        return false;
    }
    if (info != nullptr) fillInfo(*info, id, state.file.modified, state.holder);
    // The ended holders' records and bits go, as a stale lock does.
    if (state.pruned && guard.held() && writeHolders(holdersPath(path), state.liveHolders))
        writeLockFile(path, state.holder);
    return true;
}

VANTA_API bool quVantaCanLock(const QuVantaLockInfo* info, unsigned int mask) {
    return info == nullptr || !masksConflict(info->lockMask, mask);
}

VANTA_API bool quVantaLockFull(const char* id, const char* source, const char* activity,
                               unsigned int mask) {
    clearLockError();
    const std::string named = lockPath(id);
    if (named.empty()) return false;
    DirectoryGuard guard;
    if (!guardHeld(guard)) return false;
    const std::string path = devicePath(named);
    const LockFileContent content = readLockFile(path);
    if (!content.readable) {
        unreadable(path, content.readError);
        return false;
    }
    const std::string recordsPath = holdersPath(path);
    std::optional<std::vector<LockRecord>> holders;
    if (content.exists) {
        holders = readHolders(recordsPath);
        if (!holders) {
            unreadable(recordsPath, errno);
            return false;
        }
    }
    LockRecord self;
    self.source = source ? source : "";
    self.activity = activity ? activity : "";
    self.mask = mask;
    self.pid = utils_getPid();
    LockRecord record = self;
    if (content.exists) {
        if (masksConflict(content.record.mask, mask)) {
            setLockErrorText(refusal(path, content.record, mask));
            return false;
        }
        record = content.record;
        record.mask |= mask;
    }
    const std::vector<LockRecord> before = holders.value_or(std::vector<LockRecord>{});
    // Records first: a lock line never claims bits no record accounts for.
    if (!writeHolders(recordsPath, holdersAfterLock(content, before, self))) return unwritable(recordsPath);
    if (!writeLockFile(path, record)) {
        const int error = errno;
        writeHolders(recordsPath, before);
        errno = error;
        return unwritable(path);
    }
    return true;
}

VANTA_API bool quVantaLock(const char* id, const char* source) {
    return quVantaLockFull(id, source, "", kFullLockMask);
}

VANTA_API bool quVantaUnlockMask(const char* id, unsigned int mask) {
    clearLockError();
    const std::string named = lockPath(id);
    if (named.empty()) return false;
    DirectoryGuard guard;
    const std::string path = devicePath(named);
    LockFileContent content = readLockFile(path);
    if (!content.exists) return true;
    if (!guardHeld(guard)) return false;
    if (!content.readable) {
        unreadable(path, content.readError);
        return false;
    }
    const std::string recordsPath = holdersPath(path);
    auto holders = readHolders(recordsPath);
    if (!holders) {
        unreadable(recordsPath, errno);
        return false;
    }
    content.record.mask &= ~mask;
    if (content.record.mask == 0) {
        removeFile(recordsPath);
        return removeFile(path) || unwritable(path);
    }
    std::vector<LockRecord> remaining;
    for (LockRecord& holder : *holders) {
        holder.mask &= ~mask;
        if (holder.mask != 0) remaining.push_back(holder);
    }
    if (!writeLockFile(path, content.record)) return unwritable(path);
    if (!writeHolders(recordsPath, remaining)) return unwritable(recordsPath);
    return true;
}

VANTA_API bool quVantaUnlock(const char* id) {
    clearLockError();
    const std::string named = lockPath(id);
    if (named.empty()) return false;
    DirectoryGuard guard;
    const std::string path = devicePath(named);
    removeFile(holdersPath(path));
    return removeFile(path) || unwritable(path);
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
        const std::string id(name.substr(0, name.size() - kLockExtension.size()));
        const std::string path = lockPath(id.c_str());
        if (path.empty()) continue;
        // A file removed since the listing (or named only through the zero
        // rule) gives no record.
        const LockFileContent content = readLockFile(path);
        if (!content.exists) continue;
        fillInfo(infos[filled++], id.c_str(), content.modified, content.record);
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
