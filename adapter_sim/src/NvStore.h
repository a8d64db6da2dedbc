// The chip's non-volatile state on disk (<serial>.nv) and the busy lock that
// keeps a second process off an open adapter (<serial>.busy).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlonsim {

// Reads the image; a missing file gives `size` bytes of 0xFF and creates it.
// A file of another size is an error and is left untouched.
bool LoadNvImage(const std::string& path, size_t size, std::vector<uint8_t>* image, std::string* error);
// Writes to a temporary file and renames it over the old one, so a killed
// process leaves either the old or the new image.
bool SaveNvImage(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

class BusyLock {
public:
    // An exclusive lock on the file (created if needed, never replaced).
    // Null with *busy set when another open holds it.
    static std::unique_ptr<BusyLock> Acquire(const std::string& path, bool* busy, std::string* error);
    ~BusyLock();
    BusyLock(const BusyLock&) = delete;
    BusyLock& operator=(const BusyLock&) = delete;

private:
    explicit BusyLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace qlonsim
