// Mutual exclusion between processes (and threads) that change lock files.
#pragma once

namespace vanta {

// Holds an exclusive advisory lock on the guard file ".vanta-guard" of the
// state directory for its lifetime, so that reading, testing and rewriting
// a lock file is one step for every other process using the directory.
class DirectoryGuard {
public:
    DirectoryGuard();
    ~DirectoryGuard();
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;

    // False when the guard file could not be opened or locked.
    bool held() const { return fd_ >= 0; }
    // errno of the failure when not held.
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace vanta
