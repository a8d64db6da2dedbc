/*
 * Writes bytes as hex rows, collecting each row's text column along the way and printing it once
 * the row is complete.
 */
#include "HexDump.h"

#include <cctype>

namespace vanta {

void hexDump(FILE* file, const unsigned char* data, int length) {
    std::fprintf(file, "[length=%d]\n", length);
    if (data == nullptr || length <= 0) return;
    constexpr int kRow = 16;
    char text[kRow + 1] = {};
    for (int offset = 0; offset < length; ++offset) {
        const int column = offset % kRow;
        if (column == 0) {
            if (offset > 0) std::fprintf(file, "  %s\n", text);
            std::fprintf(file, "  %04x ", offset);
        }
        const unsigned char byte = data[offset];
        std::fprintf(file, " %02x", byte);
        text[column] = std::isprint(byte) ? static_cast<char>(byte) : '.';
        text[column + 1] = '\0';
    }
    // Three blanks stand in for each absent byte: 18 bytes leave 14 missing, so 42 blanks. The
    // outer modulo gives 0 for a full row.
    const int missing = (kRow - length % kRow) % kRow;
    std::fprintf(file, "%*s  %s\n", 3 * missing, "", text);
}

}  // namespace vanta
