// The serial example's line and what the program must have received and
// measured from it, for the tests that run it on the core and through the
// library alike.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ExampleImage.h"
#include "QlonExamples.h"

namespace qlontest {

// Fed to the line before the program starts: the first five bytes for one
// receive idiom, five for the other, four for the overrun.
inline const std::string kSerialExampleLine = "HELLOWORLDABCD";

// `read(address, length)`: internal RAM as the chip holds it.
inline void ExpectSerialExampleResults(const std::function<std::string(uint32_t, unsigned)>& read)
{
    const auto at = [](const char* name) {
        const auto address = MapSymbol(qlonexamples::kSerialMap, name);
        EXPECT_TRUE(address) << name;
        return address ? *address : 0;
    };
    EXPECT_EQ(read(at("_clearedFirst"), 5), "HELLO") << "RI cleared before SBUF is read";
    EXPECT_EQ(read(at("_readFirst"), 5), "WORLD") << "SBUF read before RI is cleared";
    // A came in; B, C and D ended while RI was still set and were lost.
    EXPECT_EQ(read(at("_kept"), 1), "A");
    EXPECT_EQ(read(at("_riAfterOverrun"), 1), std::string(1, '\0')) << "nothing came in after the overrun";

    // TI rises as the stop bit starts: nine bits of 32 timer 1 overflows
    // (SMOD clear) after the write. The baud clock's phase may take up to
    // one tick (two overflows) off; the polling loop adds a few cycles.
    const uint32_t sent = at("_sendCycles");
    for (const auto& [index, reload] : {std::pair{0u, 0xFDu}, std::pair{1u, 0xF4u}}) {
        const unsigned overflowCycles = 0x100 - reload;
        const unsigned expected = 9 * 32 * overflowCycles;
        const std::string word = read(sent + 2 * index, 2);
        const unsigned measured = static_cast<uint8_t>(word[0]) | static_cast<uint8_t>(word[1]) << 8;
        EXPECT_GE(measured + 2 * overflowCycles, expected) << "reload 0x" << std::hex << reload;
        EXPECT_LE(measured, expected + 8) << "reload 0x" << std::hex << reload;
    }
}

}  // namespace qlontest
