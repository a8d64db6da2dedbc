// An example program run to its `finished` breakpoint a number of times on a
// simulated chip through libQLON8051.so, as a user's program would: connect,
// download the hex file, then each pass from PC 0. The core bench times this
// whole process against s51 doing the same passes.
//   core_library_run HEX FINISHED PASSES
// Prints the PC it halted at last; status 1 and a line on stderr on failure.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "QLON8051.h"

namespace {

namespace fs = std::filesystem;

int Fail(const char* what, int status)
{
    std::fprintf(stderr, "core_library_run: %s failed (%d)\n", what, status);
    return 1;
}

int Run(const std::string& hexPath, DWORD finished, unsigned passes)
{
    if (int s = ConnectUSB("SIMB1", 0, 1, true)) return Fail("ConnectUSB", s);
    std::string hex = hexPath;
    if (int s = Download(hex.data(), nullptr, nullptr, 1, 0, -1, 0, 1, 0)) return Fail("Download", s);
    if (int s = TargetReset()) return Fail("TargetReset", s);
    if (int s = SetClrBP(1, finished)) return Fail("SetClrBP", s);
    DWORD pc = 0;
    for (unsigned pass = 0; pass < passes; ++pass) {
        if (int s = WritePC(0)) return Fail("WritePC", s);
        if (int s = SetTargetGo()) return Fail("SetTargetGo", s);
        int state = 0;
        while (state == 0)
            if (int s = GetTargetStatus(&state)) return Fail("GetTargetStatus", s);
        if (int s = ReadPC(&pc)) return Fail("ReadPC", s);
        if (pc != finished) return Fail("the run to the breakpoint", static_cast<int>(pc));
    }
    std::printf("%04lx\n", static_cast<unsigned long>(pc));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: core_library_run HEX FINISHED PASSES\n");
        return 1;
    }
    std::string pattern = (fs::temp_directory_path() / "qlon-corebench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return Fail("mkdtemp", 0);
    const fs::path root = pattern;
    fs::create_directories(root / "sim");
    fs::create_directories(root / "home");
    std::ofstream(root / "sim" / "SIMB1.json")
        << R"({"serial": "SIMB1", "interface": "JTAG", "hardwareId": 1, "derivativeId": 16})";
    ::setenv("QLON_SIM_DIR", (root / "sim").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    const int status = Run(argv[1], static_cast<DWORD>(std::stoul(argv[2], nullptr, 0)),
                           static_cast<unsigned>(std::stoul(argv[3])));
    DisconnectUSB(false);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return status;
}
