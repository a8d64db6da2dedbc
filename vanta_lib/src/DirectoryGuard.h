// Mutual exclusion between processes (and threads) that change lock files.
#pragma once

namespace vanta {

// Holds an exclusive advisory lock on the guard file ".vanta-guard" of the
// state directory for its lifetime, so that reading, testing and rewriting
// a lock file is one step for every other process using the directory.
// Guards nest on one thread: an inner one shares the outer one's hold, so a
// step made of several lock calls (looking at a lock, then taking it) is
// one step too.
class DirectoryGuard {
public:
    DirectoryGuard();
    ~DirectoryGuard();
    DirectoryGuard(const DirectoryGuard&) = delete;
    DirectoryGuard& operator=(const DirectoryGuard&) = delete;

    // False when the guard file could not be opened or locked.
    bool held() const;
    // errno of the failure when not held.
    int error() const;
};

}  // namespace vanta
