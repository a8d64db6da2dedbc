#include "ReadableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace probe_support {

FILE* OpenPlainFileForReading(const char* path, bool& notRegular) {
  notRegular = false;
  struct stat info {};
  if (path == nullptr || ::stat(path, &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode)) {
    notRegular = true;
    return nullptr;
  }
  // Should the path have been replaced since, the open must not wait either.
  const int handle = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (handle < 0) return nullptr;
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
    notRegular = true;
    ::close(handle);
    return nullptr;
  }
  FILE* file = ::fdopen(handle, "rb");
  if (file == nullptr) ::close(handle);
  return file;
}

}  // namespace probe_support
