#pragma once
// The debugging services' wire tests: a test agent, clients, and a Pebble
// connection made through "DebugAdapter".
#include <chrono>
#include <string>
#include <thread>

#include "WireTestSupport.h"

class DebugWireTest : public WireTest {
 protected:
  // Connects a Pebble and waits for the stop the monitor first reports.
  std::string Connect(TcfTestClient& c, const std::string& extra = "") {
    std::string props = R"({"Family":"PEBBLE","PartName":"P1")" + (extra.empty() ? "" : "," + extra) + "}";
    TcfMessage r = Call(c, "DebugAdapter", "connect", {props});
    EXPECT_EQ(r.Field(2), "") << r.Field(2);
    std::string id = ParseJson(r.Field(3)).asString();
    std::optional<TcfMessage> first = c.WaitEvent("RunControl", "contextSuspended");
    EXPECT_TRUE(first) << "no first stop reported";
    c.Events().clear();
    return id;
  }

  // Lets another client catch up with a connection made by the first: its
  // first stop has come, and everything before it is dropped.
  void Settle(TcfTestClient& c) {
    EXPECT_TRUE(c.WaitEvent("RunControl", "contextSuspended"));
    c.Events().clear();
  }

  Json::Value Report(TcfTestClient& c) { return ParseJson(Call(c, "Pebble", "report").Field(3)); }

  void FailNext(TcfTestClient& c, const std::string& op, const std::string& text) {
    Call(c, "Pebble", "failNext", {"\"" + op + "\"", "\"" + text + "\""});
  }

  // The error slot of a reply (null when none).
  static Json::Value Error(const TcfMessage& m) { return ParseJson(m.Field(2)); }

  static std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

  // The number of events of service/name that come within ms.
  static int CountEvents(TcfTestClient& c, const std::string& service, const std::string& name, int ms) {
    int n = 0;
    while (c.WaitEvent(service, name, ms)) ++n;
    return n;
  }

  // Waits until the target reports running (or not) itself.
  bool WaitRunning(TcfTestClient& c, bool running) {
    for (int i = 0; i < 200; ++i) {
      if (Report(c)["running"].asBool() == running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};
