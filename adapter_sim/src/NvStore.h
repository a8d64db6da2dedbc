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
// process leaves either the old or the new image. For whole images (a new
// chip, the tool's erase); an open adapter writes in place through NvFile.
bool SaveNvImage(const std::string& path, const std::vector<uint8_t>& image, std::string* error);

// An existing image opened for writing in place: each command's changed
// bytes go to the file at once, so they are in the kernel's hands before the
// next command and a killed process loses none of them. The data reaches the
// disk at the latest when the file is closed (fdatasync), not per command,
// which would cost a disk flush per flash frame.
class NvFile {
public:
    static std::unique_ptr<NvFile> Open(const std::string& path, std::string* error);
    ~NvFile();
    NvFile(const NvFile&) = delete;
    NvFile& operator=(const NvFile&) = delete;

    bool Write(uint64_t offset, const uint8_t* data, size_t size, std::string* error);

private:
    NvFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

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
