#include <cstdio>
#include <cstdlib>

#include "DirectoryGuard.h"
#include "vanta.h"

namespace {

std::string sourceOf(const char* owner) {
    char pid[16];
    std::snprintf(pid, sizeof pid, ":%x", static_cast<unsigned>(utils_getPid()));
    return std::string(owner ? owner : "") + pid;
}

}  // namespace

DeviceLockAgent::DeviceLockAgent(const char* lockId, const char* owner, const char* activity,
                                 unsigned int mask)
    : lockId_(lockId ? lockId : ""), source_(sourceOf(owner)), activity_(activity ? activity : ""),
      mask_(mask) {}

DeviceLockAgent::~DeviceLockAgent() { unlock(); }

bool DeviceLockAgent::lock(QuVantaLockInfo** other) {
    if (other != nullptr) *other = nullptr;
    // Looking at the holder and taking the lock are one step: otherwise a
    // process could take the device in between, and the refusal would name
    // no holder.
    vanta::DirectoryGuard guard;
    auto* holder = static_cast<QuVantaLockInfo*>(std::calloc(1, sizeof(QuVantaLockInfo)));
    if (holder == nullptr) return false;
    if (quVantaLockInfo(lockId_.c_str(), holder)) {
        const bool conflict = !quVantaCanLock(holder, mask_);
        // A live holder's record is the caller's from here on, shared or not.
        if (other != nullptr)
            *other = holder;
        else
            quVantaFreeLockInfo(holder);
        if (conflict) return false;
    } else {
        quVantaFreeLockInfo(holder);
    }
    if (!quVantaLockFull(lockId_.c_str(), source_.c_str(), activity_.c_str(), mask_)) return false;
    locked_ = true;
    return true;
}

void DeviceLockAgent::unlock() {
    if (!locked_) return;
    quVantaUnlockMask(lockId_.c_str(), mask_);
    locked_ = false;
}
