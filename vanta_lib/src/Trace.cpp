// The trace file of this process: time-stamped lines and hex dumps.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "HexDump.h"
#include "RegularFile.h"
#include "StatePaths.h"
#include "vanta.h"

namespace {

FILE* trace = nullptr;  // null: not tracing

std::string createFileName(const char* name) {
    return vanta::statePath(std::string(name) + "_" + std::to_string(utils_getPid()) + ".trace");
}

}  // namespace

extern "C" {

VANTA_API void quVantaTraceStart(const char* name) {
    if (trace != nullptr) {  // a new start replaces the open trace
        std::fclose(trace);
        trace = nullptr;
    }
    // The name becomes part of a file name: it must not lead out of the folder.
    if (name == nullptr || !vanta::isSafeFileName(name)) {
        quVantaLogSystemError("trace", EINVAL);
        return;
    }
    // Never through a symbolic link: it could point anywhere.
    trace = vanta::openRegularFile(createFileName(name), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW,
                                   "a");
    if (trace == nullptr) {
        quVantaLogSystemError("trace", errno);
        return;
    }
    quVantaTraceLog("Trace start.", 0);
}

VANTA_API void quVantaTraceEnd(void) {
    if (trace == nullptr) return;
    quVantaTraceLog("Trace end.", 0);
    std::fclose(trace);
    trace = nullptr;
}

VANTA_API void quVantaTraceLog(const char* message, int code) {
    if (trace == nullptr) return;
    if (code != 0)
        std::fprintf(trace, "%s: %s, code=%d\n", quVantaTimestamp(), message ? message : "", code);
    else
        std::fprintf(trace, "%s: %s\n", quVantaTimestamp(), message ? message : "");
}

VANTA_API void quVantaTrace(const char* label, int index, const unsigned char* data, int length) {
    if (trace == nullptr) return;
    std::fprintf(trace, "%s: %s[%d]\n", quVantaTimestamp(), label ? label : "", index);
    vanta::hexDump(trace, data, data != nullptr ? length : 0);
}

}  // extern "C"
