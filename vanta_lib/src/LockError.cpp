// The text of the last lock failure, for the tool to show its user.
#include "LockError.h"

#include <cstring>

#include "vanta.h"

namespace vanta {
namespace {

// One per thread: the library's functions are called from one thread, but a
// second one must never read a half-written text.
thread_local std::string lastLockError;

}  // namespace

void clearLockError() { lastLockError.clear(); }

void setLockError(std::string_view what, int error) {
    lastLockError = std::string(what) + ": " + std::strerror(error);
}

void setLockErrorText(std::string text) { lastLockError = std::move(text); }

}  // namespace vanta

extern "C" VANTA_API const char* quVantaLockError(void) { return vanta::lastLockError.c_str(); }
