// Every program's help names every option the program takes: each option of
// the table is accepted by the program (given before the help flag, it is no
// error) and the help has a line that starts with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct ProgramOptions {
    const char* name;
    const char* program;
    std::string helpFlag;
    // Each option with a value it accepts, as a user would give it (a
    // program asked for its help loads no plug-in, so any path will do).
    std::vector<std::vector<std::string>> options;
};

const std::vector<ProgramOptions> kPrograms{
    {"flash_programmer_korvel", FLASH_PROGRAMMER, "-?",
     {{"-?"}, {"-sn", "SIM0001"}, {"-tif", "c2"}, {"-upload", "app.hex"}, {"-erase"}, {"-lock"}, {"-unlock"},
      {"-checklocked"}, {"-erasemode", "page"}, {"-clkstrobe", "0.25"}, {"-keeppower", "true"}}},
    {"quagent_8051", QUAGENT_8051, "-h",
     {{"-h"}, {"--help"}, {"-s", "TCP:127.0.0.1:0"}, {"-S"}, {"-L", "-"}, {"-l", "0"}, {"-list"},
      {"-plugin", "/nonexistent/module.so"}}},
    {"tcxstreamer_korvel", TCXSTREAMER, "-h",
     {{"-h"}, {"--help"}, {"-ports"}, {"-s", "TCP:127.0.0.1:0"}, {"-S"}, {"-L", "-"}, {"-l", "0"}, {"-list"},
      {"-plugin", "/nonexistent/module.so"}}},
};

void PrintTo(const ProgramOptions& p, std::ostream* os) { *os << p.name; }

class Help : public ::testing::TestWithParam<ProgramOptions> {
protected:
    void SetUp() override {
        m_dir = (fs::temp_directory_path() / ("qlon-help-" + std::to_string(getpid()))).string();
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    ProcessResult Run(std::vector<std::string> args) const {
        // No adapters, no agents of anyone else's, no files outside the folder.
        return RunProcess(GetParam().program, args,
                          {{"QLON_SIM_DIR", m_dir}, {"HOME", m_dir}, {"QU_VANTA_LOCK_DIR", m_dir}}, m_dir, 30);
    }

    std::string m_dir;
};

// The options a help text lists: the first word of each line, "-h|--help"
// counting as both.
std::vector<std::string> ListedOptions(const std::string& help) {
    std::vector<std::string> listed;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.empty() || first[0] != '-') continue;
        // "-clkstrobe <speed>C2 ..." has its value run into the text.
        first = first.substr(0, first.find('<'));
        std::istringstream names(first);
        for (std::string name; std::getline(names, name, '|');) listed.push_back(name);
    }
    return listed;
}

TEST_P(Help, ListsEveryOptionTheProgramTakes) {
    const ProgramOptions& p = GetParam();
    ProcessResult help = Run({p.helpFlag});
    ASSERT_EQ(help.exitStatus, 0) << help.err;
    const std::vector<std::string> listed = ListedOptions(help.out);
    for (std::vector<std::string> option : p.options) {
        const std::string name = option.front();
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end())
            << p.name << "'s help does not list " << name << ":\n"
            << help.out;
        option.push_back(p.helpFlag);
        ProcessResult r = Run(option);
        EXPECT_EQ(r.exitStatus, 0) << p.name << " refuses " << name << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "") << name;
    }
}

// The check above can tell an option the program refuses.
TEST_P(Help, AnOptionTheProgramDoesNotTakeIsRefused) {
    const ProgramOptions& p = GetParam();
    ProcessResult r = Run({"-nosuch", p.helpFlag});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out + r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, Help, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramOptions>& row) {
                             std::string name = row.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
}  // namespace e2e
