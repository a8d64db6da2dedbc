// The library exports a getline of its own, with other semantics than the C
// library's. Code that was built against the C library's getline must keep
// getting it in a process that links the support library.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vanta.h"

extern "C" long probe_count_lines(const char* path);

TEST(GetlineIsolation, OtherLibrariesKeepTheCLibrarysGetline) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own getline interceptor looks the real function up by
    // name alone, which finds the first getline of the process whatever its
    // version; only a plain build shows what callers get.
    GTEST_SKIP() << "not observable under AddressSanitizer";
#endif
    auto path = std::filesystem::temp_directory_path() / ("vanta-getline-" + std::to_string(utils_getPid()));
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("one\ntwo\nthree\n", file);
    std::fclose(file);
    EXPECT_EQ(probe_count_lines(path.c_str()), 3);
    std::filesystem::remove(path);
}
