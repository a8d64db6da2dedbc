// The flash programmer's command line from hostile argument vectors: the
// input is split at zero bytes into arguments. The parser must not crash or
// hang, and what it answers must hang together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"flash_programmer_korvel"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const korvel::ParseResult r = korvel::ParseArguments(static_cast<int>(args.size()), argv.data());
    // A fatal error always has its text; only a missing value of the last
    // argument is reported without ending the run.
    if (r.outcome == korvel::ParseOutcome::Fail && r.errors.empty()) __builtin_trap();
    if (r.outcome == korvel::ParseOutcome::ShowUsage && !r.errors.empty()) __builtin_trap();
    if (r.outcome == korvel::ParseOutcome::Run && r.errors.size() > 1) __builtin_trap();
    const korvel::Settings& s = r.settings;
    if (!s.targetInterface.empty() && s.targetInterface != "c2" && s.targetInterface != "jtag" &&
        r.outcome != korvel::ParseOutcome::Fail)
        __builtin_trap();
    volatile unsigned char strobe = korvel::ClockStrobeByte(s.clockStrobe);
    (void)strobe;
    volatile size_t usage = korvel::UsageText(korvel::ProgramName(args.back().c_str())).size();
    (void)usage;
    return 0;
}
