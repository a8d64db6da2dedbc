// The library exports a getline of its own, with other semantics than the C
// library's. Code that was built against the C library's getline must keep
// getting it in a process that links the support library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vanta.h"

extern "C" long probe_count_lines(const char* path);

// Sanitizers that intercept C library functions by name (GCC spells the
// first two as macros, clang as features).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GETLINE_INTERCEPTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define GETLINE_INTERCEPTED 1
#endif
#endif

TEST(GetlineIsolation, OtherLibrariesKeepTheCLibrarysGetline) {
#if defined(GETLINE_INTERCEPTED)
    // The sanitizer's own getline interceptor looks the real function up by
    // name alone, which finds the first getline of the process whatever its
    // version; only a build without one shows what callers get.
    GTEST_SKIP() << "not observable under a sanitizer that intercepts getline";
#endif
    auto path = std::filesystem::temp_directory_path() / ("vanta-getline-" + std::to_string(utils_getPid()));
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("one\ntwo\nthree\n", file);
    std::fclose(file);
    EXPECT_EQ(probe_count_lines(path.c_str()), 3);
    std::filesystem::remove(path);
}
