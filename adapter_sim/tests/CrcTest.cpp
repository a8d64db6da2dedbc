/*
 * Checks the CRC functions against fixed results, against Boost over random pages, and on pages
 * that tell the bootloader's checksum from the plain CRC-16.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include <boost/crc.hpp>

#include "Crc.h"

namespace qlonsim {
namespace {

TEST(Crc, CheckValuesOfTheStandardString)
{
    const char* text = "123456789";
    auto bytes = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(Crc16(bytes, std::strlen(text)), 0x31C3);
    // The register starts at 0 with no final inversion, so this is not the 0xCBF43926 of the
    // common CRC-32.
    EXPECT_EQ(Crc32(bytes, std::strlen(text)), 0x2DFD2D88u);
}

// The library computes the same CRCs by the same algorithm; an independent
// implementation is what tells a shared mistake.
TEST(Crc, AgreesWithBoostCrcOverRandomPages)
{
    std::mt19937 random(7);
    for (size_t size : {0u, 1u, 3u, 256u, 511u, 1024u}) {
        std::vector<uint8_t> page(size);
        for (uint8_t& b : page) b = static_cast<uint8_t>(random());
        boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc16;  // MSB first, unreflected
        crc16.process_bytes(page.data(), size);
        EXPECT_EQ(Crc16(page.data(), size), crc16.checksum()) << size;
        boost::crc_optimal<32, 0x04C11DB7, 0, 0, true, true> crc32;
        crc32.process_bytes(page.data(), size);
        EXPECT_EQ(Crc32(page.data(), size), crc32.checksum()) << size;
    }
}

TEST(Crc, BootloaderChecksumTestsTheFeedbackBitAfterTheShift)
{
    std::vector<uint8_t> page(512, 0);
    EXPECT_EQ(BootloaderPageChecksum(page.data(), page.size()), 0);
    // The last byte makes the register 0x0100, and seven shifts make it 0x8000. Tested after the
    // shift, that bit brings in 0x1021 at once (0x9021), and the eighth shift leaves 0x2042; Crc16
    // brings it in on the eighth shift, leaving 0x1021.
    page[511] = 0x01;
    EXPECT_EQ(BootloaderPageChecksum(page.data(), page.size()), 0x2042);
    EXPECT_EQ(Crc16(page.data(), page.size()), 0x1021);
    std::vector<uint8_t> erased(512, 0xFF);
    EXPECT_EQ(BootloaderPageChecksum(erased.data(), erased.size()), 0x3776);
}

}  // namespace
}  // namespace qlonsim
