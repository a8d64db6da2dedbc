// The exported line reader. It is called through the library's own symbol:
// in a sanitizer build the runtime puts its own getline first in the process.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "VantaTest.h"

namespace vanta_test {
namespace {

// Every test gets its own state directory and home.
using GetLineTest = VantaTest;

using GetLine = ssize_t (*)(char**, size_t*, FILE*);

GetLine libraryGetline() {
    static void* library = dlopen(VANTA_LIBRARY_PATH, RTLD_NOW);
    return library ? reinterpret_cast<GetLine>(dlsym(library, "getline")) : nullptr;
}

TEST_F(GetLineTest, ReturnsEachLineWithItsZeroInANewBuffer) {
    const GetLine readLine = libraryGetline();
    ASSERT_NE(readLine, nullptr);
    const std::string longLine(600, 'x');
    const std::string text = "ab\n\n" + longLine + "\nlast";
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(file, nullptr);

    const struct {
        std::string line;
        ssize_t count;
    } expected[] = {{"ab\n", 4}, {"\n", 2}, {longLine + "\n", 602}, {"last", 5}};
    char callersBuffer[8] = "mine";
    for (const auto& e : expected) {
        char* line = callersBuffer;  // must be neither reused nor freed
        size_t size = 99;
        ASSERT_EQ(readLine(&line, &size, file), e.count);
        ASSERT_NE(line, callersBuffer);
        EXPECT_EQ(size, static_cast<size_t>(e.count));
        EXPECT_EQ(std::string(line), e.line);
        free(line);
    }
    EXPECT_STREQ(callersBuffer, "mine");

    char* line = callersBuffer;
    size_t size = 99;
    EXPECT_EQ(readLine(&line, &size, file), 0);
    EXPECT_EQ(line, nullptr);
    EXPECT_EQ(size, 0u);
    fclose(file);
}

TEST_F(GetLineTest, NullArgumentsChangeNothing) {
    const GetLine readLine = libraryGetline();
    ASSERT_NE(readLine, nullptr);
    char text[] = "abc\n";
    FILE* file = fmemopen(text, 4, "r");
    char* line = text;
    size_t size = 7;
    EXPECT_EQ(readLine(nullptr, &size, file), -1);
    EXPECT_EQ(readLine(&line, nullptr, file), -1);
    EXPECT_EQ(readLine(&line, &size, nullptr), -1);
    EXPECT_EQ(line, text);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(fgetc(file), 'a') << "nothing was read";
    fclose(file);
}

}  // namespace
}  // namespace vanta_test
