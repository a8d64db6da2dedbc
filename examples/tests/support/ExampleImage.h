// Reading the example programs the build made: the makebin image and the
// symbol addresses of the linker map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace qlontest {

// Fills `code` from a binary image of at most 64 KiB; the rest is left as it
// was. False with `error` set when the file cannot be read or is too big.
bool LoadBinaryImage(const std::string& path, std::array<uint8_t, 0x10000>& code, std::string* error);

// The address of a global symbol ("_finished", "_xramSorted") in an SDCC
// linker map, in the symbol's own memory space.
std::optional<uint32_t> MapSymbol(const std::string& mapPath, const std::string& name);

}  // namespace qlontest
