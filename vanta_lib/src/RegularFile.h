// Opening files that outside processes may have replaced by something else.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace vanta {

// Opens `path` with the open(2) flags (O_CLOEXEC and O_NONBLOCK are added)
// as a stdio stream in `mode`, but only when it is a regular file: a FIFO in
// a file's place would block the caller. Null with errno set otherwise.
FILE* openRegularFile(const std::string& path, int flags, const char* mode);

// The whole content of the regular file `path`, read only while it holds at
// most `limit` bytes: a file larger than that (a sparse one of gigabytes
// costs nothing to make) gives nullopt with errno EFBIG, as soon as its size
// is seen or the limit is passed. Nullopt with errno set also when it cannot
// be opened or read.
std::optional<std::string> readSmallRegularFile(const std::string& path, size_t limit);

}  // namespace vanta
