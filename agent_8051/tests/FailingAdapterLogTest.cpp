// Both 8051 agents' trace log while the adapter fails: a failure that
// repeats on every poll of the run-state monitor is logged when it begins
// and when it ends, and a refused breakpoint's text reaches the client.
#include <chrono>
#include <fstream>
#include <thread>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

// The adapter's answers to the C2 halt poll, the monitor's look at a running
// target, that go missing: each of these polls fails with a read timeout.
constexpr int kPollCommand = 0x27;
constexpr int kLostPolls = 4;

class FailingAdapterLogTest : public BothAgentsTest {
 protected:
  e2e::SimAdapter Adapter() const override {
    e2e::SimAdapter a;
    a.faults = R"([{"kind":"noAnswer","command":)" + std::to_string(kPollCommand) +
               R"(,"count":)" + std::to_string(kLostPolls) + "}]";
    return a;
  }
  std::vector<std::string> AgentArguments() const override { return {"-L", LogPath(), "-l", "0x10"}; }
  std::string LogPath() const { return m_dir + "/agent.log"; }

  std::vector<std::string> LogLines() const {
    std::ifstream in(LogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  size_t Count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : LogLines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // A bounded wait for a line that says text.
  bool WaitForLine(const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      if (Count(text) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_P(FailingAdapterLogTest, APollFailureIsLoggedOnceWhenItBeginsAndOnceWhenItEnds) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  ASSERT_TRUE(Error(Call(*c, "RunControl", "resume", {Quoted(id), "0", "1"})).isNull());
  // The monitor polls the running target until the lost answers are used
  // up and its poll answers again.
  const std::string ended = "GetTargetStatus answers again; it had failed with: Read timeout error.";
  ASSERT_TRUE(WaitForLine(ended)) << "the polls never answered again";
  EXPECT_EQ(Count("Error from GetTargetStatus: Read timeout error."), 1u);
  EXPECT_EQ(Count("8051: Read timeout error."), 1u);
  EXPECT_EQ(Count(ended), 1u);

  // The session goes on: the target stops on request.
  ASSERT_TRUE(Error(Call(*c, "RunControl", "suspend", {Quoted(id)})).isNull());
  EXPECT_TRUE(c->WaitEvent("RunControl", "contextSuspended", 10000));
  EXPECT_EQ(Count("Read timeout error."), 3u) << "nothing more about the ended failure";
}

TEST_P(FailingAdapterLogTest, ABreakpointBeyondTheAdaptersLimitIsRefusedToTheClientWithTheLibraryText) {
  auto c = Open();
  Connect(*c, "Q8051-F12", R"("SerialNumber":"SIM0001")");
  // More breakpoints than the chip's hardware has.
  constexpr int kBreakpoints = 6;
  for (int i = 0; i < kBreakpoints; ++i) {
    const std::string props = R"({"ID":"b)" + std::to_string(i) + R"(","Enabled":true,"Location":")" +
                              std::to_string(0x100 + i) + "\"}";
    ASSERT_TRUE(Error(Call(*c, "Breakpoints", "add", {props})).isNull()) << props;
  }
  int refused = 0;
  for (int i = 0; i < kBreakpoints; ++i) {
    TcfMessage r = Call(*c, "Breakpoints", "getStatus", {Quoted("b" + std::to_string(i))});
    const Json::Value status = ParseJson(r.Field(3));
    if (!status.isMember("Error")) continue;
    ++refused;
    EXPECT_EQ(status["Error"].asString(), "Maximum number of breakpoints reached.") << status.toStyledString();
    EXPECT_FALSE(status.isMember("Instances")) << status.toStyledString();
  }
  EXPECT_GT(refused, 0) << "every breakpoint was planted: the limit was not reached";
  EXPECT_EQ(Count("Maximum number of breakpoints"), 0u) << "the client has the text; the log does not repeat it";
}

INSTANTIATE_FOR_BOTH_AGENTS(FailingAdapterLogTest);

}  // namespace
}  // namespace agent8051
