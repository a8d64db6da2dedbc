/*
 * Builds a local time text with microseconds, and offers the current time to C callers through a
 * static buffer.
 */
#include "Timestamp.h"

#include <sys/time.h>

#include <cstdio>

#include "vanta.h"

namespace vanta {

std::string formatTimestamp(time_t seconds, long microseconds) {
    tm local {};
    ::localtime_r(&seconds, &local);
    char text[64];
    const size_t length = std::strftime(text, 50, "%Y-%m-%d %H:%M:%S", &local);
    // strftime() returns the length without the NUL, so the fraction overwrites that NUL and
    // continues the text.
    std::snprintf(text + length, sizeof text - length, ".%ld", microseconds);
    return text;
}

}  // namespace vanta

extern "C" VANTA_API const char* quVantaTimestamp(void) {
    // Each call overwrites this buffer, so a caller keeping the text must copy it.
    static char timestampBuffer[64];
    timeval now {};
    ::gettimeofday(&now, nullptr);
    const std::string text = vanta::formatTimestamp(now.tv_sec, now.tv_usec);
    std::snprintf(timestampBuffer, sizeof timestampBuffer, "%s", text.c_str());
    return timestampBuffer;
}
