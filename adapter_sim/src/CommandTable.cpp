/*
 * Sizes a frame from its own count field: fixed 4 with a 16-bit count of 0x0102 gives 262.
 */
#include "CommandTable.h"

namespace qlonsim {

size_t CountedLength(const ByteCount& count, const uint8_t* bytes, size_t have)
{
    if (count.countAt < 0) return count.fixed;
    size_t at = static_cast<size_t>(count.countAt);
    // A 16-bit count at offset 2 needs four bytes.
    if (have <= at + (count.count16 ? 1 : 0)) return 0;
    size_t n = bytes[at];
    if (count.count16) n |= static_cast<size_t>(bytes[at + 1]) << 8;
    return count.fixed + n;
}

}  // namespace qlonsim
