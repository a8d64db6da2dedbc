// The "Serial" service of tcxstreamer_korvel as a process: ports are the
// slave ends of pseudo-terminals whose master end the test plays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Agent8051Support.h"
#include "PseudoTerminal.h"

namespace {
using agent8051::Base64;
using agent8051::FromBase64;
using agent8051::ParseJson;
using agent8051::Quoted;

// Values expected in the "Code" member of an error reply.
constexpr int kAlreadyAttached = 13;
constexpr int kNotActive = 28;

class SerialServiceTest : public agent8051::AgentTest {
 protected:
  struct Opened {
    TcfMessage reply;
    std::string input, output;
  };
  Opened OpenPort(TcfTestClient& c, const std::string& port, const std::string& options) {
    Opened o{Call(c, "Serial", "openPort", {Quoted(port), options}), "", ""};
    if (o.reply.Field(2).empty()) {
      o.input = ParseJson(o.reply.Field(3)).asString();
      o.output = ParseJson(o.reply.Field(4)).asString();
    }
    return o;
  }
  // A client told of the serial streams.
  std::unique_ptr<TcfTestClient> Subscribed() {
    auto c = Open();
    EXPECT_EQ(Call(*c, "Streams", "subscribe", {Quoted("com.quillon.serial")}).Field(2), "");
    return c;
  }
  static int Code(const TcfMessage& r) { return Error(r)["Code"].asInt(); }
  // Reads the input stream until `count` bytes came (or a read ends it).
  std::string ReadStream(TcfTestClient& c, const std::string& id, size_t count) {
    std::string got;
    while (got.size() < count) {
      TcfMessage r = Call(c, "Streams", "read", {Quoted(id), std::to_string(count - got.size())});
      EXPECT_EQ(r.Field(3), "") << r.Field(3);
      std::vector<uint8_t> b = FromBase64(ParseJson(r.Field(2)).asString());
      if (b.empty() || r.Field(3) != "") break;
      got.append(b.begin(), b.end());
    }
    return got;
  }
  // Whether the "disposed" event of stream `id` comes (others are passed over).
  static bool SeesDisposed(TcfTestClient& c, const std::string& id) {
    while (auto disposed = c.WaitEvent("Streams", "disposed"))
      if (ParseJson(disposed->Field(4)).asString() == id) return true;
    return false;
  }
  void Write(TcfTestClient& c, const std::string& id, const std::string& bytes) {
    TcfMessage r = Call(c, "Streams", "write",
                        {Quoted(id), std::to_string(bytes.size()), Base64({bytes.begin(), bytes.end()})});
    EXPECT_EQ(r.Field(2), "") << r.Field(2);
  }
};

TEST_F(SerialServiceTest, APortCarriesBytesBothWaysUntilItIsClosed) {
  PseudoTerminal pty;
  auto c = Subscribed();
  Opened o = OpenPort(*c, pty.PortName(), R"({"baudRate":115200,"parity":"none","stopBits":"1"})");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  EXPECT_EQ(o.reply.fields.size(), 5u);
  EXPECT_EQ(o.input.substr(0, 2), "VS");
  EXPECT_EQ(o.output.substr(0, 2), "VS");
  EXPECT_NE(o.input, o.output);
  // The events are expected in a fixed order, the input stream first and then the output stream.
  for (const std::string& id : {o.input, o.output}) {
    auto created = c->WaitEvent("Streams", "created");
    ASSERT_TRUE(created);
    EXPECT_EQ(ParseJson(created->Field(3)).asString(), "com.quillon.serial");
    EXPECT_EQ(ParseJson(created->Field(4)).asString(), id);
  }

  // The length is given because the text holds a zero byte, at which a plain C string would end: 6
  // + 3 + 5 = 14 bytes.
  const std::string fromDevice("sensor\x03\x00\xff data", 14);
  pty.Send(fromDevice);
  EXPECT_EQ(ReadStream(*c, o.input, fromDevice.size()), fromDevice);
  Write(*c, o.output, "to the device");
  EXPECT_EQ(pty.Receive(13), "to the device");

  // A second open is refused and leaves the port working.
  Opened again = OpenPort(*c, pty.PortName(), "{}");
  // The refusal still fills both ID fields, with null, so the reply keeps its shape.
  EXPECT_EQ(Code(again.reply), kAlreadyAttached);
  EXPECT_EQ(again.reply.Field(3), "null");
  EXPECT_EQ(again.reply.Field(4), "null");
  pty.Send("more");
  EXPECT_EQ(ReadStream(*c, o.input, 4), "more");

  EXPECT_EQ(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
  // One event for each of the port's two streams.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(c->WaitEvent("Streams", "disposed")) << i;
  // The first close has removed the entry, so the same name is now unknown.
  EXPECT_EQ(Code(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())})), kNotActive);
}

TEST_F(SerialServiceTest, RefusedOpensEnterNothing) {
  PseudoTerminal pty;
  auto c = Open();
  struct Case {
    std::string port, options, text;  // text: the start of the error's message
  };
  const std::vector<Case> cases = {
      {"nosuch0", "{}", "failed to open nosuch0 ("},
      {"../etc/passwd", "{}", "failed to open ../etc/passwd ("},
      {pty.PortName(), R"({"baudRate":9600,"portReadRate":-1})", "portReadRate gives a negative chunk size"},
      {pty.PortName(), R"({"baudRate":-9600,"portWriteRate":3})", "portWriteRate gives a negative chunk size"},
      {pty.PortName(), R"({"parity":"sometimes"})", ""},
      {pty.PortName(), R"({"baudRate":"fast"})", ""},
      {pty.PortName(), R"({"stopBits":"3"})", ""},
      {pty.PortName(), R"({"stopBits":"1.5"})", "1.5 stop bits are not supported"},
      {pty.PortName(), R"({"baudRate":0})", "failed to set com state ("},
      {pty.PortName(), R"({"dataBits":9})", "failed to set com state ("},
      // A pseudo-terminal keeps no parity whatever is written.
      {pty.PortName(), R"({"baudRate":9600,"parity":"odd"})", "failed to set com state: the line took parity none, not odd ("},
  };
  for (const Case& k : cases) {
    TcfMessage r = Call(*c, "Serial", "openPort", {Quoted(k.port), k.options});
    ASSERT_FALSE(Error(r).isNull()) << k.port << " " << k.options;
    // The two stream ID slots, null in every refusal.
    ASSERT_EQ(r.fields.size(), 5u) << k.options;
    EXPECT_EQ(r.Field(3), "null") << k.options;
    EXPECT_EQ(r.Field(4), "null") << k.options;
    EXPECT_EQ(Error(r)["Format"].asString().rfind(k.text, 0), 0u) << Error(r)["Format"].asString();
    EXPECT_EQ(Code(Call(*c, "Serial", "closePort", {Quoted(k.port)})), kNotActive) << k.options;
  }
  // The port itself is untouched by the refusals.
  Opened o = OpenPort(*c, pty.PortName(), "{}");
  EXPECT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  EXPECT_EQ(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
}

// A device that goes away: a waiting read ends with the stream's end, the
// clients get the Serial service's error event, writes are refused, and the
// next open drops the failed port and tries the device afresh (which is
// still gone: its name is held, so no other test's terminal can take it).
TEST_F(SerialServiceTest, APortWhoseDeviceWentAwayEndsItsStreamsAndIsOpenedAfresh) {
  PseudoTerminal pty;
  const std::string port = pty.PortName();
  auto c = Subscribed();
  Opened o = OpenPort(*c, port, "{}");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  std::string pending = c->Command("Streams", "read", {Quoted(o.input), "100"});
  pty.GoAwayKeepingName();

  std::optional<TcfMessage> end = c->Reply(pending);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->Field(3), "") << end->Field(3);
  EXPECT_EQ(end->Field(5), "true");
  auto error = c->WaitEvent("Serial", "error");
  ASSERT_TRUE(error);
  EXPECT_EQ(ParseJson(error->Field(3)).asString(), port);
  EXPECT_NE(ParseJson(error->Field(4)).asString().find("Input/output error"), std::string::npos)
      << error->Field(4);

  ASSERT_TRUE(SeesDisposed(*c, o.output));
  TcfMessage w = Call(*c, "Streams", "write", {Quoted(o.output), "2", Base64({'h', 'i'})});
  EXPECT_NE(w.Field(2), "") << "a write to a gone device was taken";

  TcfMessage again = Call(*c, "Serial", "openPort", {Quoted(port), "{}"});
  EXPECT_EQ(Code(again), 1) << again.Field(2);
  EXPECT_EQ(Error(again)["Format"].asString().rfind("failed to open " + port + " (", 0), 0u)
      << again.Field(2);
  EXPECT_EQ(Code(Call(*c, "Serial", "closePort", {Quoted(port)})), kNotActive);
}

// A port belongs to the client that opened it: when that client's channel
// closes the port closes, and another client can open it.
TEST_F(SerialServiceTest, APortIsReleasedWhenItsClientsChannelCloses) {
  PseudoTerminal pty;
  auto watcher = Subscribed();
  auto owner = Open();
  Opened first = OpenPort(*owner, pty.PortName(), "{}");
  ASSERT_EQ(first.reply.Field(2), "") << first.reply.Field(2);
  EXPECT_EQ(Code(OpenPort(*watcher, pty.PortName(), "{}").reply), kAlreadyAttached);
  owner->Close();
  // Both streams disposed: the agent has closed the port.
  for (const std::string& id : {first.input, first.output}) ASSERT_TRUE(SeesDisposed(*watcher, id)) << id;
  Opened second = OpenPort(*watcher, pty.PortName(), "{}");
  ASSERT_EQ(second.reply.Field(2), "") << second.reply.Field(2);
  pty.Send("still works");
  EXPECT_EQ(ReadStream(*watcher, second.input, 11), "still works");
  EXPECT_EQ(Call(*watcher, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
}

// Another client cannot close a port under its owner: the owner's streams
// stay and go on carrying bytes both ways until the owner closes the port.
TEST_F(SerialServiceTest, OnlyTheClientThatOpenedAPortClosesIt) {
  PseudoTerminal pty;
  auto owner = Subscribed();
  auto other = Open();
  Opened o = OpenPort(*owner, pty.PortName(), "{}");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);

  TcfMessage refused = Call(*other, "Serial", "closePort", {Quoted(pty.PortName())});
  EXPECT_EQ(Code(refused), kAlreadyAttached) << refused.Field(2);
  EXPECT_NE(Error(refused)["Format"].asString().find(pty.PortName()), std::string::npos) << refused.Field(2);

  pty.Send("after the refusal");
  EXPECT_EQ(ReadStream(*owner, o.input, 17), "after the refusal");
  Write(*owner, o.output, "still mine");
  EXPECT_EQ(pty.Receive(10), "still mine");

  EXPECT_EQ(Call(*owner, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
  EXPECT_TRUE(SeesDisposed(*owner, o.input));
  EXPECT_EQ(Code(Call(*other, "Serial", "closePort", {Quoted(pty.PortName())})), kNotActive);
}

// A port open under one name cannot be opened again under another (a link,
// as serial/by-id names are): two workers on one line would each take a part
// of what the device sends. Once closed, it opens under the other name.
TEST_F(SerialServiceTest, ALineOpenUnderOneNameIsRefusedUnderAnother) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path dir = fs::path("/dev/shm") / ("tcxstreamer-test-" + std::to_string(::getpid()));
  if (!fs::create_directory(dir, error)) GTEST_SKIP() << "/dev/shm is not writable here";
  PseudoTerminal pty;
  fs::create_symlink(pty.DevicePath(), dir / "port");
  const std::string alias = "shm/" + dir.filename().string() + "/port";
  auto owner = Subscribed();
  auto other = Subscribed();
  Opened o = OpenPort(*owner, pty.PortName(), "{}");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);

  Opened refused = OpenPort(*other, alias, R"({"baudRate":300})");
  EXPECT_EQ(Code(refused.reply), 1) << refused.reply.Field(2);
  EXPECT_EQ(Error(refused.reply)["Format"].asString().rfind("failed to open " + alias + " (", 0), 0u)
      << refused.reply.Field(2);
  EXPECT_EQ(refused.reply.Field(3), "null");

  const std::string fromDevice(3000, 'q');
  pty.Send(fromDevice);
  EXPECT_EQ(ReadStream(*owner, o.input, fromDevice.size()), fromDevice);
  EXPECT_EQ(Call(*owner, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");

  Opened second = OpenPort(*other, alias, "{}");
  ASSERT_EQ(second.reply.Field(2), "") << second.reply.Field(2);
  pty.Send("via the link");
  EXPECT_EQ(ReadStream(*other, second.input, 12), "via the link");
  EXPECT_EQ(Call(*other, "Serial", "closePort", {Quoted(alias)}).Field(2), "");
  fs::remove_all(dir, error);
}

TEST_F(SerialServiceTest, ChunkedInputReachesTheClientInWholeChunks) {
  PseudoTerminal pty;
  auto c = Subscribed();
  // (9600 / 8) / 100 = 12 bytes a chunk.
  Opened o = OpenPort(*c, pty.PortName(), R"({"baudRate":9600,"portReadRate":100})");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  // 30 bytes make two whole chunks of 12, which can be read at once as 24 bytes. The other 6 are
  // held back until their chunk is full.
  pty.Send(std::string(30, 'a'));
  EXPECT_EQ(ReadStream(*c, o.input, 24), std::string(24, 'a'));
  // Sent without waiting for the reply, because the read cannot be answered yet. The 6 new bytes
  // fill the chunk to 12, and the reply brings those 12 although 100 were asked for.
  std::string pending = c->Command("Streams", "read", {Quoted(o.input), "100"});
  pty.Send(std::string(6, 'b'));
  std::optional<TcfMessage> rest = c->Reply(pending);
  ASSERT_TRUE(rest);
  const std::vector<uint8_t> got = FromBase64(ParseJson(rest->Field(2)).asString());
  EXPECT_EQ(std::string(got.begin(), got.end()), "aaaaaabbbbbb");
  EXPECT_EQ(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
}

// A client that reads less often than chunks arrive gets every whole chunk
// the agent holds in one read, not one chunk a read: else the backlog only
// grows. The byte the device receives was written by the worker after it
// read what came before it, so those bytes are in the agent before the read.
TEST_F(SerialServiceTest, AReadTakesEveryWholeChunkTheAgentHolds) {
  PseudoTerminal pty;
  auto c = Subscribed();
  // (9600 / 8) / 100 = 12 bytes a chunk.
  Opened o = OpenPort(*c, pty.PortName(), R"({"baudRate":9600,"portReadRate":100})");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  std::string fromDevice;
  for (int i = 0; i < 606; ++i) fromDevice += static_cast<char>(i * 5 + 1);
  pty.Send(fromDevice);
  Write(*c, o.output, "!");
  ASSERT_EQ(pty.Receive(1), "!");

  TcfMessage r = Call(*c, "Streams", "read", {Quoted(o.input), "4096"});
  ASSERT_EQ(r.Field(3), "") << r.Field(3);
  const std::vector<uint8_t> got = FromBase64(ParseJson(r.Field(2)).asString());
  ASSERT_EQ(got.size(), 600u) << "the 50 whole chunks of 606 bytes";
  EXPECT_EQ(std::string(got.begin(), got.end()), fromDevice.substr(0, 600));
  // The last 6 bytes still wait for a whole chunk.
  pty.Send("abcdef");
  EXPECT_EQ(ReadStream(*c, o.input, 12), fromDevice.substr(600) + "abcdef");
  EXPECT_EQ(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
}

TEST_F(SerialServiceTest, ARateWithoutABaudRateLeavesTheInputUnchunked) {
  PseudoTerminal pty;
  auto c = Subscribed();
  Opened o = OpenPort(*c, pty.PortName(), R"({"portReadRate":100,"portWriteRate":7})");
  ASSERT_EQ(o.reply.Field(2), "") << o.reply.Field(2);
  // Without a baud rate no chunk size can be worked out, so these five bytes must arrive without
  // waiting for more.
  pty.Send("abcde");
  EXPECT_EQ(ReadStream(*c, o.input, 5), "abcde");
  Write(*c, o.output, "xy");
  EXPECT_EQ(pty.Receive(2), "xy");
  EXPECT_EQ(Call(*c, "Serial", "closePort", {Quoted(pty.PortName())}).Field(2), "");
}

// Ports a client left open are closed when the agent stops, which ends
// cleanly while a port still has bytes on their way.
TEST_F(SerialServiceTest, PortsLeftOpenGoWithTheAgent) {
  PseudoTerminal first, second;
  auto c = Subscribed();
  for (PseudoTerminal* pty : {&first, &second})
    ASSERT_EQ(OpenPort(*c, pty->PortName(), "{}").reply.Field(2), "");
  first.Send("unread bytes");
  // The client leaves without closePort and with input unread, so both ports are still open when
  // the agent is told to stop. An exit status of 0 shows that their workers did not hold it up or
  // bring it down.
  c->Close();
  EXPECT_EQ(m_agent.Stop(), 0);
  ASSERT_TRUE(m_agent.Start(m_dir + "/sim", m_dir + "/home", QUAGENT_8051));  // for the fixture's own stop
}

}  // namespace
