// What flash_programmer_korvel says when a job goes wrong, run as a process on
// simulated adapters with faults: the first thing that really went wrong,
// once, and nothing of a connect attempt that did not matter in the end. And
// what its help promises, held to what the program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/SimDevice.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Err(const std::string& text) { return "korvelflash [ERROR: " + text + "]\n"; }

size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

const std::string kNotFound = Err("Adapter IF Invalid Parameter e.g. the serial number may be wrong.");
const std::string kStartFailed = "Communication could not be established with the specified adapter.\n";

struct Invocation {
    std::vector<std::string> args;  // {hex} is the program's file
    int exitStatus;
    std::optional<std::string> out;           // all of standard output, when given
    std::vector<std::string> outHas = {};     // pieces standard output holds (with the progress lines)
    std::vector<std::string> outLacks = {};
    std::vector<std::string> errOnce = {};    // pieces standard error holds exactly once
    std::vector<std::string> errLacks = {};
    bool errEmpty = false;
};

struct MessageCase {
    const char* name;
    std::vector<SimAdapter> adapters;
    std::vector<Invocation> runs;
    // Environment beside the usual; "{root}" is the case's folder.
    std::map<std::string, std::optional<std::string>> env = {};
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

const SimAdapter kJtagOnly{.hardwareId = 7, .derivativeId = 0x48};
const SimAdapter kSecond{.serial = "SIM0002"};

SimAdapter WithFaults(const char* faults) { return SimAdapter{.faults = faults}; }

const MessageCase kMessageCases[] = {
    // The cable goes during the C2 connect: the JTAG try that follows cannot
    // reach the C2 part, and its answer must not hide why the job stopped.
    {"CableGoneDuringTheC2Connect", {WithFaults(R"([{"kind": "pullCable", "amount": 12}])")},
     {{{"-sn", "SIM0001", "-checklocked"}, 1, Err("Device I/O failed.")}}},
    {"CableGoneLateInTheC2Connect", {WithFaults(R"([{"kind": "pullCable", "amount": 40}])")},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("Device I/O failed.")}}},
    // Reached by the JTAG try: the C2 try that failed before is no news.
    {"JtagOnlyDeviceSaysNothingOfTheC2Try", {kJtagOnly},
     {{{"-sn", "SIM0001", "-checklocked"}, 0, "false\n", {}, {}, {}, {}, true},
      {{"-sn", "SIM0001", "-upload", "{hex}"}, 0, std::nullopt, {"100 out of 100"}, {"ERROR"}, {}, {}, true}}},
    // An adapter that never answers is said to once, not for every try.
    {"SilentAdapterIsReportedOnce", {WithFaults(R"([{"kind": "noAnswer"}])")},
     {{{"-sn", "SIM0001", "-checklocked"}, 1, Err("Read timeout error."), {}, {}, {kStartFailed}}}},
    // An erase that does not end in time says so, whichever option asked for it.
    {"EraseThatRunsOutOfTimeSaysSo", {WithFaults(R"([{"kind": "slowErase", "amount": 100000}])")},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("The flash erase did not finish in time.")},
      {{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{hex}"}, 1, std::nullopt,
       {Err("The flash erase did not finish in time.")}, {"Failure occurred"}}}},
    // A flash command the adapter answers with 03 on a chip that is not
    // locked is no locked flash; on a locked one it most likely is.
    {"FlashFailureOnUnlockedFlashBlamesNoLock", {WithFaults(R"([{"kind": "ack", "command": 60, "value": 3}])")},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("A Flash failure has occurred.")}}},
    {"FlashWriteFailureOnUnlockedFlashBlamesNoLock", {WithFaults(R"([{"kind": "ack", "command": 47, "value": 3}])")},
     {{{"-sn", "SIM0001", "-upload", "{hex}"}, 1, std::nullopt, {Err("A Flash failure has occurred.")}, {"locked"}}}},
    {"FlashWriteOnLockedFlashNamesTheLock", {SimAdapter{}},
     {{{"-sn", "SIM0001", "-lock"}, 0, ""},
      {{"-sn", "SIM0001", "-upload", "{hex}"}, 1, std::nullopt,
       {Err("A Flash failure has occurred, most likely due to locked flash.")}}}},
    // Adapters that do not match: which were found, or where none were.
    {"SerialNumberThatMatchesNoneNamesTheFoundOnes", {SimAdapter{}, kSecond},
     {{{"-sn", "SIM9999", "-erase"}, 1, kNotFound, {}, {},
       {"No adapter has the serial number \"SIM9999\"; found: SIM0001, SIM0002.\n"}, {"QLON_USB_IDS"}}}},
    {"NoAdapterAtAllSaysWhereItLooked", {},
     {{{"-sn", "SIM0001", "-erase"}, 1, kNotFound, {}, {},
       {"No adapter found: QLON_USB_IDS is not set, so only the placeholder ids f055:8051,f055:8052,f055:8053 are "
        "looked for; set it to the vendor:product ids of your three adapter kinds. No simulated adapter in "
        "\"{root}/sim\" either.\n"}}}},
    {"SimulatedAdapterFolderThatDoesNotExist", {},
     {{{"-sn", "SIM0001", "-erase"}, 1, kNotFound, {}, {},
       {"Simulated adapters were looked for in \"{root}/absent\", which does not exist.\n"}}},
     {{"QLON_SIM_DIR", "{root}/absent"}}},
    // A malformed id list is said to be so, never to be unset.
    {"MalformedUsbIdsAreNotCalledUnset", {},
     {{{"-sn", "SIM0001", "-erase"}, 1, kNotFound, {}, {},
       {"QLON_USB_IDS=\"not-ids\" is not valid; using the default", "No adapter found: QLON_USB_IDS=\"not-ids\" is not valid"},
       {"is not set"}}},
     {{"QLON_USB_IDS", "not-ids"}}},
};

// A folder of the test's own for the simulated adapters, the device locks
// and the program's home; the program runs with its environment pointing
// there (and with `overrides` applied).
template <typename Base>
class InCaseFolder : public Base {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvel_msg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* sub : {"sim", "locks", "home"}) fs::create_directory(root_ / sub);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Sim() const { return (root_ / "sim").string(); }

    ProcessResult Run(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& overrides = {}) const {
        std::map<std::string, std::optional<std::string>> env{{"QLON_SIM_DIR", Sim()},
                                                              {"QU_VANTA_LOCK_DIR", (root_ / "locks").string()},
                                                              {"HOME", (root_ / "home").string()},
                                                              {"QLON_USB_IDS", std::nullopt}};
        for (const auto& [name, value] : overrides) env[name] = value;
        return RunProcess(FLASH_PROGRAMMER, args, env, (root_ / "home").string());
    }

    fs::path root_;
};

class FlashProgrammerMessages : public InCaseFolder<::testing::TestWithParam<MessageCase>> {
protected:
    std::string Substitute(std::string text) const {
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{root}", root_.string()},
                                           {"{hex}", (root_ / "program.hex").string()}}) {
            for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
        }
        return text;
    }
};

TEST_P(FlashProgrammerMessages, SaysWhatHappened) {
    const MessageCase& c = GetParam();
    for (const SimAdapter& adapter : c.adapters) ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Sim(), adapter), "");
    std::ofstream(root_ / "program.hex") << IntelHex(0x0100, {0x75, 0x90, 0x55, 0x80, 0xFE});
    std::map<std::string, std::optional<std::string>> env;
    for (const auto& [name, value] : c.env) env[name] = value ? std::optional(Substitute(*value)) : std::nullopt;

    for (size_t i = 0; i < c.runs.size(); ++i) {
        const Invocation& run = c.runs[i];
        std::vector<std::string> args;
        for (const std::string& a : run.args) args.push_back(Substitute(a));
        const ProcessResult r = Run(args, env);
        SCOPED_TRACE("run " + std::to_string(i + 1) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err);
        EXPECT_EQ(r.exitStatus, run.exitStatus);
        if (run.out) {
            EXPECT_EQ(r.out, Substitute(*run.out));
        }
        for (const std::string& piece : run.outHas) EXPECT_NE(r.out.find(Substitute(piece)), std::string::npos) << piece;
        for (const std::string& piece : run.outLacks) EXPECT_EQ(r.out.find(piece), std::string::npos) << piece;
        for (const std::string& piece : run.errOnce) EXPECT_EQ(Occurrences(r.err, Substitute(piece)), 1u) << piece;
        for (const std::string& piece : run.errLacks) EXPECT_EQ(r.err.find(piece), std::string::npos) << piece;
        if (run.errEmpty) {
            EXPECT_EQ(r.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FlashProgrammer, FlashProgrammerMessages, ::testing::ValuesIn(kMessageCases),
                         [](const auto& p) { return std::string(p.param.name); });

class FlashProgrammerHelp : public InCaseFolder<::testing::Test> {};

// The program sits in one page; another page holds old code the file does
// not touch. How each erase mode leaves the two pages tells the modes apart.
TEST_F(FlashProgrammerHelp, TheMarkedEraseModeIsWhatAnUploadWithoutOneDoes) {
    const ProcessResult help = Run({"-?"});
    ASSERT_EQ(help.exitStatus, 0);
    std::smatch marked;
    ASSERT_TRUE(std::regex_search(help.out, marked, std::regex("-erasemode .*'([a-z]+)'\\*"))) << help.out;
    const std::string mode = marked[1];

    const std::vector<uint8_t> program{0x75, 0x90, 0x55, 0x80, 0xFE};
    std::ofstream(root_ / "program.hex") << IntelHex(0x0100, program);
    const std::vector<FlashFill> old{{0x0000, 0x400, 0x5A}, {0x4000, 0x400, 0x5A}};
    for (const char* serial : {"SIM0001", "SIM0002"}) {
        ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Sim(), SimAdapter{.serial = serial}), "");
        WriteFlash(Sim(), serial, old);
    }
    const std::string hex = (root_ / "program.hex").string();
    ASSERT_EQ(Run({"-sn", "SIM0001", "-upload", hex}).exitStatus, 0);
    ASSERT_EQ(Run({"-sn", "SIM0002", "-erasemode", mode, "-upload", hex}).exitStatus, 0);

    for (const uint32_t at : {0x0100u, 0x0108u, 0x4000u}) {
        const std::vector<uint8_t> without = ReadCode(QLON_SIM_TOOL, Sim(), "SIM0001", at, 8);
        ASSERT_EQ(without.size(), 8u);
        EXPECT_EQ(without, ReadCode(QLON_SIM_TOOL, Sim(), "SIM0002", at, 8))
            << "the help marks '" << mode << "' as the default, which leaves other bytes at " << at;
    }
}

// Users reach for the common help options: they are still refused, and the
// answer names the one that shows the help.
TEST_F(FlashProgrammerHelp, CommonHelpOptionsPointToTheQuestionMark) {
    for (const std::string option : {"-h", "--help", "-help"}) {
        const ProcessResult r = Run({option});
        EXPECT_EQ(r.exitStatus, 1) << option;
        EXPECT_EQ(r.out, "korvelflash [ERROR: Unsupported option: " + option + "; -? shows the options.]\n") << option;
        EXPECT_EQ(r.err, "") << option;
    }
    // Other unknown options keep their plain answer.
    const ProcessResult other = Run({"-x"});
    EXPECT_EQ(other.exitStatus, 1);
    EXPECT_EQ(other.out, "korvelflash [ERROR: Unsupported option: -x]\n");
}

// However far into the C2 connect the cable goes, the job never ends in the
// JTAG try's answer to a part it cannot reach.
TEST_F(FlashProgrammerHelp, CableGoneAnywhereInTheC2ConnectIsNeverBlamedOnTheTarget) {
    for (int amount = 0; amount <= 60; amount += 3) {
        fs::remove_all(Sim());
        fs::create_directory(Sim());
        const std::string faults = R"([{"kind": "pullCable", "amount": )" + std::to_string(amount) + "}]";
        ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Sim(), SimAdapter{.faults = faults}), "");
        const ProcessResult r = Run({"-sn", "SIM0001", "-checklocked"});
        if (r.exitStatus == 0) continue;  // the cable went after the job
        EXPECT_EQ(r.exitStatus, 1) << amount;
        EXPECT_EQ(r.out.find("The target is not responding."), std::string::npos) << amount << ": " << r.out;
        EXPECT_LE(Occurrences(r.err, kStartFailed), 1u) << amount << ": " << r.err;
    }
}

}  // namespace
}  // namespace e2e
