// The port stream pump end to end: a pseudo-terminal plays the device, a
// TCP client plays the profiler reading and writing the port's streams.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Base64.h"
#include "PseudoTerminal.h"
#include "WireTestSupport.h"

namespace {

std::string Quote(const std::string& s) { return "\"" + s + "\""; }
std::string Bytes(const std::string& b64json) {
  auto bytes = Base64Decode(ParseJson(b64json).asString());
  EXPECT_TRUE(bytes.has_value()) << b64json;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}
std::string Pattern(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

class Pump : public WireTest {
 protected:
  void OpenPort(TcfTestClient& c, uint64_t chunk = 0) {
    EXPECT_EQ(Call(c, "Streams", "subscribe", {Quote("com.quillon.serial")}).Field(2), "");
    TcfMessage r = Call(c, "PumpTest", "open", {Quote(pty.PortName()), std::to_string(chunk)});
    ASSERT_EQ(r.Field(2), "");
    Json::Value ids = ParseJson(r.Field(3));
    in = ids[0].asString();
    out = ids[1].asString();
  }
  // Reads the input stream until `count` bytes came or a read waits too long.
  std::string ReadInput(TcfTestClient& c, size_t count) {
    std::string got;
    while (got.size() < count) {
      std::string t = c.Command("Streams", "read", {Quote(in), "4096"});
      auto r = c.Reply(t, 5000);
      if (!r || r->Field(3) != "") break;
      got += Bytes(r->Field(2));
      if (r->Field(5) == "true") break;
    }
    return got;
  }

  PseudoTerminal pty;
  std::string in, out;
};

TEST_F(Pump, BytesGoBothWaysBetweenThePortAndItsStreams) {
  auto client = Open();
  OpenPort(*client);
  for (int i = 0; i < 2; ++i) {
    auto created = client->WaitEvent("Streams", "created");
    ASSERT_TRUE(created);
    EXPECT_EQ(ParseJson(created->Field(5)).asString(), pty.PortName());
  }

  // More than several 1024-byte worker reads, every byte value.
  const std::string fromDevice = Pattern(5000, 1);
  pty.Send(fromDevice);
  EXPECT_EQ(ReadInput(*client, fromDevice.size()), fromDevice);

  // More than the 32 KiB output stream: the write waits and moves on in pieces.
  const std::string toDevice = Pattern(40000, 3);
  std::string t = client->Command("Streams", "write",
                                  {Quote(out), std::to_string(toDevice.size()),
                                   Quote(Base64Encode(toDevice.data(), toDevice.size()))});
  EXPECT_EQ(pty.Receive(toDevice.size()), toDevice);
  auto w = client->Reply(t);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Field(2), "");

  // Closing the port ends the client's read and disposes of both streams.
  std::string pending = client->Command("Streams", "read", {Quote(in), "10"});
  EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "");
  auto end = client->Reply(pending);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Field(5), "true");
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(client->WaitEvent("Streams", "disposed"));

  // The worker is gone with the handle: the port opens again and carries bytes.
  OpenPort(*client);
  pty.Send("again");
  EXPECT_EQ(ReadInput(*client, 5), "again");
  EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "");
}

TEST_F(Pump, AChunkedInputStreamDeliversWholeChunksOnly) {
  auto client = Open();
  OpenPort(*client, 144);
  pty.Send(Pattern(100, 5));
  std::string t = client->Command("Streams", "read", {Quote(in), "4096"});
  EXPECT_FALSE(client->Reply(t, 400)) << "100 bytes are less than a chunk";
  pty.Send(Pattern(44, 105));
  auto r = client->Reply(t);
  ASSERT_TRUE(r);
  EXPECT_EQ(Bytes(r->Field(2)), Pattern(100, 5) + Pattern(44, 105));

  pty.Send(Pattern(300, 9));
  EXPECT_EQ(ReadInput(*client, 288), Pattern(300, 9).substr(0, 288));
  std::string rest = client->Command("Streams", "read", {Quote(in), "4096"});
  EXPECT_FALSE(client->Reply(rest, 400)) << "the last 12 bytes wait for a whole chunk";
  EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "");
  EXPECT_EQ(client->Reply(rest)->Field(5), "true");
}

TEST_F(Pump, APortThatVanishesEndsItsInputRefusesWritesAndStillCloses) {
  auto client = Open();
  OpenPort(*client);
  pty.Send("last words");
  EXPECT_EQ(ReadInput(*client, 10), "last words");
  std::string t = client->Command("Streams", "read", {Quote(in), "10"});
  pty.GoAwayKeepingName();
  // The waiting read ends with the stream's end, and the clients are told why.
  auto end = client->Reply(t);
  ASSERT_TRUE(end);
  EXPECT_EQ(Bytes(end->Field(2)), "");
  EXPECT_EQ(end->Field(5), "true");
  auto error = client->WaitEvent("Serial", "error");
  ASSERT_TRUE(error);
  EXPECT_EQ(ParseJson(error->Field(3)).asString(), pty.PortName());
  EXPECT_NE(ParseJson(error->Field(4)).asString(), "");
  // The output stream goes, so the client's writes are refused.
  bool outputGone = false;
  while (auto disposed = client->WaitEvent("Streams", "disposed"))
    if ((outputGone = ParseJson(disposed->Field(4)).asString() == out)) break;
  ASSERT_TRUE(outputGone);
  TcfMessage w = Call(*client, "Streams", "write", {Quote(out), "2", Quote(Base64Encode("hi", 2))});
  EXPECT_NE(w.Field(2), "") << "a write to a gone port was taken";
  EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "");
}

}  // namespace

namespace {

TEST_F(Pump, ClosingWhileThePortDeliversLeavesNoCycleForTheGoneAdapters) {
  auto client = Open();
  for (int round = 0; round < 5; ++round) {
    OpenPort(*client);
    pty.Send(Pattern(3000, round));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "") << round;
    pty.Drain();
  }
  // The agent is sound after all of it: a fresh port still carries bytes
  // (after what the line still held from the closed rounds).
  OpenPort(*client);
  pty.Send("alive");
  std::string got;
  while (got.size() < 20000 && !got.ends_with("alive")) {
    std::string more = ReadInput(*client, 1);
    if (more.empty()) break;
    got += more;
  }
  EXPECT_TRUE(got.ends_with("alive"));
  EXPECT_EQ(Call(*client, "PumpTest", "close", {Quote(pty.PortName())}).Field(2), "");
}

}  // namespace
