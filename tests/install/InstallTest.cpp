// `cmake --install` into a temporary prefix, then the tree used as other
// programs use it. One test: the steps build on each other, and an install
// writes the build tree's manifest, so two at once would race.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TcfTestClient.h"
#include "support/Process.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs of white space as one blank.
std::string Flattened(const std::string& text) {
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && !flat.empty() && flat.back() == ' ') continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

// A shell command line, for the pkg-config expansion; its output is kept in
// `dir` (the command itself names every path it writes).
e2e::ProcessResult Shell(const std::string& line, const Env& env, const fs::path& dir) {
    return e2e::RunProcess("/bin/sh", {"-c", line}, env, dir.string(), 300);
}

// The installed agent on an ephemeral port; its first line says which.
class InstalledAgent {
public:
    bool Start(const fs::path& program, const Env& env) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            for (const auto& [name, value] : env) {
                if (value) setenv(name.c_str(), value->c_str(), 1);
                else unsetenv(name.c_str());
            }
            unsetenv("LD_LIBRARY_PATH");
            execl(program.c_str(), program.c_str(), "-s", "TCP:127.0.0.1:0", "-S", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        pollfd p{out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        const auto at = line.find("\"Port\"");
        if (at == std::string::npos) return false;
        const auto digits = line.find_first_of("0123456789", at);
        port_ = digits == std::string::npos ? 0 : std::atoi(line.c_str() + digits);
        return port_ > 0;
    }
    ~InstalledAgent() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(Install, TheInstalledTreeServesOtherPrograms) {
    const e2e::ScratchDir scratch("qlon_install_");
    ASSERT_FALSE(scratch.path().empty());
    const fs::path& root = scratch.path();
    const fs::path prefix = root / "prefix";
    for (const char* sub : {"sim", "home", "work"}) fs::create_directories(root / sub);
    const Env env{{"QLON_SIM_DIR", (root / "sim").string()},
                  {"HOME", (root / "home").string()},
                  {"QU_VANTA_LOCK_DIR", (root / "home").string()},
                  {"PKG_CONFIG_PATH", (prefix / "lib" / "pkgconfig").string()},
                  {"LD_LIBRARY_PATH", std::nullopt}};

    // The tree.
    auto r = e2e::RunProcess(QLON_CMAKE, {"--install", QLON_BUILD_DIR, "--prefix", prefix.string()}, env,
                             root.string(), 300);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char* file :
         {"bin/quagent_8051", "bin/tcxstreamer_korvel", "bin/flash_programmer_korvel", "bin/qlon-sim",
          "lib/libQLON8051.so", "lib/libvanta_cpp64.so", "lib/libagent_framework.so", "lib/libprobe_support.so",
          "include/QLON8051.h", "include/vanta.h", "include/agent_framework/DebugBridge.h",
          "include/segger/DebugBridgeSegger.h", "share/qlon8051/devices/q8051-f12.json",
          "lib/cmake/qlon8051_tools/qlon8051_toolsConfig.cmake", "lib/pkgconfig/qlon8051.pc",
          "lib/pkgconfig/probe_support.pc", "lib/udev/rules.d/70-qlon8051.rules"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    EXPECT_FALSE(fs::exists(prefix / "bin" / "devices")) << "descriptions belong under share/";
    const std::string rules = ReadText(prefix / "lib/udev/rules.d/70-qlon8051.rules");
    for (const char* piece : {"ATTRS{idVendor}==\"f055\", ATTRS{idProduct}==\"8051\"", "ATTRS{idProduct}==\"8053\"",
                              "MODE=\"0660\"", "GROUP=\"plugdev\"", "TAG+=\"uaccess\"", "SUBSYSTEM==\"hidraw\""})
        EXPECT_NE(rules.find(piece), std::string::npos) << piece << " in\n" << rules;

    // A simulated adapter, made by the installed qlon-sim.
    r = e2e::RunProcess((prefix / "bin/qlon-sim").string(),
                        {"add", (root / "sim").string(), "--serial", "SIM0042", "--hwid", "12", "--deriv", "0x67"}, env,
                        root.string());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    // A C program with pkg-config, run without any library path.
    r = Shell(std::string(QLON_C_COMPILER) + " -std=c99 -Wall -Werror -o " + (root / "work/list_adapter").string() + " " + QLON_CONSUMER_DIR +
                  "/list_adapter.c $(pkg-config --cflags --libs qlon8051 vanta_cpp64)",
              env, root / "work");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = e2e::RunProcess((root / "work/list_adapter").string(), {"SIM0042"}, env, root.string());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "SIM0042 hardware id 12\nlist_adapter [STATUS: OK]\n") << r.err;

    // A C program through the CMake package, on a machine without pkg-config
    // and on one whose pkg-config lacks jsoncpp: the adapter and support
    // libraries need neither.
    const std::string cConsumer = std::string(QLON_CONSUMER_DIR) + "/../c_consumer";
    fs::create_directories(root / "work/no-pc-files");
    Env noJsoncpp = env;
    noJsoncpp["PKG_CONFIG_LIBDIR"] = (root / "work/no-pc-files").string();
    noJsoncpp["PKG_CONFIG_PATH"] = std::nullopt;
    const struct {
        const char* name;
        std::vector<std::string> extra;
        const Env& env;
        const char* lacks;
    } machines[] = {{"no-pkg-config", {"-DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON"}, env,
                     "its dependency JsonCpp is found through pkg-config, which is not found"},
                    {"no-jsoncpp", {}, noJsoncpp, "pkg-config does not find its dependency jsoncpp"}};
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.name);
        const std::string build = (root / "work" / machine.name).string();
        std::vector<std::string> args{"-S", cConsumer, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix.string(),
                                      "-DCMAKE_BUILD_TYPE=Release", std::string("-DCMAKE_C_COMPILER=") + QLON_C_COMPILER};
        args.insert(args.end(), machine.extra.begin(), machine.extra.end());
        r = e2e::RunProcess(QLON_CMAKE, args, machine.env, root.string(), 300);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        r = e2e::RunProcess(QLON_CMAKE, {"--build", build}, machine.env, root.string(), 300);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        r = e2e::RunProcess(build + "/list_adapter", {"SIM0042"}, env, root.string());
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "SIM0042 hardware id 12\nlist_adapter [STATUS: OK]\n") << r.err;

        // Asking for the framework there fails, and says what it lacks.
        args.push_back("-DWANT_FRAMEWORK=ON");
        args[3] = build + "-framework";
        r = e2e::RunProcess(QLON_CMAKE, args, machine.env, root.string(), 300);
        EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
        const std::string said = Flattened(r.out + r.err);  // CMake wraps its messages
        EXPECT_NE(said.find(std::string("qlon::agent_framework cannot be used: ") + machine.lacks), std::string::npos)
            << said;
    }

    // A CMake project with find_package.
    r = e2e::RunProcess(QLON_CMAKE,
                        {"-S", QLON_CONSUMER_DIR, "-B", (root / "work/cmake").string(),
                         "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_BUILD_TYPE=Release"},
                        env, root.string(), 300);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = e2e::RunProcess(QLON_CMAKE, {"--build", (root / "work/cmake").string()}, env, root.string(), 300);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    r = e2e::RunProcess((root / "work/cmake/family_bridge_probe").string(), {"SIM0042", prefix.string()}, env,
                        root.string());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "SIM0042 is a Q8051-F12, hardware id 12\nfamily_bridge_probe [STATUS: OK]\n") << r.err;

    // The installed agent finds its device descriptions under share/.
    InstalledAgent agent;
    ASSERT_TRUE(agent.Start(prefix / "bin/quagent_8051", env));
    TcfTestClient client(agent.Port());
    ASSERT_TRUE(client.Connected());
    auto hello = client.Next();
    ASSERT_TRUE(hello && hello->Field(2) == "Hello");
    client.SendHello({"Locator"});
    const std::string token =
        client.Command("DebugAdapter", "connect", {R"({"Family":"8051","PartName":"Q8051-F12","SerialNumber":"SIM0042"})"});
    auto reply = client.Reply(token, 15000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Field(2), "") << "the connect failed: " << reply->Field(2);

}

}  // namespace
