// What the 8051 extensions make of connection properties and contexts.
#include <gtest/gtest.h>

#include "DebugBridge8051Extensions.h"
#include "QuillonUsbDebugAdapter.h"
#include "agent_framework/Context.h"

namespace {

// The expected byte is the number times 8, less one: 0.25 gives 2 - 1 = 1, 5.125 gives 41 - 1 =
// 40, and 0.3 gives 2.4 - 1 = 1.4, cut to 1. Text that is no number gives 0xFF, but 1e300 and nan,
// which do parse, give 0.
TEST(ClockStrobe, TheTextBecomesStepsOfAnEighthLessOne) {
  const struct {
    const char* text;
    unsigned char strobe;
  } cases[] = {
      {"0.25", 1}, {"0.5", 3}, {"", 0xFF}, {"fast", 0xFF}, {"0.125", 0}, {"5", 39}, {"5.125", 40},
      {"0.3", 1},  // truncated toward zero
      {"1e300", 0}, {"nan", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ClockStrobeByte(c.text), c.strobe) << c.text;
}

// An empty or absent name means C2, and case is ignored. A trailing blank is not trimmed, so "c2 "
// counts as another name and gives JTAG.
TEST(ConnectionTypes, C2UnlessAnotherInterfaceIsNamed) {
  DebugBridgeQuillonAdapter8051Factory factory(nullptr);
  const struct {
    const char* text;
    ConnectionType type;
  } cases[] = {{"", C2}, {"c2", C2}, {"C2", C2}, {"jtag", JTAG}, {"c2 ", JTAG}, {"swd", JTAG}};
  for (const auto& c : cases) {
    Properties props{{"TargetInterface", c.text}};
    EXPECT_EQ(factory.GetConnectionType(props), c.type) << c.text;
  }
  EXPECT_EQ(factory.GetConnectionType(Properties()), C2);
}

// Each refused adapter context differs from the accepted one in a single property, so both
// transport and vendor are shown to matter.
TEST(Applicability, ExactlyFamily8051AndTheQuillonUsbAdapters) {
  DeviceContext exact("d1"), blank("d2"), other("d3");
  exact.SetProperty("Family", "8051");
  blank.SetProperty("Family", "8051 ");
  other.SetProperty("Family", "PEBBLE");
  EXPECT_TRUE(IsApplicableFor8051(&exact));
  EXPECT_FALSE(IsApplicableFor8051(&blank));
  EXPECT_FALSE(IsApplicableFor8051(&other));
  EXPECT_FALSE(IsApplicableFor8051(nullptr));

  WrenDebugAdapterFactory adapters(nullptr);
  Context usb("a1"), tcp("a2"), foreign("a3");
  usb.SetProperty("TransportType", "usb");
  usb.SetProperty("Vendor", "Quillon");
  tcp.SetProperty("TransportType", "tcp");
  tcp.SetProperty("Vendor", "Quillon");
  foreign.SetProperty("TransportType", "usb");
  foreign.SetProperty("Vendor", "Pebblecraft");
  EXPECT_TRUE(adapters.IsApplicableFor(&usb));
  EXPECT_FALSE(adapters.IsApplicableFor(&tcp));
  EXPECT_FALSE(adapters.IsApplicableFor(&foreign));
  EXPECT_FALSE(adapters.IsApplicableFor(nullptr));
}

}  // namespace
