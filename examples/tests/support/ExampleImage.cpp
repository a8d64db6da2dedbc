/*
 * Gives the tests access to a built program: LoadBinaryImage copies its bytes to code memory from
 * address 0, and MapSymbol finds where a named symbol landed by scanning the linker map line by
 * line. Neither keeps state, and failures come back as return values.
 */
#include "ExampleImage.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace qlontest {

bool LoadBinaryImage(const std::string& path, std::array<uint8_t, 0x10000>& code, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked before copying, so a file that is too big leaves `code` untouched.
    if (bytes.size() > code.size()) {
        *error = path + " is larger than 64 KiB";
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) code[i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

// Map lines read "C:   00000062  _finished   module", with the space letter
// left out for absolute symbols.
std::optional<uint32_t> MapSymbol(const std::string& mapPath, const std::string& name)
{
    std::ifstream in(mapPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string value, symbol;
        if (!(fields >> value)) continue;
        // A two-character field such as "C:" is the space letter, so the address is the next
        // field. Requiring eight characters below skips headings that happen to contain the name.
        if (value.size() == 2 && value[1] == ':' && !(fields >> value)) continue;
        if (!(fields >> symbol) || symbol != name || value.size() != 8) continue;
        try {
            return static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace qlontest
