#include "Options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace korvel {

namespace {

// What an operation option selects, and what an erase mode adds.
struct OperationOption {
    const char* name;
    eFunction operation;
};
// Options that select an operation and take no value. "-upload" is handled separately because it
// needs a file name.
constexpr OperationOption kOperations[] = {
    {"-erase", ERASE}, {"-lock", LOCK}, {"-unlock", UNLOCK}, {"-checklocked", CHECK_LOCKED}};

constexpr const char* kUsageLines[] = {
    "  -?                show this help message.",
    "  -sn               serial number of the device (decimal number) to flash.",
    "  -tif              target interface, 'c2' or 'jtag'.",
    "  -upload file      upload a file to device flash, an OMF or Hex file.",
    "  -erase            erase flash.",
    "  -lock             lock device flash.",
    "  -unlock           unlock device flash.",
    "  -checklocked      check if device flash is locked. Output true or false.",
    "  -erasemode <mode> how to erase memory before flashing ('full', 'page'*, or 'merge')",
    "  -clkstrobe <speed>C2 Clock strobe speed",
    "  -keeppower <t|f>   boolean indicating whether to power after disconnect",
};

// Takes the result by value so that callers can move theirs in; messages collected earlier are
// kept, with the fatal one last.
ParseResult Failed(ParseResult result, std::string error) {
    result.outcome = ParseOutcome::Fail;
    result.errors.push_back(std::move(error));
    return result;
}

}  // namespace

// Keeps what follows the last slash or backslash, so "/usr/bin/tool" gives "tool". A path without
// a separator comes back whole.
std::string ProgramName(const char* argv0) {
    if (argv0 == nullptr) return "";
    const char* name = argv0;
    for (const char* p = argv0; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    return name;
}

// The match is exact and case-sensitive; anything else maps to ERASE_MODE_UNKNOWN, which
// ParseArguments treats as fatal.
eEraseMode parseEraseMode(const std::string& mode) {
    if (mode == "full") return ERASE_MODE_FULL;
    if (mode == "page") return ERASE_MODE_PAGE;
    if (mode == "merge") return ERASE_MODE_MERGE;
    return ERASE_MODE_UNKNOWN;
}

ParseResult ParseArguments(int argc, const char* const* argv) {
    ParseResult result;
    if (argc <= 1) {
        result.outcome = ParseOutcome::ShowUsage;
        return result;
    }
    Settings& s = result.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] != nullptr ? argv[i] : "";
        const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
        if (arg == "-?") {
            result.outcome = ParseOutcome::ShowUsage;
            return result;
        }
        bool matched = false;
        for (const OperationOption& op : kOperations) {
            if (arg == op.name) {
                s.operation = op.operation;
                matched = true;
            }
        }
        if (matched) continue;
        if (arg == "-upload") {
            if (!hasValue) return Failed(std::move(result), "file to flash is not specified.");
            s.operation = UPLOAD;
            s.file = argv[++i];
        } else if (arg == "-sn") {
            if (!hasValue) return Failed(std::move(result), "Serial number of device is not specified.");
            s.serialNumber = argv[++i];
        } else if (arg == "-tif") {
            if (!hasValue) return Failed(std::move(result), "target interface is not specified.");
            s.targetInterface = argv[++i];
            if (s.targetInterface != "c2" && s.targetInterface != "jtag")
                return Failed(std::move(result), "target interface value is invalid. Should be 'c2' or 'jtag'.");
        } else if (arg == "-erasemode") {
            if (!hasValue) return Failed(std::move(result), "erase mode is not specified.");
            switch (parseEraseMode(argv[++i])) {
            case ERASE_MODE_FULL: s.erase = true; break;
            case ERASE_MODE_MERGE: s.persistFlash = true; break;
            case ERASE_MODE_PAGE: break;
            case ERASE_MODE_UNKNOWN:
                return Failed(std::move(result), "erase mode value is invalid. Should be 'full', 'page, or 'merge'.");
            }
        } else if (arg == "-clkstrobe") {
            // A missing speed is only reported: the job runs with the adapter's own.
            if (!hasValue) result.errors.push_back("clock strobe speed is not specified.");
            else s.clockStrobe = argv[++i];
        } else if (arg == "-keeppower") {
            if (!hasValue) result.errors.push_back("usbpower parameter(true or false) is not specified.");
            else s.keepPowered = std::strcmp(argv[++i], "true") == 0;
        } else {
            // The usual help options are not ours: they are told which one is.
            const bool helpAsked = arg == "-h" || arg == "--help" || arg == "-help";
            return Failed(std::move(result), "Unsupported option: " + arg + (helpAsked ? "; -? shows the options." : ""));
        }
    }
    return result;
}

// The speed is counted in steps of 0.125, less one, with any fraction dropped: 1.0 gives 8 - 1 =
// 7, and 0.3 gives 2.4 - 1, cut to 1. Text that `atof` cannot read counts as speed 0.
unsigned char ClockStrobeByte(const std::string& speed) {
    const double steps = std::trunc(std::atof(speed.c_str()) / 0.125 - 1.0);
    // A cast of a double outside int's range is undefined; fmod keeps the low
    // 8 bits exactly for every finite value.
    if (!std::isfinite(steps)) return 0;
    // Only the low 8 bits are kept: a speed of 40 gives 319, which becomes 63. `fmod` keeps the
    // sign of its first operand, so speed 0 gives -1, and adding 256 brings it to 255, within a
    // byte's range.
    double low = std::fmod(steps, 256.0);
    if (low < 0) low += 256.0;
    return static_cast<unsigned char>(low);
}

// Returns the text instead of printing it, with a blank line before and after; the options appear
// in the order of kUsageLines.
std::string UsageText(const std::string& programName) {
    std::string text = "\nUtility for programming flash of 8051 devices.\n";
    text += "Usage: " + programName + " [options]\n";
    for (const char* line : kUsageLines) {
        text += line;
        text += '\n';
    }
    text += '\n';
    return text;
}

}  // namespace korvel
