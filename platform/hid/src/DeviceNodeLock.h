// An exclusive advisory lock on an adapter's device node, held while the
// adapter is open, so that two of our programs never drive one adapter.
#pragma once

#include <string>

namespace qlonhid {

class DeviceNodeLock {
public:
    DeviceNodeLock() = default;
    ~DeviceNodeLock();
    DeviceNodeLock(DeviceNodeLock&& other) noexcept;
    DeviceNodeLock& operator=(DeviceNodeLock&& other) noexcept;
    DeviceNodeLock(const DeviceNodeLock&) = delete;
    DeviceNodeLock& operator=(const DeviceNodeLock&) = delete;

    // Opens the node and locks it without waiting. On failure the lock is not
    // held and *error is the errno of the open or of the lock (EWOULDBLOCK:
    // another holder).
    static DeviceNodeLock Acquire(const std::string& node, int* error);

    bool Held() const { return fd_ >= 0; }
    void Release();

private:
    explicit DeviceNodeLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace qlonhid
