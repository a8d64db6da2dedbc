// Opening files that outside processes may have replaced by something else.
#pragma once

#include <cstdio>
#include <string>

namespace vanta {

// Opens `path` with the open(2) flags (O_CLOEXEC and O_NONBLOCK are added)
// as a stdio stream in `mode`, but only when it is a regular file: a FIFO in
// a file's place would block the caller. Null with errno set otherwise.
FILE* openRegularFile(const std::string& path, int flags, const char* mode);

}  // namespace vanta
