// The checks a download makes of its file before it touches the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CommonFileFormat.h"
#include "MainFrame.h"
#include "hexfile.h"
#include "StatusCodes.h"

namespace {


QLON8051_STATUS NotARegularFile(const char* path) {
    std::fprintf(stderr, "'%s' is not a regular file.\r\nDownload aborted.\n", path);
    return qlon::kNotARegularFile;
}

// The system's reason, which the user can act on (a missing file, a file
// their account may not read).
QLON8051_STATUS CannotOpen(CMainFrame& frame, const char* path, int error) {
    frame.m_fileRefusal.Note(qlon::kInvalidFilePath, FormatText("'%s' cannot be opened: %s.", path, std::strerror(error)));
    return qlon::kInvalidFilePath;
}

}  // namespace

QLON8051_STATUS CMainFrame::CheckFileExists(const char* path) {
    struct stat info {};
    if (!path || !*path || ::stat(path, &info) != 0) {
        const int error = path && *path ? errno : ENOENT;
        std::fputs("File not found.\r\nDownload aborted.\n", stderr);
        return CannotOpen(*this, path ? path : "", error);
    }
    // A FIFO would hold the open until a writer came, a device would never
    // end, a folder holds nothing to read: only a plain file is an object
    // file, and that is known before anything is opened.
    if (!S_ISREG(info.st_mode)) return NotARegularFile(path);
    // Should the path have been replaced meanwhile, the open must not wait
    // for a FIFO's writer nor take a terminal.
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) {
        const int error = errno;
        std::fprintf(stderr, "Could not open file '%s': %s.\r\nDownload aborted.\n", path, std::strerror(error));
        return CannotOpen(*this, path, error);
    }
    const bool regular = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
    ::close(handle);
    return regular ? 0 : NotARegularFile(path);
}

BOOL CMainFrame::ConfirmHexFile(const char* path) {
    if (!path) return 0;
    CHexFile reader;
    return reader.ConfirmHexFileHeader(path);
}
