#include "Crc.h"

#include <array>

namespace qlonsim {

namespace {
// The CRC-16 of each value of the register's top byte, shifted through eight
// steps of the polynomial: one lookup a byte instead of eight steps.
constexpr std::array<uint16_t, 256> kCrc16Table = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned top = 0; top < 256; ++top) {
        unsigned crc = top << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[top] = static_cast<uint16_t>(crc);
    }
    return table;
}();
}  // namespace

uint16_t Crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>(crc << 8 ^ kCrc16Table[(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

uint16_t BootloaderPageChecksum(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>(crc << 1);
            // Testing after the shift makes this differ from Crc16: the single byte 0x01 gives
            // 0x1021 there but 0x2042 here, so the two cannot stand in for each other.
            if (crc & 0x8000) crc ^= 0x1021;
        }
    }
    return crc;
}

}  // namespace qlonsim
