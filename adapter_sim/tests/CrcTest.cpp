/*
 * Holds Crc16, Crc32 and BootloaderPageChecksum to literal results, which matters because other
 * tests compute their expected answers with the first two.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Crc.h"

namespace qlonsim {
namespace {

TEST(Crc, CheckValuesOfTheStandardString)
{
    const char* text = "123456789";
    auto bytes = reinterpret_cast<const uint8_t*>(text);
    EXPECT_EQ(Crc16(bytes, std::strlen(text)), 0x31C3);
    EXPECT_EQ(Crc32(bytes, std::strlen(text)), 0x2DFD2D88u);
}

TEST(Crc, BootloaderChecksumTestsTheFeedbackBitAfterTheShift)
{
    std::vector<uint8_t> page(512, 0);
    EXPECT_EQ(BootloaderPageChecksum(page.data(), page.size()), 0);
    // A single 1 in the last byte exposes the different bit order: the same page gives 0x2042
    // here, but 0x1021 with Crc16.
    page[511] = 0x01;
    EXPECT_EQ(BootloaderPageChecksum(page.data(), page.size()), 0x2042);
    EXPECT_EQ(Crc16(page.data(), page.size()), 0x1021);
    std::vector<uint8_t> erased(512, 0xFF);
    EXPECT_EQ(BootloaderPageChecksum(erased.data(), erased.size()), 0x3776);
}

}  // namespace
}  // namespace qlonsim
