// Services with contexts of their own, and the notifier's events, over TCP.
#include "WireTestSupport.h"

namespace {

TEST_F(WireTest, AContextServiceListsAnnouncesAndRemovesItsContexts) {
  auto a = Open();
  auto b = Open();
  // A null parent asks for the roots; before anything is added that is an empty array, not null.
  EXPECT_EQ(ParseJson(Call(*a, "Boards", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));

  TcfMessage added = Call(*a, "Boards", "add", {R"({"ID":"board1","Name":"First"})"});
  EXPECT_EQ(added.Field(2), "");
  // The announcement goes to both connections, including the one whose command added the context.
  for (TcfTestClient* c : {a.get(), b.get()}) {
    std::optional<TcfMessage> e = c->WaitEvent("Boards", "contextAdded");
    ASSERT_TRUE(e);
    Json::Value list = ParseJson(e->Field(3));
    EXPECT_EQ(list[0]["ID"].asString(), "board1");
    EXPECT_EQ(list[0]["Name"].asString(), "First");
  }
  // Contexts of other services are not its own.
  Call(*a, "Test", "notify", {"\"plain\""});
  // An empty parent ID asks for the roots just as null does. Only "board1" may come back, although
  // "plain" exists by now.
  Json::Value roots = ParseJson(Call(*a, "Boards", "getChildren", {"\"\""}).Field(3));
  EXPECT_EQ(roots, ParseJson(R"(["board1"])"));

  // Asked through the other connection: contexts belong to the agent, not to the client that added
  // them. The type reported is the service's name.
  TcfMessage ctx = Call(*b, "Boards", "getContext", {"\"board1\""});
  EXPECT_EQ(ParseJson(ctx.Field(3))["ContextType"].asString(), "Boards");
  // A context of another service and an ID that does not exist are refused alike, with code 16 and
  // a null result.
  for (const char* id : {"\"plain\"", "\"nothing\""}) {
    TcfMessage bad = Call(*b, "Boards", "getContext", {id});
    EXPECT_EQ(ParseJson(bad.Field(2))["Code"].asInt(), 16) << id;
    EXPECT_EQ(bad.Field(3), "null");
  }
  EXPECT_EQ(ParseJson(Call(*b, "Boards", "getChildren", {"\"plain\""}).Field(2))["Code"].asInt(), 16);

  // Children are made on first listing.
  EXPECT_EQ(ParseJson(Call(*b, "Boards", "getChildren", {"\"board1\""}).Field(3)),
            ParseJson(R"(["board1.core"])"));
  // The event for board1 was already taken in the loop above, so the next one belongs to the child
  // that the listing has just made.
  std::optional<TcfMessage> core = b->WaitEvent("Boards", "contextAdded");
  ASSERT_TRUE(core);
  EXPECT_EQ(ParseJson(core->Field(3))[0]["ParentID"].asString(), "board1");

  Call(*a, "Boards", "remove", {"\"board1\""});
  std::optional<TcfMessage> removed = b->WaitEvent("Boards", "contextRemoved");
  ASSERT_TRUE(removed);
  // Only the removed root is named in the event, yet its child is gone as well, as the next check
  // shows.
  EXPECT_EQ(ParseJson(removed->Field(3)), ParseJson(R"(["board1"])"));
  EXPECT_EQ(ParseJson(Call(*a, "Boards", "getContext", {"\"board1.core\""}).Field(2))["Code"].asInt(), 16);
}

TEST_F(WireTest, AServiceThatRecognisesEverythingStillRefusesUnknownIDs) {
  auto a = Open();
  TcfMessage r = Call(*a, "Open", "getContext", {"\"COM9\""});
  EXPECT_EQ(ParseJson(r.Field(2))["Code"].asInt(), 16);
  // The same service accepts an ID once a context with it exists, even though another service made
  // it. Recognising an ID is therefore separate from the context being there.
  Call(*a, "Test", "notify", {"\"known\""});
  EXPECT_EQ(ParseJson(Call(*a, "Open", "getContext", {"\"known\""}).Field(3))["ID"].asString(), "known");
  EXPECT_EQ(ParseJson(Call(*a, "Open", "getChildren", {"null"}).Field(3)), ParseJson(R"(["known"])"));
}

TEST_F(WireTest, ALockedContextIsNotRemoved) {
  auto a = Open();
  Call(*a, "Boards", "add", {R"({"ID":"kept"})"});
  Call(*a, "Boards", "lock", {"\"kept\""});
  // The reply to remove is not checked; what counts is that the context can still be fetched and
  // that no removal is announced.
  Call(*a, "Boards", "remove", {"\"kept\""});
  EXPECT_EQ(Call(*a, "Boards", "getContext", {"\"kept\""}).Field(2), "");
  // When the test passes this wait runs out in full, hence the short timeout.
  EXPECT_FALSE(a->WaitEvent("Boards", "contextRemoved", 100));
}

TEST_F(WireTest, NotifierEventsReachClientsBeforeTheReplyFromAnyThread) {
  // The argument chooses whether the events are sent from another thread. Each round opens its own
  // client, so events of the first cannot be counted in the second.
  for (const char* thread : {"false", "true"}) {
    auto c = Open();
    std::string token = c->Command("Test", "events", {thread});
    ASSERT_TRUE(c->Reply(token)) << thread;
    // Taken as soon as the reply is in, without waiting for further events: whatever is in the
    // list reached the client ahead of the reply.
    const std::vector<TcfMessage> kept(c->Events().begin(), c->Events().end());
    ASSERT_EQ(kept.size(), 4u) << thread;
    // Whole messages are compared in the order sent, so a change in field order or JSON layout
    // fails here too.
    EXPECT_EQ(kept[0].fields, (std::vector<std::string>{"E", "Memory", "memoryChanged", "\"mem\"",
                                                        R"([{"addr":32768,"size":16}])"}));
    EXPECT_EQ(kept[1].fields, (std::vector<std::string>{"E", "Registers", "registerChanged", "\"mem\""}));
    EXPECT_EQ(kept[2].fields,
              (std::vector<std::string>{"E", "Serial", "error", "\"COM3\"", "\"serial port error\""}));
    EXPECT_EQ(kept[3].fields, (std::vector<std::string>{"E", "Test", "contextRemoved", "[\"gone\"]"}));
  }
}

}  // namespace
