/*
 * Writes the new content to a uniquely named temporary file and moves it into place only once
 * writing and closing have succeeded. On failure the temporary file is removed.
 */
#include "ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vanta {
namespace {

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        // write() may take only part of the content, so the loop continues with the rest.
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view content, mode_t mode,
                 struct stat* written) {
    // The same folder is used because rename() cannot cross file systems. A path without '/' uses
    // the current directory.
    const size_t slash = path.rfind('/');
    std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                            ".vanta-tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    // The status is taken after the last write, so that size and modification time are final.
    const bool filled = ::fchmod(fd, mode) == 0 && writeAll(fd, content) && ::fstat(fd, &status) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (filled && closed && ::rename(temporary.c_str(), path.c_str()) == 0) {
        if (written != nullptr) *written = status;  // a rename keeps inode and times
        return true;
    }
    const int failure = filled && closed ? errno : writeErrno;
    ::unlink(temporary.c_str());
    // Restored last, since unlink() may change errno.
    errno = failure;
    return false;
}

}  // namespace vanta
