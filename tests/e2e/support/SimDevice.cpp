/*
 * Prepares simulated adapters by running the qlon-sim tool and editing files in its directory, and
 * reads chip code back through the same tool. AddAdapter lets the tool write the adapter's
 * description and then patches faults into it, WriteFlash writes the chip image directly, and
 * ReadCode parses the tool's text output. They share no state in memory: the directory and the
 * serial name the files they meet in. IntelHex works on its arguments alone.
 */
#include "SimDevice.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Process.h"

namespace e2e {

namespace {

// The chip's image on disk: 128 KiB of code flash, then the 1 KiB scratch pad.
constexpr size_t kCodeBytes = 0x20000;
constexpr size_t kScratchBytes = 0x400;

// `digits` is a minimum width: a larger value is not cut, so Hex(0x12345, 4) gives five digits.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

std::string AddAdapter(const std::string& simTool, const std::string& simDir, const SimAdapter& adapter) {
    std::vector<std::string> args{"add", simDir, "--serial", adapter.serial, "--hwid", std::to_string(adapter.hardwareId),
                                  "--deriv", std::to_string(adapter.derivativeId)};
    if (!adapter.interface.empty()) {
        args.push_back("--interface");
        args.push_back(adapter.interface);
    }
    const ProcessResult added = RunProcess(simTool, args, {}, simDir);
    if (added.exitStatus != 0) return "qlon-sim add failed: " + added.err;
    if (adapter.faults.empty()) return "";

    // Faults go into the description that qlon-sim wrote.
    const std::string path = simDir + "/" + adapter.serial + ".json";
    Json::Value description;
    Json::Value faults;
    std::ifstream in(path);
    std::istringstream faultText(adapter.faults);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &description, nullptr) ||
        !Json::parseFromStream(Json::CharReaderBuilder(), faultText, &faults, nullptr))
        return "cannot read the adapter description or the faults";
    description["faults"] = faults;
    // The temporary stream is closed at the end of this statement, so the description is complete
    // on disk before the function returns.
    std::ofstream(path) << Json::writeString(Json::StreamWriterBuilder(), description);
    return "";
}

void WriteFlash(const std::string& simDir, const std::string& serial, const std::vector<FlashFill>& fills) {
    std::string image(kCodeBytes + kScratchBytes, '\xFF');
    // Fills apply in order, so a later one wins where two overlap. Each must lie inside the image:
    // replace throws for a start past the end, and a fill crossing the end would lengthen the
    // image.
    for (const FlashFill& fill : fills) image.replace(fill.start, fill.length, fill.length, static_cast<char>(fill.value));
    std::ofstream(simDir + "/" + serial + ".nv", std::ios::binary) << image;
}

std::vector<uint8_t> ReadCode(const std::string& simTool, const std::string& simDir, const std::string& serial,
                              uint32_t start, uint32_t length) {
    const ProcessResult read = RunProcess(
        simTool, {"read", simDir, serial, "code", std::to_string(start), std::to_string(length)}, {}, simDir);
    std::vector<uint8_t> bytes;
    if (read.exitStatus != 0) return bytes;
    std::istringstream lines(read.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Drops the address before the colon; a line without one is parsed whole, because npos + 1
        // wraps to 0.
        std::istringstream fields(line.substr(line.find(':') + 1));
        unsigned value = 0;
        while (fields >> std::hex >> value) bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string IntelHex(uint32_t start, const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t offset = 0; offset < bytes.size(); offset += 16) {
        const size_t count = std::min<size_t>(16, bytes.size() - offset);
        const uint32_t address = start + static_cast<uint32_t>(offset);
        // The checksum covers count, address, type and data; type 00 adds nothing. The four-digit
        // address field limits the range to addresses below 0x10000.
        unsigned sum = static_cast<unsigned>(count) + (address >> 8) + (address & 0xFF);
        std::string record = ":" + Hex(static_cast<uint32_t>(count), 2) + Hex(address, 4) + "00";
        for (size_t i = 0; i < count; ++i) {
            record += Hex(bytes[offset + i], 2);
            sum += bytes[offset + i];
        }
        // Two's complement of the sum's low byte: the single byte 01 at address 0 sums to 2 and
        // gives FE. The outer mask turns 0x100 into 00 when that low byte is 0.
        text += record + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2) + "\n";
    }
    return text + ":00000001FF\n";
}

}  // namespace e2e
