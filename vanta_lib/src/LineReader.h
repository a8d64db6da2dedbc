// Line reading shared by the lock-file and preferences readers.
#pragma once

#include <cstdio>
#include <string>

namespace vanta {

// Reads one line, its '\n' included when there is one, into `line`. False
// when the file was at its end (or failed) before any character.
bool readLine(FILE* file, std::string& line);

// The text up to the first NUL: what a reader working on C strings sees of a
// line holding stray NUL bytes.
std::string& cutAtNul(std::string& text);

}  // namespace vanta
