// Status lines "source [LEVEL: text]" on standard output, and two small
// utilities that go with them.
#include <cstdio>
#include <cstring>

#include "vanta.h"

namespace {

// Null texts become empty ones, as printf() must not get null for %s. The source "disk" and the
// text "full" at level ERROR give "disk [ERROR: full]".
void statusLine(const char* source, const char* level, const char* text) {
    std::printf("%s [%s: %s]\n", source ? source : "", level, text ? text : "");
}

}  // namespace

extern "C" {

VANTA_API void quVantaLogInfo(const char* source, const char* text) { statusLine(source, "INFO", text); }
VANTA_API void quVantaLogWarning(const char* source, const char* text) {
    statusLine(source, "WARNING", text);
}
VANTA_API void quVantaLogError(const char* source, const char* text) { statusLine(source, "ERROR", text); }
VANTA_API void quVantaMessageBox(const char* source, const char* text) {
    statusLine(source, "MESSAGEBOX", text);
}
// The error number is passed in, so the message does not depend on what errno holds by now.
VANTA_API void quVantaLogSystemError(const char* source, int errnum) {
    statusLine(source, "SYSERROR", std::strerror(errnum));
}
VANTA_API void quVantaReportSuccess(const char* source) { statusLine(source, "STATUS", "OK"); }

VANTA_API void logWin(const char* text) {
    // Goes to standard error as it is, with no line break added.
    if (text != nullptr) std::fputs(text, stderr);
}

// `max` counts the terminating NUL too, so the result is at most max - 1: "hello" with 4 gives 3.
VANTA_API int safe_strlen(const char* text, int max) {
    if (text == nullptr || max < 1) return 0;
    return static_cast<int>(::strnlen(text, static_cast<size_t>(max) - 1));
}

}  // extern "C"
