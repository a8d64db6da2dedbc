// Simulated adapters for one test case: described with qlon-sim, their chip
// flash prepared and read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct SimAdapter {
    std::string serial = "SIM0001";
    int hardwareId = 12;
    int derivativeId = 0x67;
    std::string interface = "";  // empty: the device's usual one
    std::string faults = "";     // JSON list for the description's "faults", or empty
};

// A byte value over a range of code addresses.
struct FlashFill {
    uint32_t start;
    uint32_t length;
    uint8_t value;
};

// Adds the adapter with qlon-sim; an error text, or empty on success.
std::string AddAdapter(const std::string& simTool, const std::string& simDir, const SimAdapter& adapter);

// Writes the chip's flash (erased, then the fills) before any program opens it.
void WriteFlash(const std::string& simDir, const std::string& serial, const std::vector<FlashFill>& fills);

// The chip's code bytes from `start` on, read with qlon-sim; empty on failure.
std::vector<uint8_t> ReadCode(const std::string& simTool, const std::string& simDir, const std::string& serial,
                              uint32_t start, uint32_t length);

// Intel hex text for data records from `start` on (16 bytes a record), with an end record.
std::string IntelHex(uint32_t start, const std::vector<uint8_t>& bytes);

}  // namespace e2e
