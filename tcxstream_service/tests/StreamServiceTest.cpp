// The touch-sense stream service of tcxstreamer_korvel, run as a process on a
// simulated adapter whose stream is a byte counter, report after report.
#include <QLON8051.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent8051Support.h"

namespace {
using agent8051::FromBase64;
using agent8051::ParseJson;

std::vector<uint8_t> Counter(size_t from, size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

class StreamServiceTest : public agent8051::AgentTest {
 protected:
  TcfMessage Stream(TcfTestClient& c, const std::string& name, const std::vector<std::string>& args = {}) {
    return Call(c, "TCXStreamService", name, args);
  }
  // The bytes of a successful readStream: data first, then the empty error slot.
  std::vector<uint8_t> Read(TcfTestClient& c, unsigned long long n) {
    TcfMessage r = Stream(c, "readStream", {std::to_string(n)});
    EXPECT_EQ(r.fields.size(), 4u) << "read of " << n;
    EXPECT_EQ(r.Field(3), "") << r.Field(3);
    return FromBase64(ParseJson(r.Field(2)).asString());
  }
  // The error of a reply: the only slot, or the second after readStream's data.
  static Json::Value ErrorOf(const TcfMessage& r) { return ParseJson(r.Field(r.fields.size() == 4 ? 3 : 2)); }
  static void ExpectLibraryError(const TcfMessage& r, QLON8051_STATUS status, size_t slots = 1) {
    Json::Value e = ErrorOf(r);
    EXPECT_EQ(e["Code"].asInt(), 1) << r.Field(2);
    EXPECT_EQ(e["Format"].asString(), GetErrorMsg(status));
    ASSERT_EQ(r.fields.size(), 2 + slots) << "every result slot, also on an error";
    if (slots == 2) {
      EXPECT_EQ(ParseJson(r.Field(2)), Json::Value("")) << "no data before the error";
    }
  }
};

TEST_F(StreamServiceTest, ReadsAreByteExactAcrossReportsAndTheAdapterAnswersAgainAfterTheStop) {
  auto c = Open();
  const std::string dev = Connect(*c, "Q8051-F12");
  const uint32_t pc = PC(*c, dev);

  TcfMessage started = Stream(*c, "startStreaming", {"1"});
  EXPECT_EQ(started.fields.size(), 3u);
  EXPECT_EQ(started.Field(2), "");
  size_t at = 0;
  for (unsigned n : {10u, 100u, 7u, 63u, 1u, 0u, 200u}) {
    EXPECT_EQ(Read(*c, n), Counter(at, n)) << "read of " << n << " at " << at;
    at += n;
  }
  TcfMessage stopped = Stream(*c, "stopStreaming");
  EXPECT_EQ(stopped.fields.size(), 3u);
  EXPECT_EQ(stopped.Field(2), "");
  EXPECT_EQ(PC(*c, dev), pc);  // the debug connection goes on as before

  // A new stream starts its counter afresh.
  ASSERT_EQ(Stream(*c, "startStreaming", {"131"}).Field(2), "");
  EXPECT_EQ(Read(*c, 300), Counter(0, 300));
  EXPECT_EQ(Stream(*c, "stopStreaming").Field(2), "");
}

// Only the low 32 bits of the rate reach the library, which accepts 1 to 131.
TEST_F(StreamServiceTest, TheScanRateIsCutToItsLow32Bits) {
  auto c = Open();
  Connect(*c, "Q8051-F12");
  struct Case {
    unsigned long long rate;
    bool accepted;
  };
  for (const Case& k : {Case{0, false}, Case{132, false}, Case{(1ull << 32) + 132, false},
                        Case{(1ull << 32) + 5, true}}) {
    TcfMessage r = Stream(*c, "startStreaming", {std::to_string(k.rate)});
    if (!k.accepted) {
      ExpectLibraryError(r, 48);
      continue;
    }
    EXPECT_EQ(r.Field(2), "") << k.rate;
    EXPECT_EQ(Read(*c, 5), Counter(0, 5));
    EXPECT_EQ(Stream(*c, "stopStreaming").Field(2), "");
  }
}

// Without an adapter connection every call fails in the library; its text
// is the reply's error, in readStream after an empty data slot.
TEST_F(StreamServiceTest, LibraryFailuresAreAnsweredWithTheLibrarysText) {
  auto c = Open();
  // No adapter is open yet: not connected.
  ExpectLibraryError(Stream(*c, "startStreaming", {"1"}), 112);
  ExpectLibraryError(Stream(*c, "readStream", {"3"}), 112, 2);
  ExpectLibraryError(Stream(*c, "stopStreaming"), 112);

  // Connected but not streaming: nothing is on its way, so the read times out.
  Connect(*c, "Q8051-F12");
  ExpectLibraryError(Stream(*c, "readStream", {"3"}), 4, 2);
}

TEST_F(StreamServiceTest, CountsTheReplyCannotCarryAreRefusedAndTheServiceGoesOn) {
  auto c = Open();
  Connect(*c, "Q8051-F12");
  ASSERT_EQ(Stream(*c, "startStreaming", {"1"}).Field(2), "");
  for (unsigned long long n : {0x80000000ull, 0xFFFFFFFFull}) {
    TcfMessage r = Stream(*c, "readStream", {std::to_string(n)});
    EXPECT_EQ(ErrorOf(r)["Code"].asInt(), 1) << n;
    EXPECT_EQ(ErrorOf(r)["Format"].asString(), "byte count too large");
    EXPECT_EQ(r.fields.size(), 4u) << "the data slot and the error";
  }
  // Nothing was read by the refused counts.
  EXPECT_EQ(Read(*c, 70), Counter(0, 70));
  EXPECT_EQ(Stream(*c, "stopStreaming").Field(2), "");
}

TEST_F(StreamServiceTest, MalformedArgumentsGetAnErrorAndCallNothing) {
  auto c = Open();
  Connect(*c, "Q8051-F12");
  struct Case {
    const char* command;
    std::vector<std::string> args;
  };
  for (const Case& k : {Case{"startStreaming", {"-1"}}, Case{"startStreaming", {"\"1\""}},
                        Case{"startStreaming", {}}, Case{"readStream", {"1.5"}},
                        Case{"readStream", {"4", "4"}}, Case{"stopStreaming", {"1"}}}) {
    TcfMessage r = Stream(*c, k.command, k.args);
    EXPECT_FALSE(Error(r).isNull()) << k.command << " " << (k.args.empty() ? "" : k.args[0]);
  }
  // The connection is served as before.
  ASSERT_EQ(Stream(*c, "startStreaming", {"1"}).Field(2), "");
  EXPECT_EQ(Read(*c, 3), Counter(0, 3));
  EXPECT_EQ(Stream(*c, "stopStreaming").Field(2), "");
}

}  // namespace

namespace {

// A client that goes away while the adapter streams leaves nobody to stop
// it: the stream ends with the last client that started or read it, so the
// other client's debugging on the same adapter goes on, and a stream
// started afresh counts from 0.
TEST_F(StreamServiceTest, AStreamEndsWithTheLastClientThatStartedOrReadIt) {
  auto profiler = Open();
  auto debugger = Open();
  const std::string gone = Connect(*profiler, "Q8051-F12");
  const std::string dev = Connect(*debugger, "Q8051-F12");
  const uint32_t pc = PC(*debugger, dev);
  ASSERT_EQ(Stream(*profiler, "startStreaming", {"1"}).Field(2), "");
  EXPECT_EQ(Read(*profiler, 10), Counter(0, 10));
  profiler->Close();
  // The agent has handled the close once the profiler's device is removed.
  bool removed = false;
  while (!removed) {
    auto event = debugger->WaitEvent("RunControl", "contextRemoved");
    ASSERT_TRUE(event) << "the closed client's device stays";
    removed = ParseJson(event->Field(3))[0].asString() == gone;
  }

  EXPECT_EQ(PC(*debugger, dev), pc);
  ASSERT_EQ(Stream(*debugger, "startStreaming", {"1"}).Field(2), "");
  EXPECT_EQ(Read(*debugger, 20), Counter(0, 20));
  EXPECT_EQ(Stream(*debugger, "stopStreaming").Field(2), "");
  EXPECT_EQ(PC(*debugger, dev), pc);

  // A stream read on another connection than the one that started it goes
  // on when the starting one closes: it still has a reader.
  auto starter = Open();
  const std::string started = Connect(*starter, "Q8051-F12");
  ASSERT_EQ(Stream(*starter, "startStreaming", {"1"}).Field(2), "");
  EXPECT_EQ(Read(*debugger, 5), Counter(0, 5));
  starter->Close();
  for (removed = false; !removed;) {
    auto event = debugger->WaitEvent("RunControl", "contextRemoved");
    ASSERT_TRUE(event) << "the closed client's device stays";
    removed = ParseJson(event->Field(3))[0].asString() == started;
  }
  EXPECT_EQ(Read(*debugger, 5), Counter(5, 5));

  // The last client going while it streams: the adapter is released, and
  // the next client connects and streams afresh.
  debugger->Close();
  auto next = Open();
  EXPECT_TRUE(DevicesAfterRelease(*next).empty());
  const std::string again = Connect(*next, "Q8051-F12");
  EXPECT_EQ(PC(*next, again), pc);
  ASSERT_EQ(Stream(*next, "startStreaming", {"1"}).Field(2), "");
  EXPECT_EQ(Read(*next, 5), Counter(0, 5));
  EXPECT_EQ(Stream(*next, "stopStreaming").Field(2), "");
}

}  // namespace
