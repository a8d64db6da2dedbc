// Which contexts each service answers for, as a stock client asks: the
// top-level register contexts under a null parent, and run control for the
// contexts its getContext knows and no other.
#include <set>

#include "Agent8051Support.h"

namespace agent8051 {
namespace {

using ContextLookupTest = BothAgentsTest;

std::set<std::string> Ids(const Json::Value& list) {
  std::set<std::string> ids;
  for (const Json::Value& id : list) ids.insert(id.asString());
  return ids;
}

TEST_P(ContextLookupTest, RegistersChildrenOfTheRootAreTheRegisterGroupsOfEveryConnection) {
  auto c = Open();
  auto children = [&](const std::string& parent) {
    TcfMessage m = Call(*c, "Registers", "getChildren", {parent});
    EXPECT_TRUE(Error(m).isNull()) << parent << ": " << m.Field(2);
    return ParseJson(m.Field(3));
  };
  for (const char* root : {"null", "\"\""}) EXPECT_EQ(children(root), Json::Value(Json::arrayValue)) << root;
  auto other = Open();
  const std::string first = Connect(*c, "Q8051-F12");
  const std::string second = Connect(*other, "Q8051-F12");
  std::set<std::string> groups = Ids(children(Quoted(first)));
  const std::set<std::string> secondGroups = Ids(children(Quoted(second)));
  ASSERT_TRUE(groups.count(first + ".KCORE_0")) << "the core registers' group";
  ASSERT_TRUE(secondGroups.count(second + ".KCORE_0"));
  groups.insert(secondGroups.begin(), secondGroups.end());
  for (const char* root : {"null", "\"\""}) {
    const Json::Value top = children(root);
    EXPECT_EQ(top.size(), groups.size()) << root << ": each once";
    EXPECT_EQ(Ids(top), groups) << root;
  }
  // Below the top level nothing changed: a group's registers, a register's none.
  EXPECT_TRUE(Ids(children(Quoted(first + ".KCORE_0"))).count(first + ".KCORE_0.PC"));
  EXPECT_EQ(children(Quoted(first + ".KCORE_0.PC")), Json::Value(Json::arrayValue));
}

TEST_P(ContextLookupTest, RunControlServesTheContextsItsGetContextKnowsAndRefusesTheOthers) {
  auto c = Open();
  const std::string id = Connect(*c, "Q8051-F12");
  EXPECT_TRUE(Error(Call(*c, "RunControl", "getContext", {Quoted(id)})).isNull());
  TcfMessage state = Call(*c, "RunControl", "getState", {Quoted(id)});
  ASSERT_TRUE(Error(state).isNull()) << state.Field(2);
  EXPECT_EQ(state.Field(3), "true") << "stopped after the connect";
  struct Command {
    const char* name;
    std::vector<std::string> more;  // arguments after the ID
    size_t results;                 // result slots after the error
  };
  const Command commands[] = {
      {"getState", {}, 4}, {"suspend", {}, 0}, {"resume", {"0", "1"}, 0}, {"terminate", {}, 0}};
  for (const std::string& other : {id + ".m.R", id + ".m.C", id + ".KCORE_0", id + ".KCORE_0.PC", id + ".SFR.ACC"}) {
    EXPECT_EQ(Error(Call(*c, "RunControl", "getContext", {Quoted(other)}))["Code"].asInt(), 16) << other;
    for (const Command& k : commands) {
      std::vector<std::string> args = {Quoted(other)};
      args.insert(args.end(), k.more.begin(), k.more.end());
      TcfMessage r = Call(*c, "RunControl", k.name, args);
      EXPECT_EQ(Error(r)["Code"].asInt(), 16) << k.name << " " << other << ": " << r.Field(2);
      EXPECT_EQ(r.fields.size(), 3 + k.results) << k.name << " " << other << ": every result slot";
    }
  }
  // None of the refused commands reached the device.
  state = Call(*c, "RunControl", "getState", {Quoted(id)});
  ASSERT_TRUE(Error(state).isNull()) << state.Field(2);
  EXPECT_EQ(state.Field(3), "true");
}

INSTANTIATE_FOR_BOTH_AGENTS(ContextLookupTest);

}  // namespace
}  // namespace agent8051
