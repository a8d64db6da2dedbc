// The checksums the adapter and the chip compute over flash pages and the
// checksum the adapter bootloader computes over a firmware page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlonsim {

// CRC-16, polynomial 0x1021, initial 0, MSB first, no final XOR.
uint16_t Crc16(const uint8_t* data, size_t size);
// CRC-32, reflected polynomial 0xEDB88320, initial 0, LSB first, no final XOR.
uint32_t Crc32(const uint8_t* data, size_t size);
// The bootloader's page checksum: like Crc16, but the feedback bit is tested
// after the shift (on what was bit 14), as the bootloader firmware does it.
uint16_t BootloaderPageChecksum(const uint8_t* data, size_t size);

}  // namespace qlonsim
