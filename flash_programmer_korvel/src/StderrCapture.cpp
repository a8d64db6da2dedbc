// The standard error stream held back in an unnamed temporary file.
#include "StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace korvel {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    // A file, not a pipe: a library that writes much must never block on it.
    std::FILE* temporary = std::tmpfile();
    if (!temporary) return;
    file_ = ::fcntl(::fileno(temporary), F_DUPFD_CLOEXEC, 3);
    std::fclose(temporary);
    if (file_ < 0) return;
    saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || ::dup2(file_, 2) < 0) {
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
        ::close(file_);
        file_ = -1;
    }
}

StderrCapture::~StderrCapture() { Release(); }

std::string StderrCapture::Release() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    ::close(file_);
    file_ = -1;
    return text;
}

void WriteToStderr(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace korvel
