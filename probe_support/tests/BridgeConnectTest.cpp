// Opening the J-Link connection for a device context and connecting to the
// target: probe selection, device name, access point, interface, speed and
// the connect results.
#include "TestFamilyBridge.h"

namespace {

using ConnectToDevice = BridgeTest;

// Each case gets a fresh target that holds just the probe to be found, so picking another one
// would show both in the result and in the recorded selection.
TEST_F(ConnectToDevice, SelectsTheProbeBySerialNumberUsbAddressOrNetworkAddress) {
  struct Case {
    const char* serial;
    const char* ip;
    uint32_t probe;  // 0: a network probe at 10.0.0.7:19020
    const char* selected;
  };
  // The third serial number ends right after the prefix, with no digit. The fourth has blanks, a
  // sign and trailing letters around the number 99.
  const Case cases[] = {
      {"4711", "", 4711, "4711"},
      {"123456 (USB #2", "", 123456, "123456"},
      {"123456 (USB #", "", 123456, "123456"},
      {"  +99xyz", "", 99, "99"},
      {"4711", "10.0.0.7", 4711, "4711"},  // a serial number wins over an address
      {"", "10.0.0.7", 0, "10.0.0.7:19020"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    JLinkSimTarget fresh;
    if (c.probe) fresh.AddProbe(c.probe); else fresh.AddNetworkProbe("10.0.0.7", 19020);
    Properties p;
    // Both texts are set even when empty, so here an empty property stands for one that is not
    // given.
    p["SerialNumber"] = std::string(c.serial);
    p["IPAddress"] = std::string(c.ip);
    p["IPPort"] = 19020;
    EXPECT_EQ(DebugBridgeSegger::ConnectToDevice(p), nullptr);
    EXPECT_EQ(fresh.Last(c.probe ? "serial" : "host"), c.selected);
    EXPECT_NE(JLINKARM_IsOpen(), 0);
    // Left open, the connection would make the next case fail as a device in use.
    JLINKARM_Close();
  }
}

TEST_F(ConnectToDevice, SelectionFailuresOpenNothing) {
  struct Case {
    const char* serial;
    const char* ip;
    const char* error;
  };
  // The first three cases fail in a selection call, two by serial number and one by address. The
  // last has nothing to select by.
  const Case cases[] = {
      {"1234", "", "No adapter found"},
      {"123456 (USB #1", "", "No adapter found"},
      {"", "10.9.9.9", "Failed to connect.  JLINKARM_SelectIP returned error"},
      {"", "", "Segger connection context is neither USB nor TCP/IP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    Properties p;
    p["SerialNumber"] = std::string(c.serial);
    p["IPAddress"] = std::string(c.ip);
    EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(p), c.error);
    EXPECT_EQ(JLINKARM_IsOpen(), 0);
    EXPECT_EQ(sim.Calls("JLINKARM_OpenEx"), 0);
  }
  // The counters run on over the loop: three cases with one call each, and none from the case with
  // neither text.
  EXPECT_EQ(sim.Calls("JLINKARM_EMU_SelectByUSBSN") + sim.Calls("JLINKARM_SelectIP"), 3);
}

TEST_F(ConnectToDevice, AnOpenConnectionIsInUseAndLeftAlone) {
  Connect();
  const int before = sim.Calls();
  // This text is the bridge's own; AdapterConnect would say "Device already in use". The refusal
  // therefore comes before AdapterConnect is reached.
  EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(props), "Device in use");
  // Compared before the next line, whose own JLINKARM_IsOpen would add to the count.
  EXPECT_EQ(sim.Calls(), before + 1) << "only the open-state question";
  EXPECT_NE(JLINKARM_IsOpen(), 0);
}

TEST_F(ConnectToDevice, OpenFailureTextIsPassedOnAndTheLibraryClosed) {
  sim.SetOpenError("Probe firmware too old");
  EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(props), "Probe firmware too old");
  // A failed opening still needs its close, exactly one.
  EXPECT_EQ(sim.Calls("JLINKARM_Close"), 1);
}

TEST_F(ConnectToDevice, DeviceNameFromThePartNames) {
  struct Case {
    const char* part;
    const char* debugPart;
    const char* device;  // empty: no command
  };
  // The name is cut at its first dash and put in capitals. In the third case the debug part name
  // wins and keeps both its dash and its small letters.
  const Case cases[] = {
      {"ab12-xy-z", "", "AB12"},
      {"ab12x", "", "AB12X"},
      {"ab12-xy", "cx-1a", "cx-1a"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    props["PartName"] = std::string(c.part);
    props["DebugPartName"] = std::string(c.debugPart);
    ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
    EXPECT_EQ(fresh.Last("device"), c.device);
    // Both names empty means no command at all, rather than a command with an empty name.
    EXPECT_EQ(fresh.Calls("JLINKARM_ExecCommand"), c.device[0] ? 1 : 0);
    JLINKARM_Close();
  }
}

TEST_F(ConnectToDevice, ARejectedDeviceNameStillConnects) {
  sim.RejectCommand("device = ");
  props["PartName"] = std::string("zz9");
  EXPECT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
  // The rejection is only a warning, so the connect goes on to the target.
  EXPECT_EQ(sim.Calls("JLINKARM_Connect"), 1);
}

// A cut name would select another device: a name the 199-character command
// cannot hold is refused and nothing stays open; one that just fits is sent.
TEST_F(ConnectToDevice, ADeviceNameTooLongForTheCommandIsRefused) {
  // "device = " takes 9 of the 199 characters, which leaves 190 for the name.
  props["DebugPartName"] = std::string(199 - 9, 'q');
  ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
  EXPECT_EQ(sim.Last("command"), "device = " + std::string(199 - 9, 'q'));
  JLINKARM_Close();

  // One more character makes the command 200 long.
  props["DebugPartName"] = std::string(199 - 9 + 1, 'q');
  EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(props), "Device name too long");
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
  // Both counts still stand at 1 from the name that fitted, so the refused one reached neither the
  // command nor the target.
  EXPECT_EQ(sim.Calls("JLINKARM_ExecCommand"), 1);
  EXPECT_EQ(sim.Calls("JLINKARM_Connect"), 1);
}

TEST_F(ConnectToDevice, TargetInterfaceByExactName) {
  // Names are matched with their case: "SWD" selects no interface, which the empty record shows,
  // yet the connect succeeds.
  const std::pair<const char*, const char*> cases[] = {{"swd", "1"}, {"jtag", "0"}, {"c2", "6"}, {"SWD", ""}};
  for (const auto& [name, tif] : cases) {
    SCOPED_TRACE(name);
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    props["TargetInterface"] = std::string(name);
    ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
    EXPECT_EQ(fresh.Last("tif"), tif);
    EXPECT_EQ(fresh.Last("dialog"), "2") << "every locked-part dialog is answered 2";
    JLINKARM_Close();
  }
}

TEST_F(ConnectToDevice, NoDebuggingOpensWithoutSpeedOrTargetConnection) {
  // A speed is given on purpose, to show that it is ignored in this mode, while the dialog hook is
  // still installed.
  props["noDebugging"] = true;
  props["jlinkspeed"] = std::string("4000000");
  EXPECT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
  EXPECT_NE(JLINKARM_IsOpen(), 0);
  EXPECT_EQ(sim.Calls("JLINK_SetHookUnsecureDialog"), 1);
  EXPECT_EQ(sim.Calls("JLINKARM_SetSpeed") + sim.Calls("JLINKARM_SetMaxSpeed") + sim.Calls("JLINKARM_Connect"), 0);
}

TEST_F(ConnectToDevice, InterfaceSpeed) {
  struct Case {
    const char* speed;  // null: no property
    const char* set;
    int readBacks;
  };
  // Without the property the maximum speed is set. "4000000" Hz is sent as 4000 kHz and is the one
  // case read back, being the only fixed speed that reaches the probe. "500" falls below 1 kHz and
  // is sent as 0, like "auto". The two refused texts set nothing, and the connect still succeeds.
  const Case cases[] = {
      {nullptr, "max", 0}, {"4000000", "4000", 1}, {"500", "0", 0},
      {"auto", "0", 0},    {"adaptive", "65535", 0}, {"fast", "", 0},  // refused: the probe keeps its own
      {"-4000", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed ? c.speed : "none");
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    // A copy for each case, so that the one without a speed does not inherit an earlier one.
    Properties p = props;
    if (c.speed) p["jlinkspeed"] = std::string(c.speed);
    ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(p), nullptr);
    EXPECT_EQ(fresh.Last("speed"), c.set);
    EXPECT_EQ(fresh.Calls("JLINKARM_GetSpeed"), c.readBacks);
    JLINKARM_Close();
  }
}

TEST_F(ConnectToDevice, TargetConnectFailuresCloseTheConnection) {
  // Only missing power has a text of its own here; -1 gets the general one.
  const std::pair<int, const char*> cases[] = {{-259, "Chip is not powered"},
                                               {-1, "Failed to connect to target system"}};
  for (const auto& [result, text] : cases) {
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    fresh.Set("JLinkSim_SetConnectResult", result);
    EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(props), text);
    // The library was already open when the target failed, so the bridge has to close it again.
    EXPECT_EQ(JLINKARM_IsOpen(), 0);
  }
}

TEST_F(ConnectToDevice, AccessPointIndex) {
  props["ahbap.index"] = 3;
  EXPECT_EQ(DebugBridgeSegger::ConnectToDevice(props), nullptr);
  EXPECT_EQ(sim.Last("command"), "CORESIGHT_SetIndexAHBAPToUse=3");
  EXPECT_EQ(sim.Calls("JLINKARM_CORESIGHT_Configure"), 1);
  JLINKARM_Close();

  // Matches the index command by its beginning. The connection is already open by then and has to
  // be closed on this failure.
  sim.RejectCommand("CORESIGHT_");
  EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(props), "Failed to set Debug Access Point index");
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
  EXPECT_EQ(sim.Calls("JLINKARM_Connect"), 1) << "only the first connect reached the target";
}

TEST_F(ConnectToDevice, DestroyingTheBridgeClosesTheConnection) {
  Connect();
  // No Disconnect came before, so the close is the destructor's work.
  bridge.reset();
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
}

// An old bridge outlives its connection (the framework removes a bridge
// after its session ended, and a new session may have begun by then): what
// it does on the way out must leave the newer connection, and the newer
// bridge's planted breakpoints, alone.
TEST_F(ConnectToDevice, ABridgeClosesOnlyTheConnectionItOpened) {
  // In the first case the old bridge ended the connection itself. In the second the library was
  // closed directly, without the bridge being told.
  const std::pair<const char*, bool> cases[] = {{"ended by its Disconnect", true}, {"closed under it", false}};
  for (const auto& [how, disconnected] : cases) {
    SCOPED_TRACE(how);
    JLinkSimTarget fresh;
    fresh.AddProbe(kSerial);
    // Known bytes that differ from the break bytes, so a lifted breakpoint would show at this
    // address.
    fresh.Write(0x200, {0x12, 0x34});
    Connect();
    // Keeps the first bridge alive while the second Connect gives the fixture another one.
    std::unique_ptr<TestFamilyBridge> old = std::move(bridge);
    if (disconnected)
      ASSERT_EQ(old->Disconnect(), nullptr);
    else
      JLINKARM_Close();
    ASSERT_EQ(JLINKARM_IsOpen(), 0);

    Connect();
    TBreakpoint& bp = Breakpoint("newer", 0x200, eBP_TYPE_SOFTWARE);
    ASSERT_EQ(bridge->SetBreakpoint(&bp), nullptr);
    // Taken once the newer connection is open, so any further close would be the old bridge's
    // doing.
    const int closes = fresh.Calls("JLINKARM_Close");
    EXPECT_EQ(old->Disconnect(), nullptr);
    // Disconnect and the destructor both get their chance to do harm before the checks.
    old.reset();
    EXPECT_NE(JLINKARM_IsOpen(), 0) << "the newer bridge's connection was closed";
    EXPECT_EQ(fresh.Calls("JLINKARM_Close"), closes);
    EXPECT_EQ(fresh.Read(0x200, 2), (std::vector<unsigned char>{kJLinkSimBreakByte, kJLinkSimBreakByte}))
        << "the newer bridge's breakpoint was lifted";

    bridge.reset();
    EXPECT_EQ(JLINKARM_IsOpen(), 0) << "the newer bridge closes its own";
    // The map is static and outlives the bridge; its entry would otherwise be carried into the
    // next case.
    DebugBridge::sBreakPointMap.clear();
  }
}

}  // namespace
