// What the command line turns into: the settings the job runs with. The
// texts and exit statuses that a user sees are checked end to end in tests/e2e.
#include "Options.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel {
namespace {

// Puts a program name in front, because the parser starts at argv[1]. No null pointer ends the
// array, so the parser has to stop at argc.
ParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "flash_programmer_korvel");
    return ParseArguments(static_cast<int>(args.size()), args.data());
}

struct SettingsCase {
    const char* name;
    std::vector<const char*> args;
    eFunction operation;
    bool erase;
    bool persistFlash;
    bool keepPowered;
    std::string clockStrobe;
    std::string file;
};

// GoogleTest finds this overload through the type's namespace and prints the case name for a
// failing row instead of a dump of the struct's bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsFromArguments : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFromArguments, RunWithTheseSettings) {
    const SettingsCase& c = GetParam();
    const ParseResult r = Parse(c.args);
    ASSERT_EQ(r.outcome, ParseOutcome::Run);
    EXPECT_EQ(r.settings.operation, c.operation);
    EXPECT_EQ(r.settings.erase, c.erase);
    EXPECT_EQ(r.settings.persistFlash, c.persistFlash);
    EXPECT_EQ(r.settings.keepPowered, c.keepPowered);
    EXPECT_EQ(r.settings.clockStrobe, c.clockStrobe);
    EXPECT_EQ(r.settings.file, c.file);
    EXPECT_FALSE(r.settings.verify);
}

// After the operation come erase, persistFlash, keepPowered, clockStrobe and file. "-erase"
// selects an operation and leaves the erase flag alone; that flag comes from "-erasemode full".
// "merge" sets persistFlash and "page" clears neither, so full, merge, page ends with both set. A
// later operation replaces an earlier one but keeps its file, as "a.hex" under LOCK shows.
INSTANTIATE_TEST_SUITE_P(
    Options, SettingsFromArguments,
    ::testing::Values(
        SettingsCase{"LastOperationWins", {"-upload", "a.hex", "-erase", "-lock"}, LOCK, false, false, true, "", "a.hex"},
        SettingsCase{"UploadAfterCheck", {"-checklocked", "-upload", "b.omf"}, UPLOAD, false, false, true, "", "b.omf"},
        SettingsCase{"EraseModeFull", {"-erasemode", "full", "-upload", "f"}, UPLOAD, true, false, true, "", "f"},
        SettingsCase{"EraseModeMerge", {"-erasemode", "merge", "-upload", "f"}, UPLOAD, false, true, true, "", "f"},
        SettingsCase{"EraseModePage", {"-erasemode", "page", "-upload", "f"}, UPLOAD, false, false, true, "", "f"},
        SettingsCase{"EraseModesAddUp", {"-erasemode", "full", "-erasemode", "merge", "-erasemode", "page", "-unlock"},
                     UNLOCK, true, true, true, "", ""},
        SettingsCase{"KeepPowerOnlyTrueIsTrue", {"-keeppower", "TRUE", "-erase"}, ERASE, false, false, false, "", ""},
        SettingsCase{"KeepPowerTrue", {"-keeppower", "false", "-keeppower", "true", "-erase"}, ERASE, false, false, true, "", ""},
        SettingsCase{"ClockStrobeKeptAsText", {"-clkstrobe", "0.25", "-erase"}, ERASE, false, false, true, "0.25", ""},
        SettingsCase{"ValueMayLookLikeAnOption", {"-upload", "-lock"}, UPLOAD, false, false, true, "", "-lock"}),
    [](const auto& p) { return p.param.name; });

// Each option stands last, so no argument is left to be its value. One error is recorded, the
// defaults stay, and the serial number read earlier survives.
TEST(Options, MissingClockStrobeOrPowerValueIsReportedButRuns) {
    for (const char* option : {"-clkstrobe", "-keeppower"}) {
        const ParseResult r = Parse({"-sn", "SIM0001", "-erase", option});
        EXPECT_EQ(r.outcome, ParseOutcome::Run) << option;
        ASSERT_EQ(r.errors.size(), 1u) << option;
        EXPECT_EQ(r.settings.serialNumber, "SIM0001");
        EXPECT_TRUE(r.settings.keepPowered);
        EXPECT_TRUE(r.settings.clockStrobe.empty());
    }
}

// "-bogus" behind "-?" leaves no error text, which shows that reading ended there.
TEST(Options, QuestionMarkStopsReadingAtOnce) {
    const ParseResult r = Parse({"-erase", "-?", "-tif", "JTAG", "-bogus"});
    EXPECT_EQ(r.outcome, ParseOutcome::ShowUsage);
    EXPECT_TRUE(r.errors.empty());
}

TEST(Options, ProgramNameIsTheLastPathPart) {
    EXPECT_EQ(ProgramName("C:\\tools\\flash.exe"), "flash.exe");
    EXPECT_EQ(ProgramName("/usr/bin/flash_programmer_korvel"), "flash_programmer_korvel");
    EXPECT_EQ(ProgramName("flash"), "flash");
    EXPECT_EQ(ProgramName("dir/"), "");
    // main passes null when argc is 0, so this must give an empty name rather than be
    // dereferenced.
    EXPECT_EQ(ProgramName(nullptr), "");
}

TEST(Options, ClockStrobeByteIsEighthsMinusOneLowByte) {
    struct Row {
        const char* speed;
        unsigned char expected;
    };
    // "0.3" gives 2.4 - 1 = 1.4, cut to 1. "33" gives 264 - 1 = 263, whose low byte is 7, and
    // "-0.5" gives -4 - 1 = -5, which wraps to 251. "1e300" is finite but far beyond any integer
    // type, where a direct cast would be undefined.
    for (const Row& row : {Row{"0.25", 1}, Row{"5", 39}, Row{"0.3", 1}, Row{"0.125", 0}, Row{"0.2", 0},
                           Row{"32.125", 0}, Row{"33", 7}, Row{"0", 255}, Row{"-0.5", 251}, Row{"abc", 255},
                           Row{"1e300", 0}, Row{"inf", 0}, Row{"nan", 0}}) {
        EXPECT_EQ(ClockStrobeByte(row.speed), row.expected) << row.speed;
    }
}

TEST(Options, UsageNamesTheProgramAndEndsWithAnEmptyLine) {
    const std::string usage = UsageText("korvel");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this.
    EXPECT_EQ(usage.rfind("\nUtility for programming flash of 8051 devices.\nUsage: korvel [options]\n", 0), 0u);
    EXPECT_NE(usage.find("\n  -keeppower <t|f>   boolean indicating whether to power after disconnect\n\n"),
              std::string::npos);
    EXPECT_EQ(usage.substr(usage.size() - 2), "\n\n");
}

}  // namespace
}  // namespace korvel
