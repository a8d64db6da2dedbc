// flock on a descriptor of our own: the lock goes with the descriptor, so it
// ends when the adapter is closed or the process ends, whatever happened.
#include "DeviceNodeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qlonhid {

DeviceNodeLock::~DeviceNodeLock() { Release(); }

DeviceNodeLock::DeviceNodeLock(DeviceNodeLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DeviceNodeLock& DeviceNodeLock::operator=(DeviceNodeLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

DeviceNodeLock DeviceNodeLock::Acquire(const std::string& node, int* error) {
    *error = 0;
    // Read and write, as the HID open itself asks: a node we may not use is
    // refused here with the errno that says why.
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = errno;
        return DeviceNodeLock();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *error = errno;
        ::close(fd);
        return DeviceNodeLock();
    }
    return DeviceNodeLock(fd);
}

void DeviceNodeLock::Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qlonhid
