// Hands a fuzz input to a reader as the open file it expects, and checks
// that what a reader accepted stays inside the image it was bounded by.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommonFileFormat.h"

class FuzzFile {
public:
    FuzzFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (fd_ < 0 || (size && ::write(fd_, data, size) != static_cast<ssize_t>(size)) || ::lseek(fd_, 0, SEEK_SET)) {
            std::perror("memfd");
            std::abort();
        }
    }
    ~FuzzFile() { ::close(fd_); }
    FuzzFile(const FuzzFile&) = delete;
    FuzzFile& operator=(const FuzzFile&) = delete;

    int Handle() const { return fd_; }
    // A path that opens the same bytes from the start.
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// An accepted table must lie inside the bounds: store it into an image of
// exactly that size and stop the run at the first byte outside.
inline void CheckAccepted(const ContentTable& table, const ImageBounds& bounds) {
    std::vector<BYTE> image(bounds.size, 0xFF);
    StoreContent(table, [&](DWORD address, BYTE value) -> QLON8051_STATUS {
        if (!AddressAllowed(static_cast<long>(address), bounds)) std::abort();
        image.at(address) = value;
        return 0;
    });
}

// A refused load must leave nothing behind.
inline void CheckRefused(const ContentTable& table) {
    if (!table.empty()) std::abort();
}
