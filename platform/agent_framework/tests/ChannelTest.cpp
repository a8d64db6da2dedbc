// The channel driven over a real TCP socket with the tests' own client.
#include <algorithm>
#include <thread>

#include "WireTestSupport.h"

namespace {

// Tests the agent's wire channel from outside: clients connect over TCP, send whole, broken or raw
// messages, and compare the replies, events and socket closings with what is expected. A message
// is a list of fields; in a reply, field 0 is the kind and field 1 the token, usually followed by
// the error slot and then the result. Many tests end with a plain Locator sync, on the same
// channel or on a second one, because an R reply shows that the agent still serves after the odd
// input. The client limit test starts its own agent; the others use the one of the WireTest
// fixture.
TEST_F(WireTest, HelloComesFirstAndListsLocatorFirst) {
  auto c = Open();
  Json::Value services = ParseJson(agentHello.Field(3));
  ASSERT_TRUE(services.isArray());
  ASSERT_GE(services.size(), 2u);
  EXPECT_EQ(services[0].asString(), "Locator");
  bool hasTest = false;
  // Only Locator has a fixed place in the list; Test may stand anywhere after it, hence the scan.
  for (const auto& s : services) hasTest = hasTest || s.asString() == "Test";
  EXPECT_TRUE(hasTest);

  TcfMessage r = Call(*c, "Locator", "sync");
  // R tok <empty error slot>: one field after the token, empty.
  ASSERT_EQ(r.fields.size(), 3u);
  EXPECT_EQ(r.Field(0), "R");
  EXPECT_EQ(r.Field(2), "");
}

// Covers both ways to be unknown: a wrong name in a known service and a known name in a wrong
// service. Neither may cost the channel, which the sync at the end checks.
TEST_F(WireTest, UnknownCommandsAreAnsweredWithN) {
  auto c = Open();
  for (auto [service, name] : {std::pair{"Test", "noSuchCommand"}, std::pair{"NoSuchService", "sync"}}) {
    TcfMessage r = Call(*c, service, name);
    EXPECT_EQ(r.Kind(), 'N') << service << " " << name;
    // An N reply ends after the token, so it has no error slot to look at.
    EXPECT_EQ(r.fields.size(), 2u);
  }
  EXPECT_EQ(Call(*c, "Locator", "sync").Kind(), 'R');
}

TEST_F(WireTest, ErrorReportsCarryWireCodes) {
  struct Case {
    long long code;
    int wire;
    // Whether the report must have a Service member; here that is so for 0x10005 alone.
    bool service;
  };
  // Codes from 0x20000 up lose that base on the wire: 0x2001c - 0x20000 = 0x1c = 28. The codes 17
  // and 0x10005 go out unchanged.
  const Case cases[] = {{0x20001, 1, false}, {0x2000d, 13, false}, {0x20017, 23, false},
                        {0x2001c, 28, false}, {17, 17, false},     {0x10005, 0x10005, true}};
  auto c = Open();
  for (const Case& k : cases) {
    TcfMessage r = Call(*c, "Test", "fail", {std::to_string(k.code), "\"it failed\""});
    ASSERT_EQ(r.fields.size(), 4u) << k.code;
    Json::Value err = ParseJson(r.Field(2));
    ASSERT_TRUE(err.isObject()) << k.code;
    EXPECT_EQ(err["Code"].asInt(), k.wire);
    EXPECT_EQ(err["Format"].asString(), "it failed");
    EXPECT_TRUE(err["Time"].isIntegral());
    EXPECT_EQ(err.isMember("Service"), k.service);
    // The result slot is sent after a failure too, as JSON null, which makes the four fields
    // checked above.
    EXPECT_EQ(r.Field(3), "null");
  }
  // Without a text the standard one is given.
  Json::Value err = ParseJson(Call(*c, "Test", "fail", {"131085", "\"\""}).Field(2));
  // 131085 is 0x2000d, the code of the second case above; the empty text is what brings in the
  // standard wording.
  EXPECT_EQ(err["Format"].asString(), "Already attached");
}

TEST_F(WireTest, HandlerFailuresAndBadArgumentsBecomeErrorReplies) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int wire;
  };
  // The expected code depends on what breaks: the throwing handler gives 16, while broken JSON and
  // an argument of the wrong JSON type both give 2, and text that is not base64 gives 8.
  const Case cases[] = {
      {"throw", {"\"no such context\""}, 16},
      {"echo", {"{\"unclosed\": "}, 2},
      {"fail", {"\"not a number\"", "\"x\""}, 2},
      {"echoBinary", {"\"not base64!\""}, 8},
      {"partial", {}, 1},
  };
  auto c = Open();
  for (const Case& k : cases) {
    TcfMessage r = Call(*c, "Test", k.name, k.args);
    // The kind stays R when a known command fails; N is for commands that do not exist.
    ASSERT_EQ(r.Kind(), 'R') << k.name;
    Json::Value err = ParseJson(r.Field(2));
    EXPECT_EQ(err["Code"].asInt(), k.wire) << k.name;
  }
  Json::Value thrown = ParseJson(Call(*c, "Test", "throw", {"\"no such context\""}).Field(2));
  EXPECT_EQ(thrown["Format"].asString(), "no such context");
  // An argument without its closing zero byte.
  c->SendWire(TcfEscape(std::string("C\0a1\0Test\0echo\0\"x\"", 18)));
  // The 18 bytes sent stop right after the closing quote of "x". The refusal still comes back
  // under the token a1, so it costs this one command and not the channel.
  std::optional<TcfMessage> r = c->Reply("a1");
  ASSERT_TRUE(r);
  EXPECT_EQ(ParseJson(r->Field(2))["Code"].asInt(), 3);
  // The channel still works after each of them.
  EXPECT_EQ(ParseJson(Call(*c, "Test", "echo", {"[1,2]"}).Field(3)), ParseJson("[1,2]"));
}

TEST_F(WireTest, DeeplyNestedJsonIsRefusedWithoutHarm) {
  // Well-formed JSON of 200000 bytes, so what gets it refused is its depth and not its syntax.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto c = Open(false);
  // The Hello is an event and gets no reply; the answer to the echo after it shows that the agent
  // got past the nested list.
  c->SendFields({"E", "Locator", "Hello", deep});
  TcfMessage r = Call(*c, "Test", "echo", {deep});
  EXPECT_EQ(ParseJson(r.Field(2))["Code"].asInt(), 2);
  EXPECT_EQ(ParseJson(Call(*c, "Test", "echo", {"[[[1]]]"}).Field(3)), ParseJson("[[[1]]]"));
}

TEST_F(WireTest, Byte03IsEscapedInTokensStringsAndData) {
  auto c = Open();
  // A token is sent back raw, so its 0x03 must be escaped on the way out.
  const std::string token = "to\x03ken";
  // Left unescaped in the reply, the 0x03 would be read together with the k after it as an escape
  // sequence, and no reply with this token would be found.
  c->SendFields({"C", token, "Locator", "sync"});
  std::optional<TcfMessage> r = c->Reply(token);
  ASSERT_TRUE(r) << "the reply's token was not escaped";

  // A raw 0x03 inside a JSON string arrives through the 03 00 escape.
  TcfMessage s = Call(*c, "Test", "echoString", {"\"a\x03z\""});
  // The character after \x03 in these literals must not be a hex digit, or C++ would take it into
  // the escape; k and z are not.
  EXPECT_EQ(ParseJson(s.Field(3)).asString(), "a\x03z");

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string b64 = "\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==\"";
  TcfMessage d = Call(*c, "Test", "echoBinary", {b64});
  // Data first, then the empty error slot.
  ASSERT_EQ(d.fields.size(), 4u);
  EXPECT_EQ(d.Field(2), b64);
  EXPECT_EQ(d.Field(3), "");
  TcfMessage empty = Call(*c, "Test", "echoBinary", {"\"\""});
  // Compared as raw JSON text: empty data comes back as a pair of quotes, not as an empty field or
  // null.
  EXPECT_EQ(empty.Field(2), "\"\"");
}

// No message before the sync asks for an answer, so the sync is the real check: the stream is read
// in order, and its reply means that the earlier messages were taken without closing the channel.
TEST_F(WireTest, FlowControlProgressAndStrayResultsAreTolerated) {
  auto c = Open();
  c->SendFields({"F", "-100"});
  c->SendFields({"F", "50"});
  c->SendFields({"P", "x1", "{}"});
  // No command with this token is open, so neither the R nor the N has anything to complete.
  c->SendFields({"R", "never-sent", ""});
  c->SendFields({"N", "never-sent"});
  c->SendWire("\x03\x01\x03\x01");  // empty messages
  c->SendFields({"E", "Other", "somethingHappened", "{}"});
  EXPECT_EQ(Call(*c, "Locator", "sync").Kind(), 'R');
}

TEST_F(WireTest, LocatorGetPeersReportsTheBoundPort) {
  auto c = Open();
  TcfMessage r = Call(*c, "Locator", "getPeers");
  ASSERT_EQ(r.fields.size(), 4u);
  EXPECT_EQ(r.Field(2), "");
  Json::Value peers = ParseJson(r.Field(3));
  ASSERT_EQ(peers.size(), 1u);
  const Json::Value& peer = peers[0];
  // The agent is started on port 0 and gets a free one, so the expected number comes from what it
  // reported at start and not from a constant.
  EXPECT_EQ(peer["Port"].asString(), std::to_string(agent.Port()));
  EXPECT_EQ(peer["ID"].asString(), "TCP:127.0.0.1:" + std::to_string(agent.Port()));
  EXPECT_EQ(peer["TransportName"].asString(), "TCP");
  EXPECT_EQ(peer["Name"].asString(), "Test Agent");
  for (const std::string& key : peer.getMemberNames()) EXPECT_TRUE(peer[key].isString()) << key;
  // Compares the whole object, so a key that is in the peer but not in the properties line read at
  // start, or the other way round, fails too.
  EXPECT_EQ(peer, agent.Properties());
}

TEST_F(WireTest, TwoClientsAreServedAtOnceAndBothHearEvents) {
  auto a = Open();
  auto b = Open();
  std::string slow = a->Command("Test", "hold");
  // b is answered while a's command is still pending.
  EXPECT_EQ(Call(*b, "Test", "echo", {"\"b\""}).Field(3), "\"b\"");
  EXPECT_FALSE(a->Reply(slow, 50)) << "the held reply came before its release";
  EXPECT_EQ(Call(*b, "Test", "release").Field(3), "1");
  std::optional<TcfMessage> released = a->Reply(slow, 5000);
  ASSERT_TRUE(released);
  EXPECT_EQ(released->Field(3), "\"released\"");

  TcfMessage r = Call(*b, "Test", "notify", {"\"ctx1\""});
  EXPECT_EQ(r.Kind(), 'R');
  for (TcfTestClient* c : {a.get(), b.get()}) {
    std::optional<TcfMessage> e = c->WaitEvent("Test", "contextChanged");
    ASSERT_TRUE(e);
    Json::Value list = ParseJson(e->Field(3));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["ID"].asString(), "ctx1");
    EXPECT_EQ(list[0]["Count"].asInt(), 1);
  }
}

TEST_F(WireTest, EventsWaitForTheClientsHelloButCommandsDoNot) {
  // Opened with false, this client has not sent its Hello; the sync below is answered all the
  // same.
  auto quiet = Open(false);
  auto loud = Open();
  EXPECT_EQ(Call(*quiet, "Locator", "sync").Kind(), 'R');
  Call(*loud, "Test", "notify", {"\"c\""});
  // Waiting on loud first makes sure that the event has gone out. Without it, an empty result on
  // quiet could just mean that the test looked too early.
  ASSERT_TRUE(loud->WaitEvent("Test", "contextChanged"));
  // A later reply on the quiet channel proves the event had its chance.
  Call(*quiet, "Locator", "sync");
  EXPECT_FALSE(quiet->WaitEvent("Test", "contextChanged", 100));
}

TEST_F(WireTest, AVanishedClientLosesWhatItHeldAndOthersGoOn) {
  auto other = Open();
  {
    // The end of this block destroys the client while it holds a claim, has a reply pending and
    // has sent half a message.
    auto gone = Open();
    Call(*gone, "Test", "claim", {"\"held-by-gone\""});
    gone->Command("Test", "delay", {"100"});  // answered after it is gone
    // The length is given by hand because the literal would otherwise end at its first zero byte:
    // 2 + 3 + 5 + 5 + 4 = 19, the last four being the quote and abc.
    gone->SendWire(std::string("C\0t9\0Test\0echo\0\"abc", 19));  // cut off mid-message
  }
  // The agent learns of the hang-up at its own pace; give it a few seconds.
  bool released = false;
  // At most 100 rounds of 50 ms, so about 5 s plus the calls; the loop ends as soon as the claim
  // is missing from the list.
  for (int attempt = 0; attempt < 100 && !released; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Json::Value ids = ParseJson(Call(*other, "Test", "contexts").Field(3));
    released = std::none_of(ids.begin(), ids.end(), [](const Json::Value& id) { return id.asString() == "held-by-gone"; });
  }
  EXPECT_TRUE(released) << "the vanished client's context was kept";
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the delayed reply finds no client
  EXPECT_EQ(Call(*other, "Locator", "sync").Kind(), 'R');
}

TEST_F(WireTest, MalformedStreamsCloseOnlyTheirChannel) {
  const std::string cases[] = {
      std::string("C\0x\0Test\0echo\0\"a\"\0\x03\x07", 20),  // unknown escape
      TcfEscape(std::string("X\0x\0", 4)),                  // unknown kind
      TcfEscape(std::string("CC\0x\0Test\0echo\0", 15)),    // kind of two letters
      TcfEscape(std::string("C", 1)),                       // no token
      std::string("\x03\x03\x80\x80\x80\x80\x80\x01", 8),  // raw block length beyond 32 bits
  };
  auto other = Open();
  for (const std::string& wire : cases) {
    auto bad = Open();
    bad->SendWire(wire);
    std::optional<TcfMessage> eos = bad->Next();
    ASSERT_TRUE(eos) << "no end of stream";
    EXPECT_TRUE(eos->endOfStream);
    EXPECT_EQ(ParseJson(eos->Field(0))["Code"].asInt(), 3);
    EXPECT_TRUE(bad->WaitClosed());
    EXPECT_EQ(Call(*other, "Locator", "sync").Kind(), 'R');
  }
}

TEST_F(WireTest, AClientsEndOfStreamClosesItsChannel) {
  auto other = Open();
  auto leaving = Open();
  // 03 02 marks the end of the stream and 03 01 ends the message. The agent must answer with an
  // end of stream of its own before it closes the socket.
  leaving->SendWire("\x03\x02\x03\x01");
  std::optional<TcfMessage> eos = leaving->Next();
  ASSERT_TRUE(eos);
  EXPECT_TRUE(eos->endOfStream);
  EXPECT_TRUE(leaving->WaitClosed());
  EXPECT_EQ(Call(*other, "Locator", "sync").Kind(), 'R');
}

TEST_F(WireTest, AnOversizedMessageClosesItsChannel) {
  auto other = Open();
  auto bad = Open();
  // 17u << 20 is 17825792 bytes, with no end-of-message marker after them, so the channel must hit
  // its size limit before it has taken them all.
  std::string huge = "C\0h\0Test\0echo\0\"" + std::string(17u << 20, 'a');
  bad->SendWire(huge);  // never finished: the limit must end it
  EXPECT_TRUE(bad->WaitClosed(10000));
  EXPECT_EQ(Call(*other, "Locator", "sync").Kind(), 'R');
}

TEST(ClientLimit, ClientsBeyondTheLimitAreTurnedAway) {
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({"-max-clients", "1"}));
  {
    TcfTestClient first(agent.Port());
    ASSERT_TRUE(first.Next());  // its Hello
    first.SendHello();
    ASSERT_TRUE(first.Reply(first.Command("Locator", "sync")));  // its Hello has been taken
    TcfTestClient second(agent.Port());
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_FALSE(second.Next(0));
    EXPECT_TRUE(first.Reply(first.Command("Locator", "sync")));
  }
  // The place is free again once the first client has gone.
  std::optional<TcfMessage> hello;
  for (int attempt = 0; attempt < 50 && !hello; ++attempt) {
    TcfTestClient third(agent.Port());
    hello = third.Next(200);
  }
  EXPECT_TRUE(hello && hello->Field(2) == "Hello");
  EXPECT_EQ(agent.Stop(), 0);
}

// Connections that never say Hello fill the limit; each new client takes
// the place of the oldest of them, so the agent keeps serving.
TEST(ClientLimit, SilentConnectionsBeyondTheLimitNeverLockANewClientOut) {
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({"-max-clients", "3", "-hello-timeout", "600000"}));
  auto served = std::make_unique<TcfTestClient>(agent.Port());
  ASSERT_TRUE(served->Next());
  served->SendHello();
  ASSERT_TRUE(served->Reply(served->Command("Locator", "sync")));
  std::vector<std::unique_ptr<TcfTestClient>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(std::make_unique<TcfTestClient>(agent.Port()));
    // Its Hello from the agent: accepted, with its place taken.
    std::optional<TcfMessage> hello = silent.back()->Next(10000);
    ASSERT_TRUE(hello && hello->Field(2) == "Hello") << "silent connection " << i;
  }
  // Two places for silent ones: the three oldest gave theirs up.
  for (int i = 0; i < 3; ++i) {
    std::optional<TcfMessage> eos = silent[i]->Next(10000);
    ASSERT_TRUE(eos && eos->endOfStream) << "silent connection " << i << " was kept";
    EXPECT_TRUE(silent[i]->WaitClosed());
  }
  TcfTestClient fresh(agent.Port());
  std::optional<TcfMessage> hello = fresh.Next(10000);
  ASSERT_TRUE(hello && hello->Field(2) == "Hello");
  fresh.SendHello();
  EXPECT_TRUE(fresh.Reply(fresh.Command("Locator", "sync")));
  EXPECT_TRUE(served->Reply(served->Command("Locator", "sync"))) << "a client that said Hello keeps its place";
  EXPECT_EQ(agent.Stop(), 0);
}

TEST(ClientLimit, AConnectionWithoutHelloIsClosedAfterTheHelloTime) {
  AgentProcess agent;
  ASSERT_TRUE(agent.Start({"-hello-timeout", "100"}));
  TcfTestClient greeted(agent.Port());
  ASSERT_TRUE(greeted.Next());
  greeted.SendHello();
  ASSERT_TRUE(greeted.Reply(greeted.Command("Locator", "sync")));
  TcfTestClient silent(agent.Port());
  ASSERT_TRUE(silent.Next());
  std::optional<TcfMessage> eos = silent.Next(20000);
  ASSERT_TRUE(eos && eos->endOfStream);
  EXPECT_EQ(ParseJson(eos->Field(0))["Code"].asInt(), 3);
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(greeted.Reply(greeted.Command("Locator", "sync")));
  EXPECT_EQ(agent.Stop(), 0);
}

TEST_F(WireTest, AClientThatNeverReadsIsDroppedAndOthersGoOn) {
  auto other = Open();
  auto greedy = Open();
  greedy->Command("Test", "flood", {"100"});  // 100 MiB that it never reads
  // Nothing is read from greedy meanwhile, so the agent's output has time to back up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(greedy->WaitClosed(20000));
  EXPECT_EQ(Call(*other, "Locator", "sync").Kind(), 'R');
}

TEST_F(WireTest, EventsPostedFromAnotherThreadRunInOrderOnTheDispatchThread) {
  auto c = Open();
  Json::Value r = ParseJson(Call(*c, "Test", "fromThread", {"500"}).Field(3));
  EXPECT_TRUE(r["inOrder"].asBool());
  EXPECT_TRUE(r["allOnDispatch"].asBool());
  // Must be false, or the events would have been posted from the dispatch thread itself and the
  // two checks above would prove little.
  EXPECT_FALSE(r["threadWasDispatch"].asBool());
}

TEST_F(WireTest, CancelledEventsNeverRun) {
  auto c = Open();
  Json::Value r = ParseJson(Call(*c, "Test", "cancel").Field(3));
  // Exact counts, so an event that runs twice fails the test just like one that never runs.
  EXPECT_EQ(r["first"].asInt(), 1);
  EXPECT_EQ(r["second"].asInt(), 1);
  EXPECT_EQ(r["third"].asInt(), 0);
  EXPECT_EQ(r["fired"].asInt(), 0);
}

TEST_F(WireTest, OptionsAreConvertedByTheirTypeTable) {
  auto c = Open();
  // The option name is given as the number 7 and comes out as a string, so the table wins over the
  // JSON type there; other and more come out with the type that their JSON value has.
  Json::Value r = ParseJson(
      Call(*c, "Test", "props",
           {"{\"baudRate\":115200,\"flag\":true,\"name\":7,\"parity\":\"odd\",\"other\":5,\"more\":\"x\"}"})
          .Field(3));
  struct Expect {
    const char* key;
    const char* kind;
    const char* text;
  };
  for (const Expect& e : {Expect{"baudRate", "int", "115200"}, Expect{"flag", "bool", "true"},
                          Expect{"name", "string", "7"}, Expect{"parity", "string", "odd"},
                          Expect{"other", "int", "5"}, Expect{"more", "string", "x"}}) {
    EXPECT_EQ(r[e.key]["kind"].asString(), e.kind) << e.key;
    EXPECT_EQ(r[e.key]["text"].asString(), e.text) << e.key;
  }
  // A value that does not fit its option gives 24. The number 1 is refused for the bool flag
  // although 7 was accepted for the string name. An argument that is no object gives 2.
  const std::pair<const char*, int> refused[] = {
      {"{\"baudRate\":\"fast\"}", 24}, {"{\"parity\":\"weird\"}", 24}, {"{\"flag\":1}", 24}, {"[1]", 2}};
  for (const auto& [bad, code] : refused) {
    Json::Value err = ParseJson(Call(*c, "Test", "props", {bad}).Field(2));
    EXPECT_EQ(err["Code"].asInt(), code) << bad;
    EXPECT_NE(err["Format"].asString(), "") << bad;
  }
}

}  // namespace
