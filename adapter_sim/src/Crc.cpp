/*
 * Computes bitwise CRCs without tables; all start from 0, so leading zero bytes leave the result
 * unchanged.
 */
#include "Crc.h"

namespace qlonsim {

uint16_t Crc16(const uint8_t* data, size_t size)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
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
