// The README's examples run as written: its shell blocks line by line in one
// shell (at the top of a tree that looks like the source tree, with the build
// in build/), its C program saved as app.c, and its TCF sessions played
// against the agent the shell started, every reply and event it shows
// awaited. Its Layout keeps up with the tree. Only the agents' ports are
// this run's own.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TcfTestClient.h"
#include "support/Process.h"
#include "support/ReadmeBlocks.h"
#include "support/ShellSession.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

bool HasLine(const std::string& output, const std::string& wanted) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (line == wanted) return true;
    }
    return false;
}

// A loopback port no one listens on now, from the kernel's free ones.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

struct GapCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(ReadmeNotation, GapsStandForAnyTextAndTheRestMustMatch) {
    const GapCase cases[] = {
        {"R•1••", "R•1••", true},
        {"R•1••", "R•1•x•", false},
        {"R•1••[…\"SN\":\"A\",…]•", "R•1••[{\"K\":1,\"SN\":\"A\",\"V\":2}]•", true},
        {"R•1••[…\"SN\":\"A\",…]•", "R•1••[{\"K\":1,\"SN\":\"B\",\"V\":2}]•", false},
        {"E•…•Hello•…", "E•Locator•Hello•[]•", true},
        {"…ab…ab", "ab", false},
        {"…", "", true},
    };
    for (const GapCase& k : cases) EXPECT_EQ(MatchesWithGaps(k.pattern, k.text), k.matches) << k.pattern << " / " << k.text;
}

TEST(ReadmeNotation, FieldsAreEndedByTheDotAndAnEmptySlotIsAField) {
    EXPECT_EQ(MessageFields("R•1••\"dev1\"•"), (std::vector<std::string>{"R", "1", "", "\"dev1\""}));
    EXPECT_EQ(WrittenMessage({"R", "1", "", "\"dev1\""}), "R•1••\"dev1\"•");
    EXPECT_EQ(PrintedText(R"(./app   # prints "PC 0000, flash")"), "PC 0000, flash");
    EXPECT_EQ(PrintedText("./app   # PC 0000"), std::nullopt);
    EXPECT_EQ(ServerPort("quagent_8051 -s TCP:127.0.0.1:1534 &"), 1534);
    EXPECT_EQ(ServerPort("quagent_8051 -S"), std::nullopt);
    EXPECT_EQ(WithServerPort("quagent_8051 -s TCP:127.0.0.1:1534 &", 40123), "quagent_8051 -s TCP:127.0.0.1:40123 &");
    EXPECT_EQ(WithServerPort("quagent_8051 -plugin /p/1534.so -s TCP::1535", 7), "quagent_8051 -plugin /p/1534.so -s TCP::7");
    EXPECT_EQ(WithServerPort("qlon-sim list x", 7), "qlon-sim list x");
}

class ReadmeExamples : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = fs::temp_directory_path() / ("qlon-readme-" + std::to_string(getpid()));
        fs::remove_all(m_root);
        m_tree = m_root / "tree";
        fs::create_directories(m_tree);
        fs::create_directories(m_root / "home");
        // The source tree's entries, the build as build/: what the examples
        // make lands here, not in the sources.
        for (const fs::directory_entry& e : fs::directory_iterator(QLON_SOURCE_DIR)) {
            const std::string name = e.path().filename().string();
            if (name != "build" && name[0] != '.') fs::create_directory_symlink(e.path(), m_tree / name);
        }
        fs::create_directory_symlink(QLON_BUILD_DIR, m_tree / "build");
        fs::create_directories(m_root / "tmp");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Plays a session against the agent on `port`; false after a failure.
    bool PlaySession(const FencedBlock& block, int port) {
        std::optional<std::vector<SessionStep>> steps = SessionSteps(block);
        if (!steps) {
            ADD_FAILURE() << "README line " << block.firstLine << ": a session is made of → and ← lines";
            return false;
        }
        // The agent was started in the background: it may still be coming up.
        std::unique_ptr<TcfTestClient> client;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(client = std::make_unique<TcfTestClient>(port))->Connected() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!client->Connected()) {
            ADD_FAILURE() << "README line " << block.firstLine << ": no agent on port " << port;
            return false;
        }
        for (const SessionStep& step : *steps) {
            client->SendFields(MessageFields(step.send));
            std::vector<std::string> missing = step.expect;
            std::string seen;
            const auto stepDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!missing.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      stepDeadline - std::chrono::steady_clock::now())
                                      .count();
                std::optional<TcfMessage> m = left > 0 ? client->Next(static_cast<int>(left)) : std::nullopt;
                if (!m) break;
                const std::string written = WrittenMessage(m->fields);
                seen += "  " + written + "\n";
                std::erase_if(missing, [&](const std::string& want) { return MatchesWithGaps(want, written); });
            }
            if (!missing.empty()) {
                ADD_FAILURE() << "README line " << step.line << ": after " << step.send << " the agent did not send\n  "
                              << missing.front() << "\nit sent:\n"
                              << seen;
                return false;
            }
        }
        return true;
    }

    fs::path m_root;
    fs::path m_tree;
};

TEST_F(ReadmeExamples, RunAsWritten) {
    const std::string readme = ReadText(fs::path(QLON_SOURCE_DIR) / "README.md");
    ASSERT_FALSE(readme.empty());
    // The user's own environment: nothing of the suite's adapters or locks.
    ShellSession shell({{"HOME", (m_root / "home").string()},
                        {"QLON_SIM_DIR", std::nullopt},
                        {"QU_VANTA_LOCK_DIR", std::nullopt},
                        {"QLON_USB_IDS", std::nullopt},
                        {"QLON_SIM_WIRE_LOG", std::nullopt},
                        {"PKG_CONFIG_PATH", std::nullopt},
                        {"TMPDIR", (m_root / "tmp").string()}},
                       m_tree.string());
    ASSERT_TRUE(shell.Started());
    std::optional<int> agentPort;
    // The agents the examples start listen on ports of this run's own: the
    // written ones may be held by another program, or by another run of this
    // suite on the machine, whose agent would then answer this run's sessions.
    std::map<int, int> ownPorts;
    bool sawSession = false;
    for (const FencedBlock& block : FencedBlocks(readme)) {
        if (!block.runnable) continue;
        if (block.language == "c") {
            // The quickstart runs the same program from examples/host.
            EXPECT_EQ(Joined(block.lines), ReadText(fs::path(QLON_SOURCE_DIR) / "examples/host/read_target.c"))
                << "README line " << block.firstLine;
            std::ofstream(m_tree / "app.c") << Joined(block.lines);
        } else if (block.language == "tcf") {
            ASSERT_TRUE(agentPort) << "README line " << block.firstLine << ": a session before any agent";
            if (!PlaySession(block, *agentPort)) return;
            sawSession = true;
        } else if (block.language == "sh") {
            for (size_t i = 0; i < block.lines.size(); ++i) {
                std::string line = block.lines[i];
                if (line.empty() || line[0] == '#') continue;
                const int number = block.firstLine + 1 + static_cast<int>(i);
                if (std::optional<int> written = ServerPort(line)) {
                    if (!ownPorts.count(*written)) ownPorts[*written] = FreeLoopbackPort();
                    ASSERT_GT(ownPorts[*written], 0) << "no free loopback port";
                    line = WithServerPort(line, ownPorts[*written]);
                }
                LineResult r = shell.Run(line, 180);
                ASSERT_EQ(r.exitStatus, 0) << "README line " << number << ": " << line << "\n" << r.output;
                if (std::optional<std::string> printed = PrintedText(line)) {
                    EXPECT_TRUE(HasLine(r.output, *printed))
                        << "README line " << number << ": " << line << "\nprinted:\n" << r.output;
                }
                if (std::optional<int> port = ServerPort(line)) agentPort = port;
            }
        }
    }
    EXPECT_TRUE(sawSession) << "the README shows no session with an agent";

    // What the examples start they also end: `wait` returns at once when no
    // background job is left (and never, so in no time, while one runs).
    EXPECT_EQ(shell.Run("wait", 60).exitStatus, 0) << "an agent the README starts is still running";
    // What they make stays out of the tree: only the C program it has you
    // save there, and its two builds, are added; scratch folders are gone.
    std::set<std::string> added;
    for (const fs::directory_entry& e : fs::directory_iterator(m_tree)) {
        const std::string name = e.path().filename().string();
        if (!e.is_symlink()) added.insert(name);
    }
    EXPECT_EQ(added, (std::set<std::string>{"app.c", "app", "app-installed"}));
    EXPECT_TRUE(fs::is_empty(m_root / "tmp")) << "a scratch folder is left";
}

// The Layout names every top-level folder of the sources and the README links
// every README below it, as the tree holds them (git's list of its files).
TEST(ReadmeLayout, NamesEveryFolderAndLinksEveryReadmeBelow) {
    const fs::path work = fs::temp_directory_path() / ("qlon-readme-layout-" + std::to_string(getpid()));
    fs::create_directories(work);
    ProcessResult files = RunProcess("/usr/bin/git", {"-C", QLON_SOURCE_DIR, "ls-files"}, {}, work.string(), 60);
    fs::remove_all(work);
    if (files.exitStatus != 0 || files.out.empty()) GTEST_SKIP() << "the sources are no git tree: " << files.err;
    const std::string readme = ReadText(fs::path(QLON_SOURCE_DIR) / "README.md");
    const std::string layout = readme.substr(readme.find("## Layout"));
    std::set<std::string> folders;
    std::istringstream lines(files.out);
    for (std::string file; std::getline(lines, file);) {
        const size_t slash = file.find('/');
        if (slash == std::string::npos) continue;
        folders.insert(file.substr(0, slash + 1));
        if (fs::path(file).filename() == "README.md") {
            EXPECT_NE(readme.find("(" + file + ")"), std::string::npos) << "the README does not link " << file;
        }
    }
    for (const std::string& folder : folders)
        EXPECT_NE(layout.find("`" + folder + "`"), std::string::npos) << "the Layout does not name " << folder;
}

}  // namespace
}  // namespace e2e
