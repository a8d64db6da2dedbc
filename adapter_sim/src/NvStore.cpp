/*
 * Moves a chip's byte image between memory and disk with plain POSIX calls, and guards an adapter
 * with a file lock. SimHidPort::Open takes the BusyLock first and then calls LoadNvImage, which
 * creates a blank image through SaveNvImage when there is none. NvFile later changes bytes in
 * place, so it needs the image to exist already. Failures come back as false or null.
 */
#include "NvStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qlonsim {
namespace {

std::string SystemText(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// One write may accept only part of the data: if 100 of 300 bytes go out, the next round offers
// the remaining 200. An interrupted call is repeated, and a zero return counts as failure so the
// loop cannot spin.
bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool LoadNvImage(const std::string& path, size_t size, std::vector<uint8_t>* image, std::string* error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as a new chip. Another failure, such as denied
        // permission, must not lead to a blank image replacing a real one.
        if (errno != ENOENT) {
            *error = SystemText("cannot open", path);
            return false;
        }
        image->assign(size, 0xFF);
        return SaveNvImage(path, *image, error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != size) {
        ::close(fd);
        *error = path + " is not a chip image of " + std::to_string(size) + " bytes";
        return false;
    }
    image->assign(size, 0);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, image->data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after the size check, so the image would be
        // incomplete.
        if (n <= 0) {
            ::close(fd);
            *error = SystemText("cannot read", path);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

bool SaveNvImage(const std::string& path, const std::vector<uint8_t>& image, std::string* error)
{
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = SystemText("cannot create", temp);
        return false;
    }
    bool ok = WriteAll(fd, image.data(), image.size());
    // close stands on the left so that it runs even after a failed write; its own error fails the
    // save too.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = SystemText("cannot write", path);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::unique_ptr<NvFile> NvFile::Open(const std::string& path, std::string* error)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemText("cannot open", path);
        return nullptr;
    }
    return std::unique_ptr<NvFile>(new NvFile(fd, path));
}

NvFile::~NvFile()
{
    ::fdatasync(fd_);
    ::close(fd_);
}

bool NvFile::Write(uint64_t offset, const uint8_t* data, size_t size, std::string* error)
{
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = SystemText("cannot write", path_);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::unique_ptr<BusyLock> BusyLock::Acquire(const std::string& path, bool* busy, std::string* error)
{
    *busy = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = SystemText("cannot open", path);
        return nullptr;
    }
    // flock belongs to the open file description, so a second open in this
    // same process is refused just like one in another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *busy = (errno == EWOULDBLOCK);
        if (!*busy) *error = SystemText("cannot lock", path);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<BusyLock>(new BusyLock(fd));
}

// Closing the descriptor drops the lock; the file itself stays on disk for the next Acquire.
BusyLock::~BusyLock() { ::close(fd_); }

}  // namespace qlonsim
