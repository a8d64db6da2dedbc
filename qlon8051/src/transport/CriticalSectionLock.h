// A plain mutual-exclusion lock with the Lock/Unlock pair the device object uses.
#pragma once

#include <mutex>

class CCriticalSectionLock {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};
