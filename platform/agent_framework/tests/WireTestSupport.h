#pragma once
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "AgentProcess.h"
#include "TcfTestClient.h"

// Parses one JSON argument of a message (an empty field reads as null).
inline Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  if (text.empty()) return v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errs)) ADD_FAILURE() << "bad JSON: " << text;
  return v;
}

// A running test agent and a helper to open clients that have said Hello.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent.Start()) << "the test agent did not report its port"; }
  void TearDown() override { EXPECT_EQ(agent.Stop(), 0) << "the agent did not shut down cleanly"; }

  std::unique_ptr<TcfTestClient> Open(bool hello = true) {
    auto c = std::make_unique<TcfTestClient>(agent.Port());
    EXPECT_TRUE(c->Connected());
    std::optional<TcfMessage> first = c->Next();
    EXPECT_TRUE(first && first->Kind() == 'E' && first->Field(1) == "Locator" && first->Field(2) == "Hello");
    if (first) agentHello = *first;
    if (hello) c->SendHello({"Locator"});
    return c;
  }

  // Runs a command and returns its reply (fails the test when none comes).
  TcfMessage Call(TcfTestClient& c, const std::string& service, const std::string& name,
                  const std::vector<std::string>& args = {}) {
    std::string token = c.Command(service, name, args);
    std::optional<TcfMessage> r = c.Reply(token);
    EXPECT_TRUE(r.has_value()) << "no reply to " << service << " " << name;
    return r.value_or(TcfMessage());
  }

  AgentProcess agent;
  TcfMessage agentHello;
};
