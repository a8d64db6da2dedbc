// The probe's configuration options, its network settings in the
// configuration memory and its reset types, through the two extensions and
// the exported utility functions, on the stand-in J-Link library.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "JLinkSimTarget.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/Context.h"
#include "segger/JLinkDll.h"
#include "segger/JLinkUtils.h"
#include "segger/SeggerDebugAdapterServiceExtensionFactory.h"
#include "segger/SeggerDeviceSupportServiceExtensionFactory.h"
#include "segger/SeggerUtils.h"

namespace {

const char kProbe[] = "usb:4711";
typedef std::vector<unsigned char> Bytes;

// 192.0.2.20/24 behind 192.0.2.1, DNS 192.0.2.53: what the probe uses now.
const std::vector<uint32_t> kCurrent = {0xC0000214, 0xFFFFFF00, 0xC0000201, 0xC0000235};

class ProbeConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddProbe(4711);
    sim.SetNetworkCapability(kProbe, true);
    sim.SetNetworkInfo(kProbe, kCurrent);
    device = std::make_unique<DeviceContext>("dev1");
    device->SetProperty("SerialNumber", std::string("4711"));
  }
  // The network record filled with a pattern: each byte its own offset.
  Bytes PatternRecord() {
    Bytes record(kNetworkRecordSize);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(0x80 + i);
    sim.SetConfig(kProbe, kNetworkRecordOffset, record);
    return record;
  }
  Bytes Record() { return sim.Config(kProbe, kNetworkRecordOffset, kNetworkRecordSize); }
  // The text of the AgentException SetConfig raises; "" when none.
  std::string SetConfigError(const Properties& props) {
    try {
      options.SetConfig(device.get(), props);
    } catch (const AgentException& e) {
      return e.what();
    }
    return "";
  }
  Properties GetConfig() {
    Properties config;
    options.GetConfig(device.get(), config);
    return config;
  }

  JLinkSimTarget sim;
  std::unique_ptr<DeviceContext> device;
  SeggerDebugAdapterServiceExtensionFactory options{nullptr};
};

TEST_F(ProbeConfig, UsbAddressRecordReadsAsAnAddressOrSerialMode) {
  struct Case {
    Bytes record;
    int address;
    const char* mode;  // "" : no entry
  };
  const Case cases[] = {
      {{0xFF, 0xFF}, 0, "usb0"}, {{0x03, 0x00}, 3, "usb3"}, {{0x00, 0x01}, 4, "serial"},
      {{0x00, 0x02}, 4, "serial"}, {{0xFF, 0x01}, 4, "serial"}, {{0x02, 0x01}, -1, ""}, {{0x05, 0x00}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.record));
    sim.SetConfig(kProbe, 0, c.record);
    const Properties config = GetConfig();
    const auto mode = config.find("addressingMode");
    EXPECT_EQ(mode == config.end() ? std::string() : mode->second.GetString(), c.mode);
    ASSERT_EQ(SeggerUtils::AdapterConnect(device->GetProperties()), nullptr);
    EXPECT_EQ(JLINKUTILS_getUSBAddress(), c.address);
    SeggerUtils::AdapterDisconnect();
  }
  EXPECT_EQ(JLINKUTILS_getUSBAddress(), -1) << "no connection: the memory cannot be read";
}

TEST_F(ProbeConfig, AddressingModeWrites) {
  struct Case {
    const char* mode;
    Bytes written;  // empty: refused, nothing written
  };
  const Case cases[] = {
      {"serial", {0x00, 0x01}}, {"usb0", {0x00, 0x00}}, {"usb3", {0x03, 0x00}}, {"usb2 and more", {0x02, 0x00}},
      {"usb", {}},              {"usb4", {}},            {"USB0", {}},           {"Serial", {}},
      {"", {}},                 {"usb/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    sim.SetConfig(kProbe, 0, {0xAA, 0xBB});
    const std::string error = SetConfigError({{"addressingMode", std::string(c.mode)}});
    if (c.written.empty()) {
      EXPECT_EQ(error, "Invalid setting for addressingMode");
      EXPECT_EQ(sim.Config(kProbe, 0, 2), Bytes({0xAA, 0xBB}));
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(sim.Config(kProbe, 0, 2), c.written);
    }
    EXPECT_EQ(JLINKARM_IsOpen(), 0) << "the temporary connection is closed again";
  }
  sim.Set("JLinkSim_SetConfigWriteResult", -1);
  EXPECT_EQ(SetConfigError({{"addressingMode", std::string("usb1")}}), "Failed to set USB address");
}

TEST_F(ProbeConfig, NetworkSettingsLandInTheRecord) {
  // Each address field holds the octets last first.
  const Bytes current = {0x14, 0x02, 0x00, 0xC0};  // 192.0.2.20
  const Bytes currentMask = {0x00, 0xFF, 0xFF, 0xFF};
  const Bytes ones = {0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    Properties props;
    Bytes ip, mask, gateway, dns;  // empty: as it was
  };
  const Case cases[] = {
      {"ip address", {{"ipaddress", std::string("192.168.1.10")}}, {0x0A, 0x01, 0xA8, 0xC0}, currentMask, {}, {}},
      {"all four",
       {{"ipaddress", std::string("10.0.0.2")},
        {"subnetmask", std::string("255.0.0.0")},
        {"gateway", std::string("10.0.0.1")},
        {"dnsserver", std::string("10.0.0.53")}},
       {0x02, 0x00, 0x00, 0x0A},
       {0x00, 0x00, 0x00, 0xFF},
       {0x01, 0x00, 0x00, 0x0A},
       {0x35, 0x00, 0x00, 0x0A}},
      {"dhcp on ignores the addresses",
       {{"dhcp", true}, {"ipaddress", std::string("10.0.0.2")}, {"gateway", std::string("10.0.0.1")}},
       ones, ones, {}, {}},
      {"dhcp off stores what is in use", {{"dhcp", false}}, current, currentMask, {}, {}},
      {"gateway only", {{"gateway", std::string("192.0.2.254")}}, current, currentMask, {0xFE, 0x02, 0x00, 0xC0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = PatternRecord();
    ASSERT_EQ(SetConfigError(c.props), "");
    Bytes expected = before;
    auto put = [&expected](size_t offset, const Bytes& value) {
      if (!value.empty()) std::copy(value.begin(), value.end(), expected.begin() + static_cast<long>(offset));
    };
    put(0x00, c.ip);
    put(0x04, c.mask);
    put(0x20, c.gateway);
    put(0x28, c.dns);
    EXPECT_EQ(Record(), expected) << "fields not given, and the bytes between them, stay as they were";
  }
}

TEST_F(ProbeConfig, NetworkSettingsThatCannotBeStoredWriteNothing) {
  struct Case {
    const char* name;
    Properties props;
    const char* error;
  };
  const Case cases[] = {
      {"three octets", {{"ipaddress", std::string("192.168.1")}}, "Invalid setting for ipaddress"},
      {"a word", {{"ipaddress", std::string("probe")}}, "Invalid setting for ipaddress"},
      {"an octet too large", {{"subnetmask", std::string("255.255.256.0")}}, "Invalid setting for subnetmask"},
      {"empty", {{"gateway", std::string("")}}, "Invalid setting for gateway"},
      {"hex form", {{"dnsserver", std::string("0x0a.0.0.1")}}, "Invalid setting for dnsserver"},
      {"a bad one among good ones",
       {{"ipaddress", std::string("10.0.0.2")}, {"gateway", std::string("10.0.0")}},
       "Invalid setting for gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes before = PatternRecord();
    EXPECT_EQ(SetConfigError(c.props), c.error);
    EXPECT_EQ(Record(), before);
  }

  const Bytes before = PatternRecord();
  const Properties ip{{"ipaddress", std::string("10.0.0.2")}};
  sim.Set("JLinkSim_SetConfigReadResult", -1);
  EXPECT_EQ(SetConfigError(ip), "Unable to read existing TCP/IP settings");
  EXPECT_EQ(sim.Calls("JLINKARM_WriteEmuConfigMem"), 0) << "what a failed read left is never written back";
  sim.Set("JLinkSim_SetConfigReadResult", 0);
  sim.Set("JLinkSim_SetConfigWriteResult", -1);
  EXPECT_EQ(SetConfigError(ip), "Unable to write TCP/IP settings");
  sim.Set("JLinkSim_SetConfigWriteResult", 0);

  sim.SetNetworkCapability(kProbe, false);
  EXPECT_EQ(SetConfigError({{"dhcp", true}}), "TCP/IP settings are not supported by this adapter");
  EXPECT_EQ(Record(), before);
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
}

TEST_F(ProbeConfig, LaterStepsFailAfterEarlierOnesStay) {
  sim.SetConfig(kProbe, 0, {0xFF, 0xFF});
  EXPECT_EQ(SetConfigError({{"addressingMode", std::string("usb1")}, {"jlinkspeed", std::string("fast")}}),
            "Invalid setting for jlinkspeed");
  EXPECT_EQ(sim.Config(kProbe, 0, 2), Bytes({0x01, 0x00}));
  EXPECT_EQ(SetConfigError({{"jlinkspeed", std::string("4000000")}}), "");
  EXPECT_EQ(sim.Last("speed"), "4000");
}

TEST_F(ProbeConfig, GetConfigGivesTheValuesInUse) {
  sim.SetConfig(kProbe, 0, {0x00, 0x01});
  sim.SetConfig(kProbe, kNetworkRecordOffset, {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(SetConfigError({{"jlinkspeed", std::string("4000000")}}), "");
  Properties config = GetConfig();
  EXPECT_EQ(config["addressingMode"].GetString(), "serial");
  EXPECT_EQ(config["jlinkspeed"].GetString(), "4000000");
  EXPECT_TRUE(config["dhcp"].GetBool());
  EXPECT_EQ(config["ipaddress"].GetString(), "192.0.2.20");
  EXPECT_EQ(config["subnetmask"].GetString(), "255.255.255.0");
  EXPECT_EQ(config["gateway"].GetString(), "192.0.2.1");
  EXPECT_EQ(config["dnsserver"].GetString(), "192.0.2.53");
  EXPECT_EQ(JLINKARM_IsOpen(), 0);

  // Entries that exist are replaced, others are left.
  config = {{"other", 7}, {"dhcp", std::string("stale")}};
  sim.SetConfig(kProbe, kNetworkRecordOffset, {0x0A, 0x01, 0xA8, 0xC0});
  sim.SetNetworkCapability(kProbe, false);
  options.GetConfig(device.get(), config);
  EXPECT_EQ(config.size(), 4u) << "without network settings: addressing mode and speed only";
  EXPECT_EQ(config["other"].GetInt(), 7);
  EXPECT_EQ(config["dhcp"].GetString(), "stale");

  ASSERT_EQ(SeggerUtils::AdapterConnect(device->GetProperties()), nullptr);
  EXPECT_EQ(JLINKUTILS_getStoredIpAddress(), 0x0A01A8C0u);
  EXPECT_STREQ(ipToString(JLINKUTILS_getStoredIpAddress()), "192.168.1.10");
  EXPECT_FALSE(JLINKUTILS_dhcpIsEnabled());
  sim.Set("JLinkSim_SetConfigReadResult", -1);
  EXPECT_EQ(JLINKUTILS_getStoredIpAddress(), 0u);
  EXPECT_FALSE(JLINKUTILS_dhcpIsEnabled());
  SeggerUtils::AdapterDisconnect();
}

TEST_F(ProbeConfig, OptionsOffered) {
  struct Case {
    const char* name;
    bool network;
    uint16_t adaptive;
    const char* targetInterface;  // null: none
    std::vector<std::string> options;
    bool adaptiveOffered;
  };
  const std::vector<std::string> all = {"addressingMode", "dhcp",       "dnsserver", "gateway",
                                        "ipaddress",      "jlinkspeed", "subnetmask"};
  const std::vector<std::string> local = {"addressingMode", "jlinkspeed"};
  const Case cases[] = {
      {"network, jtag, adaptive", true, 1, "jtag", all, true},
      {"no network", false, 1, "jtag", local, true},
      {"swd", true, 1, "swd", all, false},
      {"probe without adaptive clocking", true, 0, "jtag", all, false},
      {"no interface named", true, 1, nullptr, all, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.SetNetworkCapability(kProbe, c.network);
    sim.SetSpeedInfo(60000000, 6, c.adaptive);
    device->UnsetProperty("TargetInterface");
    if (c.targetInterface) device->SetProperty("TargetInterface", std::string(c.targetInterface));
    PropertyTypeInfoMap* offered = options.GetSupportedConfigOptions(device.get());
    ASSERT_TRUE(offered);
    std::vector<std::string> names;
    for (const auto& [name, info] : *offered) names.push_back(name);
    EXPECT_EQ(names, c.options);
    EXPECT_EQ(offered->at("addressingMode").GetType(), PVT_ENUM);
    EXPECT_EQ(offered->at("addressingMode").GetEnumMap()->at("usb2"), "USB #2");
    EXPECT_EQ(offered->at("addressingMode").GetEnumMap()->size(), 5u);
    if (c.network) {
      EXPECT_EQ(offered->at("dhcp").GetType(), PVT_BOOL);
      EXPECT_EQ(offered->at("ipaddress").GetType(), PVT_STRING);
    }
    const PropertyEnumMap* speed = offered->at("jlinkspeed").GetEnumMap();
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->at("baseFreq"), "60000000");
    EXPECT_EQ(speed->at("minDiv"), "6");
    EXPECT_EQ(speed->count("adaptive"), c.adaptiveOffered ? 1u : 0u);
    EXPECT_EQ(JLINKARM_IsOpen(), 0);
  }
}

TEST_F(ProbeConfig, AProbeThatCannotBeOpenedIsRaisedBeforeAnythingIsRead) {
  device->SetProperty("SerialNumber", std::string("99"));
  try {
    options.GetSupportedConfigOptions(device.get());
    ADD_FAILURE() << "no exception";
  } catch (const AgentException& e) {
    EXPECT_STREQ(e.what(), "No adapter found");
  }
  EXPECT_THROW(GetConfig(), AgentException);
  EXPECT_EQ(SetConfigError({{"dhcp", true}}), "No adapter found");
  EXPECT_EQ(sim.Calls("JLINKARM_ReadEmuConfigMem"), 0);
  EXPECT_EQ(sim.Calls("JLINKARM_GetSpeedInfo"), 0);
}

TEST_F(ProbeConfig, AConnectionAlreadyOpenIsUsedAndLeftOpen) {
  ASSERT_EQ(SeggerUtils::AdapterConnect(device->GetProperties()), nullptr);
  const int opens = sim.Calls("JLINKARM_OpenEx");
  EXPECT_EQ(SetConfigError({{"addressingMode", std::string("usb2")}}), "");
  GetConfig();
  EXPECT_EQ(JLINKARM_IsOpen(), 1);
  EXPECT_EQ(sim.Calls("JLINKARM_OpenEx"), opens);
  SeggerUtils::AdapterDisconnect();
}

// The stand-in's configuration memory answers only over an open connection,
// as the probe's does, and keeps what was written once it is closed again:
// a configuration step that forgot to open the probe cannot pass unseen.
TEST_F(ProbeConfig, TheConfigurationMemoryAnswersOnlyWhileTheConnectionIsOpen) {
  const Bytes stored = PatternRecord();
  Bytes got(4, 0x11);
  const Bytes address = {0x0A, 0x01, 0xA8, 0xC0};
  ASSERT_EQ(JLINKARM_IsOpen(), 0);
  EXPECT_LT(JLINKARM_ReadEmuConfigMem(got.data(), kNetworkRecordOffset, 4), 0);
  EXPECT_EQ(got, Bytes(4, 0x11)) << "a refused read fills nothing";
  EXPECT_LT(JLINKARM_WriteEmuConfigMem(address.data(), kNetworkRecordOffset, 4), 0);
  EXPECT_EQ(Record(), stored) << "a refused write changes nothing";

  ASSERT_EQ(SeggerUtils::AdapterConnect(device->GetProperties()), nullptr);
  ASSERT_EQ(JLINKARM_ReadEmuConfigMem(got.data(), kNetworkRecordOffset, 4), 0);
  EXPECT_EQ(got, Bytes(stored.begin(), stored.begin() + 4));
  ASSERT_EQ(JLINKARM_WriteEmuConfigMem(address.data(), kNetworkRecordOffset, 4), 0);
  // Beyond the memory's end nothing is read or written.
  EXPECT_LT(JLINKARM_ReadEmuConfigMem(got.data(), 0xFFFFFFFEu, 4), 0);
  EXPECT_LT(JLINKARM_WriteEmuConfigMem(address.data(), 0xFFFFFFFEu, 4), 0);
  SeggerUtils::AdapterDisconnect();

  Bytes expected = stored;
  std::copy(address.begin(), address.end(), expected.begin());
  EXPECT_EQ(Record(), expected) << "the write outlives the connection";
}

// The list is the process's: this is the one test that fills it.
TEST_F(ProbeConfig, ResetTypesAreAskedOnceAndKept) {
  SeggerDeviceSupportServiceExtensionFactory support(nullptr);
  EXPECT_TRUE(support.GetSupportedResetTypes(nullptr)->empty()) << "no device context: nothing asked";
  EXPECT_EQ(sim.Calls(), 0);
  EXPECT_TRUE(support.IsApplicableFor(device.get()));
  EXPECT_FALSE(support.IsApplicableFor(nullptr));
  EXPECT_TRUE(options.IsApplicableFor(device.get()));

  sim.SetResetTypes({"Normal", "Core only", "Reset pin"});
  PropertyEnumMap* types = support.GetSupportedResetTypes(device.get());
  ASSERT_TRUE(types);
  EXPECT_EQ(*types, (PropertyEnumMap{{"00", "Normal"}, {"01", "Core only"}, {"02", "Reset pin"}}));
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
  const int asked = sim.Calls("JLINKARM_GetResetTypeDesc");
  sim.SetResetTypes({"Other"});
  EXPECT_EQ(support.GetSupportedResetTypes(device.get()), types);
  EXPECT_EQ(types->size(), 3u);
  EXPECT_EQ(sim.Calls("JLINKARM_GetResetTypeDesc"), asked) << "the second call asks nothing";
}

}  // namespace
