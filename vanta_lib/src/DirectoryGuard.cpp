#include "DirectoryGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "StatePaths.h"

namespace vanta {

DirectoryGuard::DirectoryGuard() {
    // Read access is enough for flock, so users who share the directory can
    // all take the guard; the file is never replaced or deleted. Neither a
    // symbolic link nor a FIFO put in its place can redirect or block it.
    const std::string path = statePath(".vanta-guard");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

DirectoryGuard::~DirectoryGuard() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace vanta
