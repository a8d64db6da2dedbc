/*
 * Reads lines of any length byte by byte, keeping NUL bytes until cutAtNul drops the first one and
 * what follows.
 */
#include "LineReader.h"

namespace vanta {

bool readLine(FILE* file, std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

std::string& cutAtNul(std::string& text) {
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

}  // namespace vanta
