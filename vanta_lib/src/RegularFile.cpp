#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vanta {
namespace {

// The descriptor of `path` when it is a regular file; -1 with errno set.
int openRegular(const std::string& path, int flags, struct stat& status) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

FILE* openRegularFile(const std::string& path, int flags, const char* mode) {
    struct stat status {};
    const int fd = openRegular(path, flags, status);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) ::close(fd);
    return file;
}

std::optional<std::string> readSmallRegularFile(const std::string& path, size_t limit) {
    struct stat status {};
    const int fd = openRegular(path, O_RDONLY, status);
    if (fd < 0) return std::nullopt;
    int error = 0;
    std::string content;
    if (static_cast<unsigned long long>(status.st_size) > limit) {
        error = EFBIG;
    } else {
        // Sized for what the file holds, not for the limit: lock files are
        // read on every lock call. One byte past the limit tells a file that
        // grew since its size was taken.
        content.reserve(static_cast<size_t>(status.st_size));
        char chunk[4096];
        while (content.size() <= limit) {
            const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
            const ssize_t n = ::read(fd, chunk, wanted);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            content.append(chunk, static_cast<size_t>(n));
        }
        if (error == 0 && content.size() > limit) error = EFBIG;
    }
    ::close(fd);
    if (error != 0) {
        errno = error;
        return std::nullopt;
    }
    return content;
}

}  // namespace vanta
