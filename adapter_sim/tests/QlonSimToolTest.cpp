// The qlon-sim program, run as a process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

// Outcome of one run of the tool: the exit status, or -1 if it did not exit by itself, and
// everything it wrote to each stream.
struct Result {
    int status;
    std::string out, err;
};

// Gives the whole file as one string, line ends included, so tests can compare output exactly. A
// file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh temporary directory. The simulator directory inside it is only named
// here, not created, so the first add has to make it.
class QlonSimTool : public ::testing::Test {
protected:
    // The shell splits `args`, so paths in it must come quoted, as D() gives them. Both output
    // files are overwritten by the next run, which is why their text is returned in the Result.
    // They lie beside the simulator directory, not in it.
    Result Run(const std::string& args)
    {
        std::string out = dir.path() + "/out.txt", err = dir.path() + "/err.txt";
        std::string cmd = std::string("'") + QLON_SIM_TOOL + "' " + args + " >'" + out + "' 2>'" + err + "'";
        int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }
    std::string D() { return "'" + sims + "'"; }
    TempDir dir;
    // Built from dir.path(), so it must stay declared after `dir`.
    std::string sims = dir.path() + "/sims";
};

TEST_F(QlonSimTool, AddThenListPrintsOneLinePerAdapter)
{
    // Added in reverse order on purpose: the listing below must come out by serial number. With no
    // --interface, the device's own default is used, here JTAG.
    ASSERT_EQ(Run("add " + D() + " --serial SIM0002 --hwid 0x00 --deriv 0 --kind stick").status, 0);
    ASSERT_EQ(Run("add " + D() + " --serial SIM0001 --hwid 12 --deriv 0x67 --hwrev 2").status, 0);
    Result r = Run("list " + D());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "SIM0001 debug-adapter C2 12 103\nSIM0002 stick JTAG 0 0\n");
    auto list = ListSimAdapters(sims);
    ASSERT_EQ(list.size(), 2u);
    // What the tool wrote must also open as an adapter: command 0x22 answers the hardware id and
    // the revision given with --hwrev.
    Host host(sims, "SIM0001");
    EXPECT_EQ(host.Exchange({0x22}, 2), (Bytes{12, 2}));
}

TEST_F(QlonSimTool, BadArgumentsGiveOneLineAndStatus1)
{
    struct Case {
        std::string args;
        const char* mentions;
    } cases[] = {
        {"", "usage"},
        {"frobnicate " + D(), "unknown command"},
        {"add " + D() + " --serial ../evil --hwid 12 --deriv 0x67", "serial"},
        {"add " + D() + " --serial S1 --hwid 99 --deriv 1", "no simulated device"},
        {"add " + D() + " --serial S1 --hwid 12x --deriv 1", "number"},
        {"add " + D() + " --serial S1 --hwid 12", "--deriv"},
        {"add " + D() + " --serial S1 --hwid 12 --deriv 0x67 --interface SPI", "interface"},
        {"list '" + dir.path() + "/missing'", "not a directory"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        // Only a fragment is matched, so the wording may change as long as the message still names
        // the problem.
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // "../evil" taken as a file name under the simulator directory would have landed here, one
    // level up.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/evil.json"));
}

// Asked for its help the usual ways, it prints its usage and succeeds; a
// bare run is still an error that shows the same usage.
TEST_F(QlonSimTool, HelpOptionsPrintTheUsage)
{
    const Result bare = Run("");
    // Drops the "qlon-sim: " prefix that errors carry but help does not. The line end stays, so
    // the text can be compared with the whole help output.
    const std::string usage = bare.err.substr(bare.err.find("usage: "));
    ASSERT_EQ(usage.rfind("usage: qlon-sim add DIR", 0), 0u) << bare.err;
    for (const char* option : {"-h", "--help", "help"}) {
        const Result r = Run(option);
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, usage) << option;
        EXPECT_EQ(r.err, "") << option;
    }
}

// Serial numbers are matched without regard to case, so a second spelling
// names the same adapter: a second adapter under it would leave read and
// erase working on one chip while the programs use the other.
TEST_F(QlonSimTool, AddUnderAnotherCaseOfAnAdaptersSerialIsRefused)
{
    ASSERT_EQ(Run("add " + D() + " --serial SIM0001 --hwid 12 --deriv 0x67").status, 0);
    Result r = Run("add " + D() + " --serial sim0001 --hwid 12 --deriv 0x67");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SIM0001"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The refused add must leave the first description as it was.
    EXPECT_EQ(Run("list " + D()).out, "SIM0001 debug-adapter C2 12 103\n");
    // The same spelling still replaces the adapter's description.
    ASSERT_EQ(Run("add " + D() + " --serial SIM0001 --hwid 32 --deriv 0xD0").status, 0);
    EXPECT_EQ(Run("list " + D()).out, "SIM0001 debug-adapter C2 32 208\n");
}

TEST_F(QlonSimTool, ReadPrintsAHexDumpAndEraseErases)
{
    ASSERT_EQ(Run("add " + D() + " --serial SIM0001 --hwid 12 --deriv 0x67").status, 0);
    {
        Host host(sims, "SIM0001");
        ASSERT_EQ(host.Ack({0x25}), 0x0D);
        // Write frame: address 0x010E with its low byte first, then the count 20, then the data 0
        // to 19.
        Bytes frame{0x2F, 0x0E, 0x01, 20};
        for (int i = 0; i < 20; ++i) frame.push_back(uint8_t(i));
        ASSERT_EQ(host.Ack(frame), 0x0D);
        // While this process has the adapter open, erase is refused.
        Result busy = Run("erase " + D() + " SIM0001");
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(busy.err.find("open"), std::string::npos);
    }
    // The Host is closed by now. The serial is typed in lower case to show that lookup ignores
    // case.
    Result r = Run("read " + D() + " sim0001 code 0x10e 20");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "010e: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
              "011e: 10 11 12 13\n");
    EXPECT_EQ(Run("read " + D() + " SIM0001 scratch 0 2").out, "0000: ff ff\n");
    // 0x1FFFF is the last code address and valid alone, but two bytes from there end at 0x20001,
    // past the 0x20000 bytes of code flash.
    EXPECT_EQ(Run("read " + D() + " SIM0001 code 0x1FFFF 2").status, 1);
    EXPECT_EQ(Run("read " + D() + " SIM0001 rom 0 2").status, 1);
    EXPECT_EQ(Run("read " + D() + " NOPE code 0 2").status, 1);
    ASSERT_EQ(Run("erase " + D() + " SIM0001").status, 0);
    EXPECT_EQ(Run("read " + D() + " SIM0001 code 0x10e 2").out, "010e: ff ff\n");
}

}  // namespace
}  // namespace qlonsim::testing
