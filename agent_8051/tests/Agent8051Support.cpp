/*
 * Runs an agent as a child process on a simulated adapter and talks to it as a TCF client would.
 * SetUp fills a folder of the test's own with the adapter and its flash, then starts the agent,
 * whose first output line tells the port that Open connects to. Call pairs each command with its
 * reply, and Connect, the register helpers and WriteLoop are built on it. Failed expectations in
 * these helpers are recorded while the test goes on, so a returned value can be a placeholder.
 * TearDown stops the agent before the folder goes.
 */
#include "Agent8051Support.h"

#include <fcntl.h>
#include <json/reader.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ExampleImage.h"
#include "QlonExamples.h"

namespace agent8051 {
namespace fs = std::filesystem;

namespace {
// Together these give the size of the flash file: 0x20000 + 0x400 = 132096 bytes.
constexpr size_t kCodeBytes = 0x20000;
constexpr size_t kScratchBytes = 0x400;
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A steady clock, so that setting the system time cannot stretch or cut short a deadline.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The chip's flash file: the counter program, the rest erased.
void WriteProgram(const std::string& simDir, const std::string& serial) {
  std::ifstream in(qlonexamples::kCounterBin, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty()) << "no counter program at " << qlonexamples::kCounterBin;
  // Flash reads 0xFF where it is erased, so the padding leaves room that a test can program
  // without erasing first.
  image.resize(kCodeBytes + kScratchBytes, static_cast<char>(0xFF));
  std::ofstream out(simDir + "/" + serial + ".nv", std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  ASSERT_TRUE(out.good());
}
}  // namespace

// Empty text gives a null value, which is how an empty error slot comes to read as "no error".
Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  if (text.empty()) return v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) ADD_FAILURE() << "bad JSON: " << text;
  return v;
}

// Nothing is escaped: the text must hold no quote, backslash or control character.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The result carries its JSON quotes, ready to be a command argument: 04 08 80 FC becomes
// "BAiA/A==", the last group having one byte and two '=' signs.
std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
  }
  return "\"" + out + "\"";
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // strchr also finds the terminator of kBase64, so a NUL in the text has to be kept from it.
    // The '=' padding is not in the table and is skipped.
    const char* p = c ? std::strchr(kBase64, c) : nullptr;
    if (!p) continue;
    bits = (bits << 6) | static_cast<uint32_t>(p - kBase64);
    // A byte is taken as soon as 8 bits are there, and bits left at the end are dropped. For
    // "MQ==": 12 << 6 | 16 = 784 with 12 bits, then 784 >> 4 = 0x31 with 4 bits over.
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// Ends an agent that Stop never reached. The guard matters: kill with a pid of -1 would signal
// every process the user may signal.
AgentProcess::~AgentProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

// Port 0 lets the system choose a free port, so tests can run side by side. After a false return
// the child may still be there, and Stop or the destructor ends it.
bool AgentProcess::Start(const std::string& simDir, const std::string& home, const std::string& program,
                         const std::vector<std::string>& extra) {
  const std::string path = program.empty() ? std::string(QUAGENT_8051) : program;
  std::vector<std::string> args = {path, "-s", "TCP:127.0.0.1:0", "-S"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, which must not change from here to the execv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return false;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("QLON_SIM_DIR", simDir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    // A copy of the agent finds the adapter library here, not beside itself.
    setenv("LD_LIBRARY_PATH", QLON8051_LIB_DIR, 1);
    execv(path.c_str(), argv.data());
    // Leaves without the exit handlers and buffered output copied from the test process. The
    // parent then sees the pipe end and Start returns false.
    _exit(127);
  }
  // While the parent held a write end, an agent that died early would not end the read, and the
  // loop would wait out its 10 seconds.
  close(out[1]);
  std::string line;
  const long long end = NowMs() + 10000;
  pollfd p{out[0], POLLIN, 0};
  // The line may come in pieces, so they are gathered up to the newline, the end of the pipe or
  // the deadline.
  while (line.find('\n') == std::string::npos && NowMs() < end) {
    if (poll(&p, 1, static_cast<int>(end - NowMs())) <= 0) break;
    char buf[1024];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  // With no output the value is null, the port falls back to "0" and Start reports failure.
  Json::Value props = ParseJson(line.substr(0, line.find('\n')));
  m_port = std::atoi(props.get("Port", "0").asString().c_str());
  return m_port > 0;
}

// Waits without a limit for the agent to end. Clearing m_pid keeps the destructor from signalling
// a process that got the same number later; a second call returns -1.
int AgentProcess::Stop() {
  if (m_pid <= 0) return -1;
  kill(m_pid, SIGTERM);
  int raw = 0;
  waitpid(m_pid, &raw, 0);
  m_pid = -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

void AgentTest::SetUp() {
  // A parameterised test's name holds a '/': as one folder, not two, the
  // whole of it goes in TearDown.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  // The process id keeps test programs running at the same time apart.
  m_dir = (fs::temp_directory_path() / ("agent8051-" + std::to_string(getpid()) + "-" + name)).string();
  fs::remove_all(m_dir);
  fs::create_directories(m_dir + "/sim");
  fs::create_directories(m_dir + "/home");
  const e2e::SimAdapter adapter = Adapter();
  ASSERT_EQ(e2e::AddAdapter(QLON_SIM_TOOL, m_dir + "/sim", adapter), "");
  WriteProgram(m_dir + "/sim", adapter.serial);
  std::string program = Program();
  if (const std::string extra = ExtraDescription(); !extra.empty()) {
    const fs::path built(QUAGENT_8051);
    fs::create_directories(m_dir + "/bin");
    // Copies the files directly in the folder, not those of subfolders.
    fs::copy(built.parent_path() / "devices", m_dir + "/bin/devices");
    std::ofstream(m_dir + "/bin/devices/test-extra.json") << extra;
    program = m_dir + "/bin/quagent_8051";
    fs::copy_file(built, program);
  }
  ASSERT_TRUE(m_agent.Start(m_dir + "/sim", m_dir + "/home", program, AgentArguments()))
      << "quagent_8051 did not report its port";
}

void AgentTest::TearDown() {
  EXPECT_EQ(m_agent.Stop(), 0) << "the agent did not shut down cleanly";
  fs::remove_all(m_dir);
}

// The agent speaks first: its Hello is taken before the client sends its own, so later waits do
// not meet it.
std::unique_ptr<TcfTestClient> AgentTest::Open() {
  auto c = std::make_unique<TcfTestClient>(m_agent.Port());
  EXPECT_TRUE(c->Connected());
  std::optional<TcfMessage> first = c->Next();
  EXPECT_TRUE(first && first->Field(2) == "Hello");
  c->SendHello({"Locator"});
  return c;
}

TcfMessage AgentTest::Call(TcfTestClient& c, const std::string& service, const std::string& name,
                           const std::vector<std::string>& args) {
  std::string token = c.Command(service, name, args);
  std::optional<TcfMessage> r = c.Reply(token, 15000);
  EXPECT_TRUE(r.has_value()) << "no reply to " << service << " " << name;
  return r.value_or(TcfMessage());
}

// extra is bare JSON members without braces, such as "SerialNumber":"SIM0001". The events seen so
// far are dropped at the end, so a later WaitEvent cannot be met by one from the connect.
std::string AgentTest::Connect(TcfTestClient& c, const std::string& part, const std::string& extra) {
  std::string props = R"({"Family":"8051","PartName":")" + part + "\"" + (extra.empty() ? "" : "," + extra) + "}";
  TcfMessage r = Call(c, "DebugAdapter", "connect", {props});
  EXPECT_EQ(r.Field(2), "") << r.Field(2);
  std::string id = ParseJson(r.Field(3)).asString();
  EXPECT_TRUE(c.WaitEvent("RunControl", "contextSuspended", 10000)) << "no first stop reported";
  c.Events().clear();
  return id;
}

std::vector<uint8_t> AgentTest::GetReg(TcfTestClient& c, const std::string& id) {
  TcfMessage r = Call(c, "Registers", "get", {Quoted(id)});
  EXPECT_EQ(r.Field(2), "") << id << ": " << r.Field(2);
  return FromBase64(ParseJson(r.Field(3)).asString());
}

void AgentTest::SetReg(TcfTestClient& c, const std::string& id, const std::vector<uint8_t>& bytes) {
  TcfMessage r = Call(c, "Registers", "set", {Quoted(id), Base64(bytes)});
  EXPECT_EQ(r.Field(2), "") << id << ": " << r.Field(2);
}

uint32_t AgentTest::PC(TcfTestClient& c, const std::string& device) {
  std::vector<uint8_t> b = GetReg(c, device + ".KCORE_0.PC");
  if (b.size() != 4) return 0xFFFFFFFF;
  // Lowest byte first: 00 70 00 00 is 0x7000. The top byte is cast before its shift, which could
  // otherwise reach the sign bit of an int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint32_t AgentTest::WriteLoop(TcfTestClient& c, const std::string& device) {
  constexpr uint32_t kLoop = 0x7000;
  // SJMP counts from the instruction after it: 80 FC at 0x7002 goes to 0x7004 - 4 = 0x7000.
  TcfMessage r = Call(c, "Memory", "set",
                      {Quoted(device + ".m.C"), std::to_string(kLoop), "1", "4", "0", Base64({0x04, 0x08, 0x80, 0xFC})});
  EXPECT_EQ(r.Field(2), "") << "the loop was not written";
  return kLoop;
}

// Asks again after each removal event or 100 ms, for at most 100 rounds, so a missed event only
// costs time. The last list is returned even if not empty, for the caller to judge and print.
Json::Value AgentTest::DevicesAfterRelease(TcfTestClient& c) {
  Json::Value devices;
  for (int i = 0; i < 100; ++i) {
    devices = ParseJson(Call(c, "RunControl", "getChildren", {"null"}).Field(3));
    if (devices.empty()) break;
    c.WaitEvent("RunControl", "contextRemoved", 100);
  }
  return devices;
}

// Test names allow no path characters, so the index stands in for the program's path; it follows
// the order of Values in INSTANTIATE_FOR_BOTH_AGENTS.
std::string AgentName(const ::testing::TestParamInfo<const char*>& agent) {
  return agent.index == 0 ? "quagent_8051" : "tcxstreamer_korvel";
}

uint32_t AgentTest::Symbol(const char* name) {
  std::optional<uint32_t> a = qlontest::MapSymbol(qlonexamples::kCounterMap, name);
  EXPECT_TRUE(a) << name;
  return a.value_or(0);
}

}  // namespace agent8051
