// libvanta_cpp64: the tools' support library.
//
// Device locks that keep two tools off one device, status, progress and
// report lines on standard output, a shared preferences file, trace files
// and process helpers. Every function is exported under its plain C name;
// DeviceLockAgent is the one exported class.
//
// All files live in the state directory: QU_VANTA_LOCK_DIR when it is set
// (and not empty), else the folder ".qu_vanta" under USERPROFILE, else under
// HOME.
// The library is meant to be used from one thread (the parent monitor is its
// only thread of its own).
#pragma once

#include <stdint.h>
#include <stdio.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <sys/types.h>
#include <time.h>

#if defined(__GNUC__)
#define VANTA_API __attribute__((visibility("default")))
#define VANTA_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define VANTA_API
#define VANTA_PRINTF(formatIndex, firstArgument)
#endif

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// ---------------------------------------------------------------- locks --

// One device lock as read from its lock file. The strings are allocated with
// malloc and belong to the caller, as does a record the library allocates:
// release them with quVantaFreeLockInfo / quVantaClearLockInfo.
typedef struct _QuVantaLockInfo {
    char* lockId;        // the id as the caller named it; null when the file holds no line
    time_t lockTime;     // modification time of the lock file
    char* lockSource;    // who holds the lock, or null
    char* lockActivity;  // what the holder does, or null
    uint32_t lockMask;   // functions held; 0x7fffffff (full lock) when the file gives none
    int pid;             // holder's process id; -1 when the file gives none
} QuVantaLockInfo;

// The state directory (computed on the first call, then fixed; the first
// call creates it, one level, and ignores a failure to do so).
VANTA_API const char* quVantaStateDirectory(void);

// Lock ids name files: an id that is empty, holds '/', '\\', "..", or a
// control character is refused by every lock function (false, nothing
// touched). The file is the id without leading '0's (one character is
// always kept) with its first '*' turned into '_', plus ".lock". Ids that
// differ only in case name one device, as adapters match serial numbers in
// any case: an existing lock file of the device is used whatever the case of
// its name, which keeps the name its first holder gave it.

// Reads the lock of `id` into `info` (which may be null). No lock: false and
// `info` untouched. A live holder: true. A holder that has ended: the record
// is filled, the stale file is deleted and the result is false.
// Every holder is known by its own process id (holder records kept beside
// the lock file, "12.holders" beside "12.lock"): the lock lives while any
// holder does, and the record then names a live holder and the bits the
// live holders hold; bits of holders that have ended are released. A lock
// file that exists but cannot be read counts as held (full mask, no source,
// pid -1) and is left alone; quVantaLockError tells why. So does one larger
// than 64 KiB, which no lock line comes near: it is not read at all.
VANTA_API bool quVantaLockInfo(const char* id, QuVantaLockInfo* info);
// True when `info` is null or its mask shares no bit 0..30 with `mask`.
VANTA_API bool quVantaCanLock(const QuVantaLockInfo* info, unsigned int mask);
// Creates the lock (with this process as holder) or adds `mask` to a lock
// whose mask does not conflict (keeping its holder). False on a conflict or
// when the file cannot be written (also for a line over 64 KiB). Atomic
// across processes; on a conflict quVantaLockError names the holder, its
// process and its mask. A '|' in the
// source or activity is written as "%7C" (read back as '|'), a line feed as
// "%0A" (read back as written), so the lock stays one line.
VANTA_API bool quVantaLockFull(const char* id, const char* source, const char* activity,
                               unsigned int mask);
// quVantaLockFull(id, source, "", 0x7fffffff).
VANTA_API bool quVantaLock(const char* id, const char* source);
// Clears `mask` from the lock; deletes the file when no bit is left. True when
// there is no lock or the file was rewritten or deleted. Does not check who
// holds it.
VANTA_API bool quVantaUnlockMask(const char* id, unsigned int mask);
// Deletes the lock file; true when there was none or it was deleted.
VANTA_API bool quVantaUnlock(const char* id);
// Number of lock files in the state directory (0 when it cannot be read).
VANTA_API int quVantaLockCount(void);
// Reads up to `max` lock files, in directory order, into infos[0..]; no
// liveness test. Returns the number of records filled; release each one's
// strings with quVantaClearLockInfo.
VANTA_API int quVantaLockInfoAll(QuVantaLockInfo* infos, int max);
// The first of `first`, `third`, `second` (in that order) that is not null.
VANTA_API const char* quVantaDeviceLockId(const char* first, const char* second,
                                          const char* third);
// Frees the strings of a record and sets them to null (for caller-owned records).
VANTA_API void quVantaClearLockInfo(QuVantaLockInfo* info);
// Frees the strings of a record the library allocated, and the record itself.
VANTA_API void quVantaFreeLockInfo(QuVantaLockInfo* info);
// Why the last lock function called on this thread failed, or found the
// device held other than by a live holder (a lock file it cannot read): a
// text naming the file or folder and the system's reason, such as
// `the lock file "/x/12.lock" cannot be read: Permission denied`. Empty
// when there was no such failure. Valid until the next lock call.
VANTA_API const char* quVantaLockError(void);

// -------------------------------------------------------------- processes --

VANTA_API int utils_getPid(void);
// The parent's process id; -1 when the process has no visible parent.
VANTA_API int utils_getPPid(void);
// False for pid <= 0, for a process that does not exist and for a zombie;
// true for a running process, also one of another user.
VANTA_API bool utils_isProcessAlive(int pid);
// Kills the process at once (SIGKILL). False for pid <= 0 or when the
// process cannot be signalled.
VANTA_API bool utils_killProcess(int pid);
// Starts one thread that ends this process with exit(0) once the parent is
// gone, testing every `intervalMs` milliseconds. Does nothing when the
// parent cannot be found.
VANTA_API void quVantaStartParentMonitor(int intervalMs);

// Reads one line (up to and including '\n') into a new malloc'ed buffer that
// the caller frees; the caller's earlier buffer is neither used nor freed.
// Returns the bytes stored including the terminating zero (so "ab\n" gives
// 4), 0 at the end of the file (with *line null), -1 for a null argument.
// Note: these are not the POSIX semantics of the C library's getline. The
// export carries the library's own symbol version, so only code linked
// against this library gets it; code elsewhere in the process that was
// linked against the C library keeps the C library's getline.
// (Declared as <stdio.h> declares it; the library exports it.)
ssize_t getline(char** line, size_t* size, FILE* file);

// ------------------------------------------------------ status, progress --

// Status lines "source [LEVEL: text]\n" on standard output (not flushed).
VANTA_API void quVantaLogInfo(const char* source, const char* text);
VANTA_API void quVantaLogWarning(const char* source, const char* text);
VANTA_API void quVantaLogError(const char* source, const char* text);
VANTA_API void quVantaMessageBox(const char* source, const char* text);
// Level SYSERROR with the system's text for `errnum`.
VANTA_API void quVantaLogSystemError(const char* source, int errnum);
// Level STATUS with the text "OK".
VANTA_API void quVantaReportSuccess(const char* source);

// Progress lines of one job per process. The job and task names are kept as
// pointers, so they must stay valid until quVantaProgressDone. `steps` is
// the total number of steps, or -1 when unknown.
VANTA_API void quVantaProgressStart(const char* jobName, int steps);
VANTA_API void quVantaProgress(int steps);
VANTA_API void quVantaProgressTask(const char* taskName);
VANTA_API void quVantaProgressDone(void);

// Local time "YYYY-MM-DD HH:MM:SS.micro" (microseconds unpadded) in a static
// buffer that the next call overwrites.
VANTA_API const char* quVantaTimestamp(void);

// -------------------------------------------------------------- reports --

typedef struct QuVantaKeyValuePair {
    char* key;
    char* value;
    struct QuVantaKeyValuePair* next;
} QuVantaKeyValuePair;

typedef struct QuVantaInfoBlock {
    char* name;
    QuVantaKeyValuePair* tokens;
    struct QuVantaInfoBlock* next;
} QuVantaInfoBlock;

typedef struct QuVantaReport {
    QuVantaKeyValuePair* tokens;
    QuVantaInfoBlock* blocks;
} QuVantaReport;

// A report of key=value tokens and named blocks, printed in insertion order.
// Values and block names are printf-formatted. Everything belongs to the
// report until quVantaReportFree.
VANTA_API QuVantaReport* quVantaReportStart(void);
VANTA_API void quVantaReportAddToken(QuVantaReport* report, const char* key, const char* format,
                                     ...) VANTA_PRINTF(3, 4);
// The key becomes "key[index]".
VANTA_API void quVantaReportAddIndexedToken(QuVantaReport* report, const char* key, int index,
                                            const char* format, ...)
    VANTA_PRINTF(4, 5);
VANTA_API QuVantaInfoBlock* quVantaReportCreateBlock(QuVantaReport* report, const char* format,
                                                     ...) VANTA_PRINTF(2, 3);
VANTA_API void quVantaBlockAddToken(QuVantaInfoBlock* block, const char* key, const char* format,
                                    ...) VANTA_PRINTF(3, 4);
VANTA_API void quVantaBlockAddIndexedToken(QuVantaInfoBlock* block, const char* key, int index,
                                           const char* format, ...)
    VANTA_PRINTF(4, 5);
VANTA_API void quVantaReportPrint(const QuVantaReport* report);
VANTA_API void quVantaReportFree(QuVantaReport* report);

// Diagnostic text for a developer, written unchanged to standard error.
VANTA_API void logWin(const char* text);
// Length of `text`, but at most max - 1 (0 for a null text or max < 1).
VANTA_API int safe_strlen(const char* text, int max);

// ---------------------------------------------------- preferences, trace --

// name=value preferences shared by the tools, in the file "prefs" of the
// state directory; re-read whenever another process has written it.
// The returned text stays valid until the next preference call.
VANTA_API const char* quVantaGetPreference(const char* name);
// A name must be non-empty and hold no '=', CR or LF; a value no CR or LF
// (else nothing changes and an error goes to standard error). A file this
// process may not read or write (another user's) is never replaced: the
// change fails with the path and the reason on standard error.
VANTA_API void quVantaSetPreference(const char* name, const char* value);
VANTA_API void quVantaDeletePreference(const char* name);
// Prints "Preferences:" and "  name = value" lines on standard output.
VANTA_API void quVantaPrintState(void);

// Trace file "<name>_<pid>.trace" in the state directory, opened for
// appending. The name follows the lock-id rule (no separators, "..",
// control characters, not empty).
VANTA_API void quVantaTraceStart(const char* name);
VANTA_API void quVantaTraceEnd(void);
// "timestamp: message\n", or "timestamp: message, code=N\n" when code != 0.
VANTA_API void quVantaTraceLog(const char* message, int code);
// "timestamp: label[index]\n" followed by a hex dump of the data.
VANTA_API void quVantaTrace(const char* label, int index, const unsigned char* data, int length);

#ifdef __cplusplus
}  // extern "C"

// One tool's lock on one device. The lock is released by unlock() or by the
// destructor.
class VANTA_API DeviceLockAgent {
public:
    // The lock's source becomes "owner:<pid in hex>"; activity may be null.
    DeviceLockAgent(const char* lockId, const char* owner, const char* activity,
                    unsigned int mask);
    virtual ~DeviceLockAgent();
    DeviceLockAgent(const DeviceLockAgent&) = delete;
    DeviceLockAgent& operator=(const DeviceLockAgent&) = delete;

    // Takes the lock. When a live process already holds the device, *other
    // receives its record (free it with quVantaFreeLockInfo), also when the
    // masks do not conflict and the lock is shared. `other` may be null.
    bool lock(QuVantaLockInfo** other);
    // Releases this agent's mask bits; nothing when not locked.
    void unlock();

private:
    bool locked_ = false;
    std::string lockId_;
    std::string source_;
    std::string activity_;
    uint32_t mask_;
};
#endif
