// The context properties and tree walks a stock debugger relies on: the
// memory a run-control context reads through, the top level of Memory, and
// registers it may read and write.
#include <algorithm>

#include "DebugTestSupport.h"

namespace {

class StandardPropertiesTest : public DebugWireTest {};

TEST_F(StandardPropertiesTest, TheRunControlContextNamesTheMemoryADebuggerReadsThrough) {
  auto c = Open();
  const std::string dev = Connect(*c);
  Json::Value ctx = ParseJson(Call(*c, "RunControl", "getContext", {Quoted(dev)}).Field(3));
  const std::string process = ctx["ProcessID"].asString();
  EXPECT_EQ(process, dev + ".m.code");
  TcfMessage memory = Call(*c, "Memory", "getContext", {Quoted(process)});
  EXPECT_EQ(memory.Field(2), "") << memory.Field(2);
  EXPECT_EQ(ParseJson(memory.Field(3))["Specifier"].asString(), "code");
  TcfMessage read = Call(*c, "Memory", "get", {Quoted(process), "0", "1", "2", "0"});
  EXPECT_EQ(read.Field(3), "") << read.Field(3);
}

TEST_F(StandardPropertiesTest, MemoryChildrenOfNullAreTheTopLevelSpacesOfEveryDevice) {
  auto c = Open();
  EXPECT_EQ(ParseJson(Call(*c, "Memory", "getChildren", {"null"}).Field(3)), Json::Value(Json::arrayValue));
  const std::string first = Connect(*c);
  const std::string second = Connect(*c);
  TcfMessage top = Call(*c, "Memory", "getChildren", {"null"});
  EXPECT_EQ(top.Field(2), "") << top.Field(2);
  Json::Value expected(Json::arrayValue);
  for (const std::string& dev : {first, second})
    for (const char* m : {".m.code", ".m.data", ".m.io"}) expected.append(dev + m);
  Json::Value ids = ParseJson(top.Field(3));
  std::vector<std::string> got, want;
  for (const Json::Value& v : ids) got.push_back(v.asString());
  for (const Json::Value& v : expected) want.push_back(v.asString());
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // "" means the same.
  EXPECT_EQ(ParseJson(Call(*c, "Memory", "getChildren", {"\"\""}).Field(3)).size(), want.size());
}

TEST_F(StandardPropertiesTest, RegistersAreReadableWriteableLeaves) {
  auto c = Open();
  const std::string dev = Connect(*c);
  Json::Value groups = ParseJson(Call(*c, "Registers", "getChildren", {Quoted(dev)}).Field(3));
  ASSERT_FALSE(groups.empty());
  int seen = 0;
  for (const Json::Value& g : groups) {
    Json::Value regs = ParseJson(Call(*c, "Registers", "getChildren", {Quoted(g.asString())}).Field(3));
    for (const Json::Value& r : regs) {
      const std::string id = r.asString();
      Json::Value ctx = ParseJson(Call(*c, "Registers", "getContext", {Quoted(id)}).Field(3));
      EXPECT_EQ(ctx["Readable"], Json::Value(true)) << id;
      EXPECT_EQ(ctx["Writeable"], Json::Value(true)) << id;
      EXPECT_GT(ctx["Size"].asUInt(), 0u) << id;
      TcfMessage leaf = Call(*c, "Registers", "getChildren", {Quoted(id)});
      EXPECT_EQ(leaf.Field(2), "") << id << ": " << leaf.Field(2);
      EXPECT_EQ(ParseJson(leaf.Field(3)), Json::Value(Json::arrayValue)) << id;
      ++seen;
    }
  }
  EXPECT_GT(seen, 0) << "no registers found under " << dev;
}

}  // namespace
