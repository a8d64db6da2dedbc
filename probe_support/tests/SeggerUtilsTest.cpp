// Probe selection, opening and closing, error texts, the interface speed, the
// scoped connection and halt, and the two extensions the library registers,
// on the stand-in J-Link library.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "JLinkSimTarget.h"
#include "agent_framework/AgentException.h"
#include "agent_framework/AgentPluginIntf.h"
#include "agent_framework/Context.h"
#include "agent_framework/Logging.h"
#include "segger/AdapterTemporaryConnection.h"
#include "segger/DeviceTemporaryHalter.h"
#include "segger/JLinkDll.h"
#include "segger/SeggerConnectionAndAdapterFactory.h"
#include "segger/SeggerDebugAdapterFactory.h"
#include "segger/SeggerDebugClientDLLHelper.h"
#include "segger/SeggerUtils.h"

namespace {

// Most tests register this number as the simulated probe, while their properties name it as the
// text "4711". Change both together, or the lookup ends in "No adapter found".
constexpr uint32_t kSerial = 4711;

// Each row offers the same two USB probes and one network probe, so its outcome depends on the
// properties alone. A non-empty serial text is read for its leading digits and looked up as a USB
// probe; the network address counts when that text is empty.
TEST(SelectAdapter, BySerialNumberUsbAddressOrNetworkAddress) {
  struct Case {
    const char* serial;
    const char* ip;
    const char* error;       // null: selected
    const char* lastSerial;  // what the library was asked for ("" none)
    const char* lastHost;
  };
  const Case cases[] = {
      {"123456 (USB #2", "", nullptr, "123456", ""},
      {"123456 (USB #", "", nullptr, "123456", ""},  // the digit reads as 0, and only the trace shows it
      {"4711", "", nullptr, "4711", ""},
      {"  +4711 probe", "", nullptr, "4711", ""},
      {"probe", "", "No adapter found", "0", ""},  // no leading digits: serial number 0
      {"4711", "192.0.2.5", nullptr, "4711", ""},  // the serial number wins
      {"", "192.0.2.5", nullptr, "", "192.0.2.5:19020"},
      {"", "192.0.2.6", "Failed to connect.  JLINKARM_SelectIP returned error", "", "192.0.2.6:19020"},
      {"", "", "Segger connection context is neither USB nor TCP/IP", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + "|" + c.ip);
    // Built anew for each row so that the recorded calls start empty; the last row relies on this
    // when it expects a total of zero calls after earlier rows have made some.
    JLinkSimTarget sim;
    sim.AddProbe(kSerial);
    sim.AddProbe(123456);
    sim.AddNetworkProbe("192.0.2.5", 19020);
    // IPPort is set in every row, including those without an address, so the last row also shows
    // that a port alone does not select the network.
    Properties props{{"SerialNumber", std::string(c.serial)}, {"IPAddress", std::string(c.ip)}, {"IPPort", 19020}};
    if (c.error)
      EXPECT_STREQ(SelectAdapter(props), c.error);
    else
      EXPECT_EQ(SelectAdapter(props), nullptr);
    // Checked for failing rows too: "probe" must leave "0" here, which shows that the lookup was
    // made and refused rather than skipped.
    EXPECT_EQ(sim.Last("serial"), c.lastSerial);
    EXPECT_EQ(sim.Last("host"), c.lastHost);
    if (!*c.serial && !*c.ip) {
      EXPECT_EQ(sim.Calls(), 0) << "nothing is called";
    }
  }
}

// DebugPartName, when given, is passed on unchanged, so "rt90x-48" keeps its hyphen and lower
// case. Otherwise PartName supplies the name, cut and put in upper case: "qv7lm2-f8g-a" gives
// "QV7LM2". With both empty the connection still opens, without a device command.
TEST(AdapterConnect, DeviceNameFromThePartNames) {
  struct Case {
    const char* part;
    const char* debugPart;
    const char* device;  // "" : no command
  };
  const Case cases[] = {
      {"qv7lm2-f8g-a", "", "QV7LM2"},
      {"zk4410", "", "ZK4410"},
      {"whatever", "rt90x-48", "rt90x-48"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.part) + "|" + c.debugPart);
    JLinkSimTarget sim;
    sim.AddProbe(kSerial);
    Properties props{{"SerialNumber", std::string("4711")},
                     {"PartName", std::string(c.part)},
                     {"DebugPartName", std::string(c.debugPart)}};
    ASSERT_EQ(SeggerUtils::AdapterConnect(props), nullptr);
    EXPECT_EQ(JLINKARM_IsOpen(), 1);
    EXPECT_EQ(sim.Last("device"), c.device);
    // Tests the first character of the expected name: an empty string means zero commands, any
    // other exactly one, so a connect that sends further commands this way fails here.
    EXPECT_EQ(sim.Calls("JLINKARM_ExecCommand"), *c.device ? 1 : 0);
    EXPECT_EQ(SeggerUtils::AdapterDisconnect(), nullptr);
    EXPECT_EQ(JLINKARM_IsOpen(), 0);
  }
}

// The steps share one simulator and build on each other: the open error has to be cleared before
// the successful connect, and the "already in use" and disconnect checks need the connection which
// that connect leaves open.
TEST(AdapterConnect, FailuresLeaveNothingOpen) {
  JLinkSimTarget sim;
  sim.AddProbe(kSerial);
  // The part name makes the connect send a device command, which gives the rejection set up
  // further down something to act on.
  Properties props{{"SerialNumber", std::string("4711")}, {"DebugPartName", std::string("chip")}};

  Properties absent{{"SerialNumber", std::string("99")}};
  EXPECT_STREQ(SeggerUtils::AdapterConnect(absent), "No adapter found");
  // Selection fails first, so the open call is never reached for an unregistered serial number.
  EXPECT_EQ(sim.Calls("JLINKARM_OpenEx"), 0);

  sim.SetOpenError("Probe firmware is too old");
  EXPECT_STREQ(SeggerUtils::AdapterConnect(props), "Probe firmware is too old");
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
  sim.SetOpenError(nullptr);

  // A device the library does not know is only a warning.
  sim.RejectCommand("device = ");
  ASSERT_EQ(SeggerUtils::AdapterConnect(props), nullptr);
  EXPECT_EQ(JLINKARM_IsOpen(), 1);
  EXPECT_STREQ(SeggerUtils::AdapterConnect(props), "Device already in use");
  EXPECT_EQ(JLINKARM_IsOpen(), 1) << "the connection already open stays";

  // Taken as a baseline so that closes made by the failed attempts above do not count; the two
  // disconnects together may add just one.
  const int closes = sim.Calls("JLINKARM_Close");
  EXPECT_EQ(SeggerUtils::AdapterDisconnect(), nullptr);
  EXPECT_EQ(SeggerUtils::AdapterDisconnect(), nullptr);
  EXPECT_EQ(sim.Calls("JLINKARM_Close"), closes + 1) << "a closed connection is not closed again";
}

// The library's texts may hold '%': they are traced as they are.
TEST(AdapterConnect, TheLibrarysCallbackTextsAreTracedAsData) {
  JLinkSimTarget sim;
  sim.AddProbe(kSerial);
  sim.SetCallbackTexts("log 100%s done %n", "error %d%%", "warning %x");
  FILE* trace = std::tmpfile();
  ASSERT_TRUE(trace);
  // The library callbacks write to this global stream while it is set. It must be null again
  // before the file is closed, or later traces would go to a closed stream.
  log_file = trace;
  Properties props{{"SerialNumber", std::string("4711")}};
  // The result is kept and asserted later, because a failing ASSERT returns from the test at once
  // and would leave the global stream pointing at this file.
  ERROR_STRING error = SeggerUtils::AdapterConnect(props);
  SeggerUtils::AdapterDisconnect();
  log_file = nullptr;
  ASSERT_EQ(error, nullptr);
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(trace);
  std::string text;
  // An int, not a char, so that EOF stays distinct from a byte of value 0xFF.
  for (int c; (c = std::fgetc(trace)) != EOF;) text += static_cast<char>(c);
  std::fclose(trace);
  // Used as a format string, "error %d%%" would come out with a number and a single '%', so
  // finding the exact text proves that it was not interpreted.
  for (const char* expected : {"log 100%s done %n", "error %d%%", "warning %x"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

  // Without tracing the handlers do nothing (and must not crash on null).
  _LogHandler(nullptr);
  _ErrorOutHandler("x");
  _WarningOutHandler("y");
}

// The known codes run from -256 down to -264; -255 and -265 check both edges of that range. Zero
// gives null rather than a text.
TEST(SeggerUtils, ErrorTexts) {
  const std::pair<int, const char*> cases[] = {
      {-256, "No connection to the emulator could be established."},
      {-257, "A communication error between the emulator and the host occurred."},
      {-258, "The dll is not open (JLINKARM_Open() not called)."},
      {-259, "The target system has no power."},
      {-260, "An invalid handle was passed to the called function"},
      {-261, "J-Link was unable to detect a supported core which is connected to J-Link."},
      {-262, "Emulator does not support the selected feature."},
      {-263, "Emulator does not have enough memory to perform the requested operation."},
      {-264, "Target interface problem encountered."},
      {-255, "Unknown error code"},
      {-265, "Unknown error code"},
      {1, "Unknown error code"},
  };
  for (const auto& [code, text] : cases) EXPECT_STREQ(SeggerUtils::GetErrorMsg(code), text) << code;
  EXPECT_EQ(SeggerUtils::GetErrorMsg(0), nullptr);
  // Failure means a negative value. A result of 1 is therefore no failure, although the text
  // lookup above answers "Unknown error code" for it.
  EXPECT_TRUE(Failed(-1));
  EXPECT_FALSE(Failed(0));
  EXPECT_FALSE(Failed(1));
}

// Numbers are given in Hz and handed over in whole kHz, rounded down: "4000000" gives 4000 and
// "65534999" gives 65534, the highest plain speed. "500" rounds to 0, the value that "auto" sends,
// yet the text "0" is refused. Words must match in exact case.
TEST(SetJLinkSpeed, WordsAndFrequencies) {
  struct Case {
    const char* speed;
    int accepted;           // what the probe accepts (-1: anything)
    const char* error;      // null: success
    const char* set;        // the kHz handed to the library ("" none)
    int readBacks;
  };
  const Case cases[] = {
      {"4000000", -1, nullptr, "4000", 1},
      {"4000000", 1000, nullptr, "4000", 1},  // adjusted to 1000 kHz: only traced
      {"4000000", 0, "J-Link speed setting not accepted", "4000", 1},
      {"500", -1, nullptr, "0", 0},  // below 1 kHz: auto
      {"auto", -1, nullptr, "0", 0},
      {"adaptive", -1, nullptr, "65535", 0},
      {"0", -1, "Invalid setting for jlinkspeed", "", 0},
      {"fast", -1, "Invalid setting for jlinkspeed", "", 0},
      {"Auto", -1, "Invalid setting for jlinkspeed", "", 0},
      {"-4000000", -1, "Invalid setting for jlinkspeed", "", 0},
      // 65535 kHz would mean adaptive clocking, more would lose its top bits.
      {"65535000", -1, "Invalid setting for jlinkspeed", "", 0},
      {"65534999", -1, nullptr, "65534", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    JLinkSimTarget sim;
    sim.Set("JLinkSim_SetAcceptedSpeed", c.accepted);
    if (c.error)
      EXPECT_STREQ(SetJLinkSpeed(c.speed), c.error);
    else
      EXPECT_EQ(SetJLinkSpeed(c.speed), nullptr);
    // For refused settings the empty text proves that the library's speed was left untouched.
    EXPECT_EQ(sim.Last("speed"), c.set);
    // The speed is read back just for real frequencies; auto and adaptive name no kHz value to
    // compare with.
    EXPECT_EQ(sim.Calls("JLINKARM_GetSpeed"), c.readBacks);
  }
}

// The caller owns the returned context; the tests put it in a unique_ptr at once.
DeviceContext* NewDevice(Properties props) {
  auto* device = new DeviceContext("dev1");
  for (const auto& [key, value] : props) device->SetProperty(key, value);
  return device;
}

TEST(AdapterTemporaryConnection, OpensOnlyWhatWasClosed) {
  JLinkSimTarget sim;
  sim.AddProbe(kSerial);
  std::unique_ptr<DeviceContext> device(NewDevice({{"SerialNumber", std::string("4711")}}));
  {
    // The constructor opens the connection and remembers that it was closed before, so the end of
    // this scope closes it again.
    AdapterTemporaryConnection connection(device.get());
    EXPECT_FALSE(connection.wasOpen());
    EXPECT_EQ(JLINKARM_IsOpen(), 1);
  }
  EXPECT_EQ(JLINKARM_IsOpen(), 0);

  // Opened outside the scoped object this time, so the object's end must leave it open and the
  // test has to disconnect by itself.
  ASSERT_EQ(SeggerUtils::AdapterConnect(device->GetProperties()), nullptr);
  const int opens = sim.Calls("JLINKARM_OpenEx");
  {
    AdapterTemporaryConnection connection(nullptr);  // an open connection needs no properties
    EXPECT_TRUE(connection.wasOpen());
  }
  EXPECT_EQ(JLINKARM_IsOpen(), 1);
  EXPECT_EQ(sim.Calls("JLINKARM_OpenEx"), opens);
  SeggerUtils::AdapterDisconnect();
}

// No probe is registered, so selection fails inside the constructor and its error text becomes the
// exception's message.
TEST(AdapterTemporaryConnection, AFailedOpenIsRaisedWithItsText) {
  JLinkSimTarget sim;
  std::unique_ptr<DeviceContext> device(NewDevice({{"SerialNumber", std::string("4711")}}));
  try {
    AdapterTemporaryConnection connection(device.get());
    ADD_FAILURE() << "no exception";
  } catch (const AgentException& e) {
    EXPECT_STREQ(e.what(), "No adapter found");
  }
  EXPECT_THROW(AdapterTemporaryConnection(nullptr), AgentException);
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
  // A destructor does not run for an object whose constructor threw, so the failed attempts must
  // not lead to a close either.
  EXPECT_EQ(sim.Calls("JLINKARM_Close"), 0);
}

// A running core is halted by the constructor and restarted by the destructor; a halted one is
// left as it is. In the "state error" row the core really runs, but the result -1 makes the halter
// neither stop nor restart it.
TEST(DeviceTemporaryHalter, HaltsOnlyARunningTarget) {
  struct Case {
    const char* name;
    bool running;
    int isHalted;  // forced JLINKARM_IsHalted result (0: the core's state)
    bool wasHalted;
    int halts;
    int goes;
  };
  const Case cases[] = {
      {"running", true, 0, false, 1, 1},
      {"halted", false, 0, true, 0, 0},
      {"state error", true, -1, true, 0, 0},  // an error counts as halted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JLinkSimTarget sim;
    sim.AddProbe(kSerial);
    if (c.running) JLINKARM_Go();  // no breakpoint: runs
    sim.Set("JLinkSim_SetIsHaltedResult", c.isHalted);
    // Counted after the setup's own start of the core, so that the difference shows the halter's
    // restarts alone.
    const int goes = sim.Calls("JLINKARM_Go");
    {
      DeviceTemporaryHalter halter;
      EXPECT_EQ(halter.wasHalted(), c.wasHalted);
      EXPECT_EQ(sim.Calls("JLINKARM_Halt"), c.halts);
      // Still unchanged inside the scope: the restart belongs to the destructor and is checked
      // after the block.
      EXPECT_EQ(sim.Calls("JLINKARM_Go"), goes);
    }
    EXPECT_EQ(sim.Calls("JLINKARM_Go"), goes + c.goes);
  }
}

// The factory claims a device context whose vendor is exactly "Segger", case included, and whose
// transport is "usb" or "tcp". The helper accepts every device context in the table, whatever its
// properties, and both refuse null.
TEST(SeggerExtensions, WhatTheyApplyTo) {
  JLinkSimTarget sim;
  SeggerDebugAdapterFactory factory(nullptr);
  SeggerDebugClientDLLHelper helper(nullptr);
  struct Case {
    const char* vendor;
    const char* transport;
    bool claimed;
  };
  const Case cases[] = {{"Segger", "usb", true},   {"Segger", "tcp", true},  {"Segger", "serial", false},
                        {"segger", "usb", false},  {"Other", "usb", false},  {"", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + "|" + c.transport);
    std::unique_ptr<DeviceContext> device(
        NewDevice({{"Vendor", std::string(c.vendor)}, {"TransportType", std::string(c.transport)}}));
    EXPECT_EQ(factory.IsApplicableFor(device.get()), c.claimed);
    EXPECT_TRUE(helper.IsApplicableFor(device.get()));
  }
  // Carries the same properties as the first claimed row, so the refusal can come from nothing but
  // the context's type.
  Context plain("ctx");
  plain.SetProperty("Vendor", std::string("Segger"));
  plain.SetProperty("TransportType", std::string("usb"));
  EXPECT_FALSE(factory.IsApplicableFor(&plain)) << "only device contexts";
  EXPECT_FALSE(factory.IsApplicableFor(nullptr));
  EXPECT_FALSE(helper.IsApplicableFor(nullptr));

  EXPECT_FALSE(helper.SupportsMultipleConnections());
  // The answer follows the library's connection: false here, true once the connect below succeeds,
  // with the same helper object throughout.
  EXPECT_FALSE(helper.IsClientDLLOpen());
  sim.AddProbe(kSerial);
  Properties props{{"SerialNumber", std::string("4711")}};
  ASSERT_EQ(SeggerUtils::AdapterConnect(props), nullptr);
  EXPECT_TRUE(helper.IsClientDLLOpen());
  SeggerUtils::AdapterDisconnect();
}

TEST(SeggerExtensions, RegisteredUnderDebugAdapterInOrder) {
  AgentPluginIntf intf(nullptr);
  SeggerConnectionAndAdapterFactory::RegisterServiceExtensions(&intf);
  const std::vector<TCFServiceExtension*> registered = intf.GetServiceExtensions("DebugAdapter");
  // An ASSERT, since the lines below index both entries and must not run on a shorter list.
  ASSERT_EQ(registered.size(), 2u);
  // The order is part of the check: the helper comes first, the adapter factory second.
  EXPECT_TRUE(dynamic_cast<SeggerDebugClientDLLHelper*>(registered[0]));
  EXPECT_TRUE(dynamic_cast<SeggerDebugAdapterFactory*>(registered[1]));
  // Each extension must hold the interface it was registered with, compared by address.
  EXPECT_EQ(registered[0]->GetPluginIntf(), &intf);
  EXPECT_EQ(registered[1]->GetPluginIntf(), &intf);
}

}  // namespace
