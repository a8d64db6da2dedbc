// The checks a download makes of its file before it touches the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainFrame.h"
#include "hexfile.h"

BOOL CMainFrame::CheckFileExists(const char* path) {
    if (!path || !*path) return 0;
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) return 0;
    // A directory opens too, but holds no file to download.
    struct stat info {};
    const bool regular = ::fstat(handle, &info) == 0 && S_ISREG(info.st_mode);
    ::close(handle);
    return regular;
}

BOOL CMainFrame::ConfirmHexFile(const char* path) {
    if (!path) return 0;
    CHexFile reader;
    return reader.ConfirmHexFileHeader(path);
}
