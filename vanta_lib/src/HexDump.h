#pragma once

#include <cstdio>

namespace vanta {

// "[length=N]", then rows of 16 bytes: "  oooo " with the offset, " xx" per
// byte, and the bytes as text ('.' for what is not printable).
void hexDump(FILE* file, const unsigned char* data, int length);

}  // namespace vanta
