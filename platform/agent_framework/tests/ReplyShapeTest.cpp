// Every reply carries each of its command's result slots, also when the
// command fails: a client's proxy counts them and drops the channel when one
// is missing.
#include "DebugTestSupport.h"
#include "ReplyShapes.h"

namespace {

using reply_shapes::kUnknownIdCases;
using reply_shapes::ShapeCase;
using reply_shapes::WithId;

class ReplyShapeTest : public DebugWireTest {
 protected:
  // Runs every case with the ID and checks the reply's slots and that the
  // channel goes on.
  void WalkWith(TcfTestClient& c, const std::string& id) {
    for (const ShapeCase& k : kUnknownIdCases) {
      const std::string what = std::string(k.service) + "." + k.command + " of " + id;
      TcfMessage r = Call(c, k.service, k.command, WithId(k.args, id));
      ASSERT_EQ(r.Kind(), 'R') << what;
      EXPECT_EQ(r.fields.size() - 2, k.slots) << what;
      Json::Value error = ParseJson(r.Field(2 + k.errorSlot));
      EXPECT_TRUE(error.isObject() && error["Code"].isInt()) << what << ": " << r.Field(2 + k.errorSlot);
      const bool memoryGet = std::string(k.service) + k.command == "Memoryget";
      for (size_t s = 0; s < k.slots; ++s) {
        if (s != k.errorSlot && !memoryGet) {
          EXPECT_TRUE(ParseJson(r.Field(2 + s)).isNull()) << what << " slot " << s << ": " << r.Field(2 + s);
        }
      }
      // Memory.get's data comes first and has the length asked for (4 bytes), zeros.
      if (memoryGet) {
        EXPECT_EQ(ParseJson(r.Field(2)).asString(), "AAAAAA==") << what;
      }
      ASSERT_EQ(Call(c, "Locator", "sync").Kind(), 'R') << "the channel went after " << what;
    }
  }
};

TEST_F(ReplyShapeTest, EveryCommandGivenAnUnknownIdAnswersWithAllItsSlots) {
  auto c = Open();
  WalkWith(*c, "no-such-context");
  // Memory.get puts its data first, and always as data.
  TcfMessage get = Call(*c, "Memory", "get", {"\"nothing\"", "0", "1", "4", "0"});
  EXPECT_TRUE(ParseJson(get.Field(2)).isString()) << get.Field(2);
}

// The realistic case: the IDs a client still holds after the disconnect.
TEST_F(ReplyShapeTest, EveryCommandGivenAStaleIdAnswersWithAllItsSlots) {
  auto c = Open();
  const std::string dev = Connect(*c);
  ASSERT_EQ(Call(*c, "DebugAdapter", "disconnect", {Quoted(dev)}).Field(2), "");
  WalkWith(*c, dev);
}

// Failures that are not about the ID: a refused connection, malformed
// arguments that the framework answers, a handler's own error reply.
TEST_F(ReplyShapeTest, OtherFailuresAnswerWithAllTheSlotsToo) {
  auto c = Open();
  struct Case {
    const char* service;
    const char* command;
    std::vector<std::string> args;
    size_t slots;
  };
  const Case cases[] = {
      {"DebugAdapter", "connect", {R"({"Family":"NOPE"})"}, 2},
      {"RunControl", "getState", {"17"}, 5},                // not a string
      {"RunControl", "getState", {}, 5},                    // no argument at all
      {"Registers", "getm", {"{}"}, 2},                     // not a location list
      {"Breakpoints", "getCapabilities", {"\"x\"", "1"}, 2},  // one argument too many
  };
  for (const Case& k : cases) {
    TcfMessage r = Call(*c, k.service, k.command, k.args);
    EXPECT_EQ(r.fields.size() - 2, k.slots) << k.service << "." << k.command;
    EXPECT_TRUE(ParseJson(r.Field(2)).isObject()) << k.service << "." << k.command << ": " << r.Field(2);
  }
  // Target failures the bridge reports: the same slots as a success, and
  // Memory.get's data still has the length asked for.
  const std::string dev = Connect(*c);
  Json::Value memories = ParseJson(Call(*c, "Memory", "getChildren", {Quoted(dev)}).Field(3));
  ASSERT_FALSE(memories.empty());
  FailNext(*c, "GetMemory", "read lost");
  TcfMessage get = Call(*c, "Memory", "get", {Quoted(memories[0].asString()), "0", "1", "3", "0"});
  ASSERT_EQ(get.fields.size() - 2, 3u);
  EXPECT_EQ(ParseJson(get.Field(2)).asString(), "AAAA");
  EXPECT_EQ(ParseJson(get.Field(3))["Format"].asString(), "read lost");
  FailNext(*c, "SetMemory", "write lost");
  TcfMessage set = Call(*c, "Memory", "set", {Quoted(memories[0].asString()), "0", "1", "1", "0", "\"AA==\""});
  ASSERT_EQ(set.fields.size() - 2, 2u);
  EXPECT_EQ(Error(set)["Format"].asString(), "write lost");
  EXPECT_TRUE(ParseJson(set.Field(3)).isArray()) << "the range that failed";
}

}  // namespace
