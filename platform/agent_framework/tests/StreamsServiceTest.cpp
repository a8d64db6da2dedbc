// The "Streams" service over TCP: a client subscribes, reads and writes
// virtual streams that the agent side (the "StreamsTest" service) feeds and
// drains, and goes away in the middle of its requests.
#include <string>
#include <vector>

#include <json/writer.h>

#include "Base64.h"
#include "WireTestSupport.h"

namespace {

// Adds the quotes without escaping anything, which is enough for stream IDs, type names and Base64
// text.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }
std::string B64(const std::string& bytes) { return Quote(Base64Encode(bytes.data(), bytes.size())); }
// Decodes a JSON string holding Base64. Bad input records a test failure and yields an empty
// string, so the caller carries on instead of reading an absent value.
std::string Bytes(const std::string& b64json) {
  Json::Value v = ParseJson(b64json);
  auto bytes = Base64Decode(v.asString());
  EXPECT_TRUE(bytes.has_value()) << b64json;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}
// Every byte value, the escape byte and zero included.
std::string AllBytes(size_t n, unsigned start = 0) {
  std::string s;
  // The mask wraps the sequence after 0xFF: 300 bytes from 1 run up to 0xFF, go on with 0x00 and
  // so contain every value at least once.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((start + i) & 0xFF);
  return s;
}
int ErrorCode(const std::string& field) { return ParseJson(field)["Code"].asInt(); }

// The helpers play the agent's part by sending commands to "StreamsTest", while the tests send the
// client's own commands to "Streams". Each takes the connection to use, so both sides can be kept
// on separate connections.
class StreamsWire : public WireTest {
 protected:
  // Access 1 makes a stream that the agent fills and clients read; access 2 makes one that clients
  // write and the agent drains. The result is the ID that later commands need.
  std::string Create(TcfTestClient& c, const std::string& type, size_t size, unsigned access,
                     const std::string& context = "port1") {
    Json::Value a;
    a["Type"] = type;
    a["Context"] = context;
    a["Size"] = Json::UInt64(size);
    a["Access"] = access;
    TcfMessage r = Call(c, "StreamsTest", "create", {Json::writeString(Json::StreamWriterBuilder(), a)});
    EXPECT_EQ(r.Field(2), "");
    return ParseJson(r.Field(3)).asString();
  }
  // Returns how many bytes the stream took, which can be fewer than were offered. With eos set,
  // the end follows the data in the same call.
  size_t Add(TcfTestClient& c, const std::string& id, const std::string& bytes, bool eos = false) {
    return ParseJson(Call(c, "StreamsTest", "add", {Quote(id), B64(bytes), eos ? "true" : "false"}).Field(3)).asUInt64();
  }
  // What the agent side takes from a client-written stream, and its end flag.
  std::pair<std::string, bool> Get(TcfTestClient& c, const std::string& id, size_t max) {
    TcfMessage r = Call(c, "StreamsTest", "get", {Quote(id), std::to_string(max)});
    return {Bytes(r.Field(3)), ParseJson(r.Field(4)).asBool()};
  }
  // The stream as the agent sees it: its type and access, the free space in bytes and the
  // callbacks received so far.
  Json::Value State(TcfTestClient& c, const std::string& id) {
    return ParseJson(Call(c, "StreamsTest", "state", {Quote(id)}).Field(3));
  }
};

TEST_F(StreamsWire, SubscriberIsToldOfStreamsAndReadsWhatTheAgentAdds) {
  auto client = Open();
  auto agentSide = Open();
  // Subscribing by type before the stream is made also connects the client to it, so the reads
  // below need no connect command.
  EXPECT_EQ(Call(*client, "Streams", "subscribe", {Quote("com.test.serial")}).Field(2), "");
  std::string id = Create(*agentSide, "com.test.serial", 16, 1);
  EXPECT_EQ(id.substr(0, 2), "VS");

  auto created = client->WaitEvent("Streams", "created");
  ASSERT_TRUE(created);
  EXPECT_EQ(ParseJson(created->Field(3)).asString(), "com.test.serial");
  EXPECT_EQ(ParseJson(created->Field(4)).asString(), id);
  EXPECT_EQ(ParseJson(created->Field(5)).asString(), "port1");

  Json::Value st = State(*agentSide, id);
  EXPECT_EQ(st["Type"].asString(), "com.test.serial");
  EXPECT_EQ(st["Access"].asUInt(), 1u);
  EXPECT_EQ(st["Space"].asUInt64(), 16u);

  // A read waits for data without holding up other commands.
  std::string pending = client->Command("Streams", "read", {Quote(id), "100"});
  // No reply within the wait shows that the read is pending. Its token stays valid and is used
  // again once data has been added.
  EXPECT_FALSE(client->Reply(pending, 300));
  const std::string first = AllBytes(10, 0xFA);  // 0xFA..0x03: the escape byte and zero inside
  EXPECT_EQ(Add(*agentSide, id, first), 10u);
  auto r = client->Reply(pending);
  ASSERT_TRUE(r);
  // A read is answered with data, error, lost count and end flag in fields 2 to 5, unlike other
  // commands, whose error comes first.
  EXPECT_EQ(Bytes(r->Field(2)), first);
  EXPECT_EQ(r->Field(3), "");
  EXPECT_EQ(r->Field(4), "0");
  EXPECT_EQ(r->Field(5), "false");

  // A full stream takes only its free space; reading frees it and tells the agent.
  const std::string big = AllBytes(40, 7);
  // 40 bytes are offered to an empty stream of 16: the first 16 are taken and the other 24 are
  // left to the caller, not queued.
  EXPECT_EQ(Add(*agentSide, id, big), 16u);
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 0u);
  TcfMessage part = Call(*client, "Streams", "read", {Quote(id), "6"});
  EXPECT_EQ(Bytes(part.Field(2)), big.substr(0, 6));
  TcfMessage rest = Call(*client, "Streams", "read", {Quote(id), "100"});
  // Asking for 100 returns the 10 bytes that are left after the first 6; a read waits only when
  // there is nothing at all.
  EXPECT_EQ(Bytes(rest.Field(2)), big.substr(6, 10));
  Json::Value callbacks = State(*agentSide, id)["Callbacks"];
  ASSERT_FALSE(callbacks.empty());
  for (const Json::Value& e : callbacks) EXPECT_EQ(e.asInt(), 1) << "only space events on a read stream";
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 16u);

  // The end: a waiting read learns it, the data before it comes first.
  std::string waiting = client->Command("Streams", "read", {Quote(id), "100"});
  // Data and end arrive together, so the one waiting read is answered with both "end" and the end
  // flag.
  EXPECT_EQ(Add(*agentSide, id, "end", true), 3u);
  auto last = client->Reply(waiting);
  ASSERT_TRUE(last);
  EXPECT_EQ(Bytes(last->Field(2)), "end");
  EXPECT_EQ(last->Field(5), "true");
  // After the end a read is answered at once with the flag set, where an open but empty stream
  // would make it wait.
  EXPECT_EQ(Call(*client, "Streams", "read", {Quote(id), "100"}).Field(5), "true");
  EXPECT_EQ(ErrorCode(Call(*agentSide, "StreamsTest", "add", {Quote(id), B64("x"), "false"}).Field(2)), 1)
      << "nothing may be added after the end";

  Call(*agentSide, "StreamsTest", "delete", {Quote(id)});
  auto disposed = client->WaitEvent("Streams", "disposed");
  ASSERT_TRUE(disposed);
  EXPECT_EQ(ParseJson(disposed->Field(4)).asString(), id);
  // A deleted stream's ID gives the same code as one that never existed.
  EXPECT_EQ(ErrorCode(Call(*client, "Streams", "read", {Quote(id), "1"}).Field(3)), 16);
}

TEST_F(StreamsWire, ClientWritesLargerThanTheStreamArriveWholeAndInOrder) {
  auto client = Open();
  auto agentSide = Open();
  // The stream holds 8 bytes against 300 written, so the write can finish only if the agent drains
  // it piece by piece.
  std::string id = Create(*agentSide, "out", 8, 2, "");
  EXPECT_EQ(Call(*client, "Streams", "connect", {Quote(id)}).Field(2), "");

  const std::string data = AllBytes(300, 0x01);
  std::string write = client->Command("Streams", "write", {Quote(id), "300", B64(data)});
  EXPECT_FALSE(client->Reply(write, 300)) << "the write waits while the stream is full";
  // Sent while the first write is still waiting. Both the second write and the end have to queue
  // behind it, or "ok" would land inside the data or the end would cut it off.
  std::string second = client->Command("Streams", "write", {Quote(id), "2", B64("ok")});
  std::string eos = client->Command("Streams", "eos", {Quote(id)});

  std::string got;
  bool end = false;
  // 302 bytes at 5 a turn need at least 61 rounds; the limit of 200 ends the loop if the end flag
  // never comes.
  for (int i = 0; i < 200 && !end; ++i) {
    auto [bytes, atEnd] = Get(*agentSide, id, 5);
    got += bytes;
    end = atEnd;
  }
  EXPECT_TRUE(end);
  EXPECT_EQ(got, data + "ok");
  // Collected only after draining, since the first write could not complete before that. All three
  // must succeed.
  for (const std::string& t : {write, second, eos}) {
    auto r = client->Reply(t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Field(2), "");
  }
  Json::Value callbacks = State(*agentSide, id)["Callbacks"];
  ASSERT_FALSE(callbacks.empty());
  // A client-written stream reports event 2 to the agent, where the stream read by clients above
  // reported only 1.
  EXPECT_EQ(callbacks[0].asInt(), 2);
  EXPECT_EQ(ErrorCode(Call(*client, "Streams", "write", {Quote(id), "1", B64("z")}).Field(2)), 1)
      << "no write after the end";
}

TEST_F(StreamsWire, BadRequestsGetErrorsAndChangeNothing) {
  auto client = Open();
  auto agentSide = Open();
  std::string in = Create(*agentSide, "in", 8, 1);
  std::string out = Create(*agentSide, "out", 8, 2);
  Call(*client, "Streams", "connect", {Quote(in)});
  Call(*client, "Streams", "connect", {Quote(out)});
  // Each row is one bad request. errorField differs by command: a read puts its data first and the
  // error in field 3, the others have the error in field 2.
  struct Case {
    const char* what;
    std::string command;
    std::vector<std::string> args;
    size_t errorField;
    int code;
  } cases[] = {
      {"unknown stream", "read", {Quote("VS999"), "4"}, 3, 16},
      {"not a stream id", "connect", {Quote("VS1x")}, 2, 16},
      {"read of a write stream", "read", {Quote(out), "4"}, 3, 23},
      {"write to a read stream", "write", {Quote(in), "1", B64("a")}, 2, 23},
      {"size does not match", "write", {Quote(out), "3", B64("ab")}, 2, 15},
      {"not Base64", "write", {Quote(out), "2", Quote("*!")}, 2, 8},
      {"negative size", "read", {Quote(in), "-1"}, 3, 2},
      {"not subscribed", "unsubscribe", {Quote("nothing")}, 2, 1},
  };
  // Every row goes through the same connected client, so a refusal is due to the request itself
  // and not to a missing connection.
  for (const Case& c : cases) {
    TcfMessage r = Call(*client, "Streams", c.command, c.args);
    EXPECT_EQ(ErrorCode(r.Field(c.errorField)), c.code) << c.what;
    if (c.command == "read") {
      // A refused read still sends every field, so a client can parse it in the same way as a
      // successful one. The count of six includes the message type and the token.
      EXPECT_EQ(r.fields.size(), 6u) << c.what << ": data, error, lost, eos";
    }
  }
  // A stream the client is not connected to is refused until it connects.
  auto other = Open();
  // This client has neither connected nor subscribed, so a well-formed write to an existing stream
  // is refused with the code used for unknown streams.
  EXPECT_EQ(ErrorCode(Call(*other, "Streams", "write", {Quote(out), "1", B64("a")}).Field(2)), 16);
  EXPECT_EQ(Get(*agentSide, out, 10).first, "") << "nothing of the refused writes arrived";
  // All 8 bytes are still free, so no refused request touched the stream that clients read.
  EXPECT_EQ(State(*agentSide, in)["Space"].asUInt64(), 8u);
}

TEST_F(StreamsWire, DisconnectEndsOnlyThatClientsRequests) {
  auto a = Open();
  auto b = Open();
  auto agentSide = Open();
  // Both clients subscribe to the type before the stream exists, which connects each of them to
  // it.
  Call(*a, "Streams", "subscribe", {Quote("t")});
  Call(*b, "Streams", "subscribe", {Quote("t")});
  std::string id = Create(*agentSide, "t", 32, 1);
  std::string pendingA = a->Command("Streams", "read", {Quote(id), "10"});
  EXPECT_EQ(Call(*a, "Streams", "disconnect", {Quote(id)}).Field(2), "");
  auto cancelled = a->Reply(pendingA);
  ASSERT_TRUE(cancelled);
  // Disconnecting answers the waiting read with error 6 instead of leaving it open. The next read
  // gets 16, as the client is no longer connected.
  EXPECT_EQ(ErrorCode(cancelled->Field(3)), 6);
  EXPECT_EQ(ErrorCode(Call(*a, "Streams", "read", {Quote(id), "1"}).Field(3)), 16);

  // The text is exactly the 10 bytes that the cancelled read had asked for. Had that read
  // survived, it would have taken them all and left the other client nothing.
  Add(*agentSide, id, "still here");
  EXPECT_EQ(Bytes(Call(*b, "Streams", "read", {Quote(id), "100"}).Field(2)), "still here");
}

TEST_F(StreamsWire, AClientThatVanishesLeavesTheStreamsToTheOthers) {
  auto agentSide = Open();
  std::string in = Create(*agentSide, "t", 8, 1);
  // Only 4 bytes of room, so the 10-byte write below is caught halfway: "0123" is in the stream
  // and six bytes are waiting.
  std::string out = Create(*agentSide, "t", 4, 2);
  {
    auto gone = Open();
    Call(*gone, "Streams", "connect", {Quote(in)});
    Call(*gone, "Streams", "connect", {Quote(out)});
    Call(*gone, "Streams", "subscribe", {Quote("t")});
    // The replies to these two requests are not collected: both must still be pending when the
    // connection closes.
    gone->Command("Streams", "read", {Quote(in), "4"});
    gone->Command("Streams", "write", {Quote(out), "10", B64("0123456789")});
    State(*agentSide, in);  // the agent has seen both requests
    gone->Close();
  }
  auto next = Open();
  // These streams were made before this client opened, so it connects to each by ID instead of
  // relying on a subscription.
  Call(*next, "Streams", "connect", {Quote(in)});
  Call(*next, "Streams", "connect", {Quote(out)});
  EXPECT_EQ(Add(*agentSide, in, "abc"), 3u);
  EXPECT_EQ(Bytes(Call(*next, "Streams", "read", {Quote(in), "4"}).Field(2)), "abc")
      << "the vanished client's read took nothing";
  // What the vanished client had written stays; the rest of its write is dropped.
  EXPECT_EQ(Get(*agentSide, out, 10).first, "0123");
  // The first get freed the whole stream, yet "456789" does not follow: the waiting part went with
  // its client.
  EXPECT_EQ(Get(*agentSide, out, 10).first, "");
  // The abandoned write must not block the queue either; a new client's write completes and
  // arrives by itself.
  EXPECT_EQ(Call(*next, "Streams", "write", {Quote(out), "2", B64("xy")}).Field(2), "");
  EXPECT_EQ(Get(*agentSide, out, 10).first, "xy");
  Call(*agentSide, "StreamsTest", "delete", {Quote(in)});
  Call(*agentSide, "StreamsTest", "delete", {Quote(out)});
}

// An end of stream that was cancelled before it was written in turn (its
// client left the stream first) ends nothing: another client writes on, and
// the agent sees the end only when one is written.
TEST_F(StreamsWire, AnEndCancelledWithItsClientLeavesTheStreamOpenForTheOthers) {
  auto agentSide = Open();
  auto leaving = Open();
  auto staying = Open();
  const std::string out = Create(*agentSide, "t", 4, 2);
  ASSERT_EQ(Call(*leaving, "Streams", "connect", {Quote(out)}).Field(2), "");
  const std::string write = leaving->Command("Streams", "write", {Quote(out), "8", B64("abcdefgh")});
  const std::string eos = leaving->Command("Streams", "eos", {Quote(out)});
  ASSERT_EQ(Call(*leaving, "Streams", "disconnect", {Quote(out)}).Field(2), "");
  for (const std::string& token : {write, eos}) {
    std::optional<TcfMessage> r = leaving->Reply(token);
    ASSERT_TRUE(r);
    EXPECT_EQ(ErrorCode(r->Field(2)), 6) << "cancelled with the disconnect";
  }

  ASSERT_EQ(Call(*staying, "Streams", "connect", {Quote(out)}).Field(2), "");
  EXPECT_EQ(Get(*agentSide, out, 10), std::make_pair(std::string("abcd"), false));
  EXPECT_EQ(Call(*staying, "Streams", "write", {Quote(out), "2", B64("xy")}).Field(2), "")
      << "no end was written, so the stream takes more";
  EXPECT_EQ(Get(*agentSide, out, 10), std::make_pair(std::string("xy"), false));
  EXPECT_EQ(Call(*staying, "Streams", "eos", {Quote(out)}).Field(2), "");
  EXPECT_EQ(Get(*agentSide, out, 10), std::make_pair(std::string(), true));
  Call(*agentSide, "StreamsTest", "delete", {Quote(out)});
}

// Every connected client reads the whole stream from its own position; the
// agent's space is what the slowest client has not read yet.
TEST_F(StreamsWire, TwoClientsReadOneStreamEachFromItsOwnPosition) {
  auto agentSide = Open();
  auto a = Open();
  auto b = Open();
  for (TcfTestClient* c : {a.get(), b.get()})
    ASSERT_EQ(Call(*c, "Streams", "subscribe", {Quote("shared")}).Field(2), "");
  const std::string id = Create(*agentSide, "shared", 16, 1);
  const std::string aRead = a->Command("Streams", "read", {Quote(id), "100"});
  const std::string bRead = b->Command("Streams", "read", {Quote(id), "100"});
  const std::string first = AllBytes(6, 0xFE);
  ASSERT_EQ(Add(*agentSide, id, first), 6u);
  for (auto& [c, token] : {std::pair{a.get(), aRead}, std::pair{b.get(), bRead}}) {
    std::optional<TcfMessage> r = c->Reply(token);
    ASSERT_TRUE(r) << "a reader got no reply";
    EXPECT_EQ(Bytes(r->Field(2)), first);
  }
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 16u);

  // a reads part of the next bytes, b nothing yet: they are held for b.
  const std::string second = AllBytes(8, 0x30);
  ASSERT_EQ(Add(*agentSide, id, second), 8u);
  EXPECT_EQ(Bytes(Call(*a, "Streams", "read", {Quote(id), "5"}).Field(2)), second.substr(0, 5));
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 8u);
  EXPECT_EQ(Bytes(Call(*b, "Streams", "read", {Quote(id), "100"}).Field(2)), second);
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 13u) << "a still has 3 bytes to read";
  // A reader that leaves the stream holds nothing back.
  ASSERT_EQ(Call(*a, "Streams", "disconnect", {Quote(id)}).Field(2), "");
  EXPECT_EQ(State(*agentSide, id)["Space"].asUInt64(), 16u);
  // The end reaches the reader that is still there.
  ASSERT_EQ(Add(*agentSide, id, "z", true), 1u);
  TcfMessage last = Call(*b, "Streams", "read", {Quote(id), "100"});
  EXPECT_EQ(Bytes(last.Field(2)), "z");
  EXPECT_EQ(last.Field(5), "true");
  Call(*agentSide, "StreamsTest", "delete", {Quote(id)});
}

// ZeroCopy: binary data goes raw to a peer that offered it and as Base64 to
// the others; the agent takes raw blocks from any peer.
TEST_F(StreamsWire, ZeroCopyRoundTripsBothWaysForEitherKindOfPeer) {
  auto agentSide = Open();
  EXPECT_NE(agentHello.Field(3).find("\"ZeroCopy\""), std::string::npos) << agentHello.Field(3);
  const std::string bytes = AllBytes(300, 0xF0);  // zeros and escape bytes inside
  for (bool zeroCopyPeer : {true, false}) {
    auto c = Open(false);
    c->SendHello(zeroCopyPeer ? std::vector<std::string>{"Locator", "ZeroCopy"} : std::vector<std::string>{"Locator"});
    const std::string in = Create(*agentSide, "zc", 512, 1);
    const std::string out = Create(*agentSide, "zc", 512, 2);
    for (const std::string& s : {in, out}) ASSERT_EQ(Call(*c, "Streams", "connect", {Quote(s)}).Field(2), "");

    for (bool rawForm : {true, false}) {
      const std::string what = std::string(zeroCopyPeer ? "ZeroCopy peer" : "Base64 peer") + ", " +
                               (rawForm ? "raw" : "Base64") + " write";
      std::string arg = rawForm ? TcfTestClient::RawWire(bytes) : TcfEscape(B64(bytes));
      if (!rawForm) arg.resize(arg.size() - 2);  // no end of message inside
      std::optional<TcfMessage> w =
          c->Reply(c->CommandWire("Streams", "write", {Quote(out), "300", arg}));
      ASSERT_TRUE(w) << what;
      EXPECT_EQ(w->Field(2), "") << what;
      EXPECT_EQ(Get(*agentSide, out, 1000).first, bytes) << what;
    }

    ASSERT_EQ(Add(*agentSide, in, bytes), bytes.size());
    TcfMessage r = Call(*c, "Streams", "read", {Quote(in), "1000"});
    std::optional<std::string> raw = TcfTestClient::RawData(r.Field(2));
    EXPECT_EQ(raw.has_value(), zeroCopyPeer) << r.Field(2).substr(0, 20);
    EXPECT_EQ(raw ? *raw : Bytes(r.Field(2)), bytes);
    EXPECT_EQ(r.Field(3), "");
    EXPECT_EQ(r.fields.size(), 6u);
    Call(*agentSide, "StreamsTest", "delete", {Quote(in)});
    Call(*agentSide, "StreamsTest", "delete", {Quote(out)});
  }
}

// Read failures carry all four slots, the data first.
TEST_F(StreamsWire, AFailedReadAnswersWithAllItsSlots) {
  auto c = Open();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {Quote("VS999999"), "4"}, {"17", "4"}, {Quote("VS1")}}) {
    TcfMessage r = Call(*c, "Streams", "read", args);
    ASSERT_EQ(r.fields.size(), 6u) << args[0];
    EXPECT_TRUE(ParseJson(r.Field(3)).isObject()) << args[0] << ": " << r.Field(3);
  }
}

}  // namespace
