#include <cstdlib>
#include <cstring>

#include "LineReader.h"
#include "vanta.h"

// The library's own line reader: every call hands out a new buffer, so a
// caller never has to size one. The library's readers use vanta::readLine
// directly, so they behave the same whichever getline the process binds.
//
// Defined under a name of its own and given the symbol "getline": the C
// library's header may hold an inline getline that a definition of the same
// name would clash with.
extern "C" VANTA_API ssize_t vantaGetline(char** line, size_t* size, FILE* file) __asm__("getline");

ssize_t vantaGetline(char** line, size_t* size, FILE* file) {
    if (line == nullptr || size == nullptr || file == nullptr) return -1;
    std::string text;
    if (!vanta::readLine(file, text)) {
        *line = nullptr;
        *size = 0;
        return 0;
    }
    // Capacity in steps of 256 bytes with room beyond the zero, so a caller
    // that assumes the POSIX count (one less) still stays inside the buffer.
    const size_t capacity = ((text.size() + 1) / 256 + 1) * 256;
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) return -1;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *line = buffer;
    *size = text.size() + 1;
    return static_cast<ssize_t>(text.size() + 1);
}
