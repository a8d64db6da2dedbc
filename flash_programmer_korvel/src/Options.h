// The flash programmer's command line: what to do and how, read from the
// arguments without printing or exiting, so it can be tested and fuzzed.
#pragma once

#include <string>
#include <vector>

namespace korvel {

enum eFunction { UNKNOWN = 0, UPLOAD = 1, ERASE = 2, LOCK = 3, UNLOCK = 4, CHECK_LOCKED = 5 };

enum eEraseMode { ERASE_MODE_FULL = 0, ERASE_MODE_PAGE = 1, ERASE_MODE_MERGE = 2, ERASE_MODE_UNKNOWN = 3 };

struct Settings {
    eFunction operation = UNKNOWN;
    std::string serialNumber;
    std::string targetInterface;  // "", "c2" or "jtag"
    std::string file;
    bool erase = false;           // full device erase before the upload
    bool persistFlash = false;    // keep the bytes of touched pages that the file does not set
    bool verify = false;          // no option sets it
    bool keepPowered = true;
    std::string clockStrobe;      // empty: leave the adapter's clock strobe alone
};

// What main does once the arguments are read.
enum class ParseOutcome {
    Run,        // run the job with the settings
    ShowUsage,  // print the usage text, exit 0
    Fail,       // an option error: exit 1
};

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::Run;
    Settings settings;
    // Error texts in the order they arose; with Fail the last one is fatal,
    // the earlier ones only reported.
    std::vector<std::string> errors;
};

// The program's name for the usage text: argv[0] after its last path
// separator ('\\' or '/'), or all of it.
std::string ProgramName(const char* argv0);

// Reads argv[1..argc-1] from left to right. No arguments at all: ShowUsage.
ParseResult ParseArguments(int argc, const char* const* argv);

eEraseMode parseEraseMode(const std::string& mode);

// The byte handed to the adapter for a clock strobe speed: the speed / 0.125
// - 1 truncated toward zero, low 8 bits ("0.25" gives 1). A text that is not
// a finite number gives 0, which the adapter refuses.
unsigned char ClockStrobeByte(const std::string& speed);

// The usage text, with the program's name filled in.
std::string UsageText(const std::string& programName);

}  // namespace korvel
