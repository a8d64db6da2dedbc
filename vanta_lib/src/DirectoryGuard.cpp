#include "DirectoryGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "StatePaths.h"

namespace vanta {
namespace {

// The outermost guard of this thread owns the descriptor.
thread_local int guardDepth = 0;
thread_local int guardFd = -1;
thread_local int guardError = 0;

}  // namespace

DirectoryGuard::DirectoryGuard() {
    if (guardDepth++ > 0) return;
    // Read access is enough for flock, so users who share the directory can
    // all take the guard; the file is never replaced or deleted. Neither a
    // symbolic link nor a FIFO put in its place can redirect or block it.
    const std::string path = statePath(".vanta-guard");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        guardError = errno;
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        guardError = errno;
        ::close(fd);
        return;
    }
    guardFd = fd;
    guardError = 0;
}

DirectoryGuard::~DirectoryGuard() {
    if (--guardDepth > 0) return;
    if (guardFd >= 0) ::close(guardFd);  // closing releases the lock
    guardFd = -1;
}

bool DirectoryGuard::held() const { return guardFd >= 0; }

int DirectoryGuard::error() const { return guardError; }

}  // namespace vanta
