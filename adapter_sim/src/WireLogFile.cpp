#include "WireLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qlonsim {

std::unique_ptr<WireLogFile> WireLogFile::FromEnvironment(const std::string& serial)
{
    const char* path = std::getenv("QLON_SIM_WIRE_LOG");
    if (!path || !*path) return nullptr;
    // Not blocking in the open, so a FIFO nobody reads cannot hold the port;
    // only a plain file is taken, so no pipe's reader can stall or kill the program.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    const char* problem = fd < 0 ? std::strerror(errno) : nullptr;
    struct stat st {};
    if (!problem && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) problem = "not a regular file";
    if (!problem && ::fcntl(fd, F_SETFL, O_APPEND) != 0) problem = std::strerror(errno);
    if (problem) {
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "qlon-sim: cannot write the wire log %s: %s\n", path, problem);
        return nullptr;
    }
    return std::unique_ptr<WireLogFile>(new WireLogFile(fd, serial));
}

WireLogFile::~WireLogFile() { ::close(fd_); }

void WireLogFile::Write(WireDirection direction, WireChannel channel, const uint8_t* bytes, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string line = serial_;
    line += direction == WireDirection::ToAdapter ? " host" : " adapter";
    line += channel == WireChannel::Interrupt ? " interrupt" : " feature";
    line.reserve(line.size() + 3 * size + 1);
    for (size_t i = 0; i < size; ++i) {
        line += ' ';
        line += kHex[bytes[i] >> 4];
        line += kHex[bytes[i] & 0x0F];
    }
    line += '\n';
    // A full disk or a closed pipe loses log lines, never the adapter's answer.
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

}  // namespace qlonsim
