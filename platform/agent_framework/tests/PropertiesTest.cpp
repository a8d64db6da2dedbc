// Property values, property maps and the connection-property readers.
#include <sstream>

#include <gtest/gtest.h>

#include "agent_framework/PropertyTypeInfo.h"
#include "agent_framework/PropertyUtils.h"
#include "agent_framework/PropertyValue.h"

namespace {

TEST(PropertyValue, EveryKindReadsInEveryForm) {
  struct Case {
    PropertyValue value;
    const char* text;
    bool boolean;
    int integer;
    unsigned long ulong;
  };
  // Text reads as a number from its leading part, with leading blanks and a 0x prefix accepted:
  // "42abc" gives 42 and "0x81" gives 129. Text is true when it spells true or its integer is not
  // zero, so "0.25" reads as 0 and is false. 0xFFFFFFFFFF cut to an int leaves 32 one bits, which
  // is -1, and -5 wraps round when read as unsigned. The large row needs an unsigned long of 64
  // bits.
  const Case cases[] = {
      {PropertyValue(), "", false, 0, 0},
      {PropertyValue(true), "true", true, 1, 1},
      {PropertyValue(false), "false", false, 0, 0},
      {PropertyValue(-5), "-5", true, -5, static_cast<unsigned long>(-5L)},
      {PropertyValue(0xFFFFFFFFFFul), "1099511627775", true, -1, 0xFFFFFFFFFFul},
      {PropertyValue("true"), "true", true, 0, 0},
      {PropertyValue("TRUE"), "TRUE", true, 0, 0},
      {PropertyValue("0.25"), "0.25", false, 0, 0},
      {PropertyValue("42abc"), "42abc", true, 42, 42},
      {PropertyValue("0x81"), "0x81", true, 0x81, 0x81},
      {PropertyValue("  7"), "  7", true, 7, 7},
      {PropertyValue("junk"), "junk", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The text names the failing row in the checks that follow, since the loop has no other label.
    EXPECT_EQ(c.value.GetString(), c.text);
    EXPECT_EQ(c.value.GetBool(), c.boolean) << c.text;
    EXPECT_EQ(c.value.GetInt(), c.integer) << c.text;
    EXPECT_EQ(c.value.GetULong(), c.ulong) << c.text;
  }
}

// Streaming gives the same text as GetString, so a boolean prints as a word and not as 1.
TEST(PropertyValue, StreamOutputPrintsTheText) {
  std::ostringstream out;
  out << PropertyValue(true) << "|" << PropertyValue(12u) << "|" << PropertyValue("COM3");
  EXPECT_EQ(out.str(), "true|12|COM3");
}

TEST(PropertyValue, JsonKeepsKindsAndTurnsTheRestIntoText) {
  // The largest 64-bit value does not fit a signed type, so it has to arrive as PV_ULONG with
  // every digit kept.
  Json::Value big(static_cast<Json::UInt64>(0xFFFFFFFFFFFFFFFFull));
  struct Case {
    Json::Value json;
    PropertyValue::Kind kind;
    std::string text;
  };
  // Strings, booleans and integers keep their kind. Null and fractions have none of their own and
  // become strings: null turns into empty text and 1.5 into "1.5".
  const Case cases[] = {
      {Json::Value("x"), PropertyValue::PV_STRING, "x"},
      {Json::Value(true), PropertyValue::PV_BOOL, "true"},
      {Json::Value(-3), PropertyValue::PV_INT, "-3"},
      {big, PropertyValue::PV_ULONG, "18446744073709551615"},
      {Json::Value(), PropertyValue::PV_STRING, ""},
      {Json::Value(1.5), PropertyValue::PV_STRING, "1.5"},
  };
  for (const Case& c : cases) {
    PropertyValue v = PropertyValue::FromJson(c.json);
    EXPECT_EQ(v.GetKind(), c.kind) << c.text;
    EXPECT_EQ(v.GetString(), c.text);
    if (!c.json.isNull() && !c.json.isDouble()) {
      EXPECT_EQ(v.ToJson(), c.json) << c.text;
    }
  }
}

// Reading through the index operator has the side effect of a map: two lookups of missing keys
// leave two entries, each reading as empty text and false. Code that must not grow the map needs
// the getters tested below.
TEST(Properties, IndexingInsertsAnEmptyValue) {
  Properties props;
  EXPECT_EQ(props["keeppower"].GetString(), "");
  EXPECT_FALSE(props["noDebugging"].GetBool());
  EXPECT_EQ(props.count("keeppower"), 1u);
  EXPECT_EQ(props.size(), 2u);
  props["keeppower"] = true;
  EXPECT_EQ(props["keeppower"].GetString(), "true");
}

TEST(PropertyUtils, GettersReadTheirKeysWithoutInserting) {
  // Declared const so that the getters have to work on a map they cannot insert into.
  const Properties props = {{"TransportType", "usb"},      {"Vendor", "Quillon"},
                            {"TargetInterface", "jtag"},   {"SerialNumber", "SIM0001"},
                            {"IndeterminateState", true},  {"IPAddress", "10.0.0.2"},
                            {"IPPort", "19020"},           {"Name", "Board"},
                            {"PartName", "qx-1-b"},        {"DebugPartName", "QX1"}};
  EXPECT_EQ(PropertyUtils::GetTransportType(props), "usb");
  EXPECT_EQ(PropertyUtils::GetVendor(props), "Quillon");
  EXPECT_EQ(PropertyUtils::GetTargetInterface(props), "jtag");
  EXPECT_EQ(PropertyUtils::GetSerialNumber(props), "SIM0001");
  EXPECT_TRUE(PropertyUtils::IsIndeterminateState(props));
  EXPECT_EQ(PropertyUtils::GetIPAddress(props), "10.0.0.2");
  // The port is stored as text and comes back as a number.
  EXPECT_EQ(PropertyUtils::GetIPPort(props), 19020);
  EXPECT_EQ(PropertyUtils::GetName(props), "Board");
  EXPECT_EQ(PropertyUtils::GetPartName(props), "qx-1-b");
  EXPECT_EQ(PropertyUtils::GetDebugPartName(props), "QX1");
  EXPECT_TRUE(PropertyUtils::isTransportUSB(props));
  EXPECT_FALSE(PropertyUtils::isTransportTCP(props));

  Properties empty;
  EXPECT_EQ(PropertyUtils::GetSerialNumber(empty), "");
  EXPECT_FALSE(PropertyUtils::IsIndeterminateState(empty));
  // A missing port reads as 0, a missing text as empty and a missing flag as false, so callers
  // cannot tell "absent" from these values.
  EXPECT_EQ(PropertyUtils::GetIPPort(empty), 0);
  // Checked after the getters have run, to show that looking up missing keys left no entries
  // behind.
  EXPECT_TRUE(empty.empty());
  // Transport names are exact.
  EXPECT_FALSE(PropertyUtils::isTransportUSB({{"TransportType", "USB"}}));
  EXPECT_TRUE(PropertyUtils::isTransportTCP({{"TransportType", "tcp"}}));
}

TEST(PropertyTypeInfo, ConvertsAndRefusesByType) {
  const PropertyEnumMap stopBits = {{"1", "1"}, {"1.5", "1.5"}, {"2", "2"}};
  struct Case {
    PropertyTypeInfo type;
    Json::Value in;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {PVT_INT, Json::Value(9600), true, "9600"},
      {PVT_INT, Json::Value("9600"), false, ""},
      {PVT_INT, Json::Value(static_cast<Json::UInt64>(1ull << 40)), false, ""},
      {PVT_ULONG, Json::Value(-1), false, ""},
      {PVT_BOOL, Json::Value(false), true, "false"},
      {PVT_BOOL, Json::Value("true"), true, "true"},
      {PVT_BOOL, Json::Value(1), false, ""},
      {PVT_STRING, Json::Value(true), true, "true"},
      {PropertyTypeInfo(&stopBits), Json::Value("1.5"), true, "1.5"},
      {PropertyTypeInfo(&stopBits), Json::Value("3"), false, ""},
      // A map of attributes does not limit the texts.
      {PropertyTypeInfo::WithAttributes(&stopBits), Json::Value("3"), true, "3"},
      {PropertyTypeInfo::WithAttributes(&stopBits), Json::Value(3), false, ""},
  };
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(c.type.Convert("opt", c.in).GetString(), c.text);
    } else {
      EXPECT_ANY_THROW(c.type.Convert("opt", c.in)) << c.in.toStyledString();
    }
  }
  EXPECT_EQ(PropertyTypeInfo(&stopBits).GetEnumMap(), &stopBits);
  EXPECT_EQ(PropertyTypeInfo::WithAttributes(&stopBits).GetEnumMap(), &stopBits);
  EXPECT_EQ(PropertyTypeInfo::WithAttributes(&stopBits).GetType(), PVT_ENUM);
  EXPECT_EQ(PropertyTypeInfo(PVT_BOOL).GetType(), 3);
  EXPECT_EQ(PropertyTypeInfo(PVT_STRING).GetType(), 4);
}

}  // namespace
