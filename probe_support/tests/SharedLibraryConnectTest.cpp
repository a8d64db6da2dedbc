// The bridge's connection as an agent program reaches it: through the shared
// library's exports, on the stand-in J-Link library.
#include "JLinkSimTarget.h"
#include "segger/DebugBridgeSegger.h"
#include "segger/JLinkDll.h"

namespace {

TEST(SharedLibraryConnect, ByUsbAddressAndByNetworkAddress) {
  JLinkSimTarget sim;
  sim.AddProbe(123456);
  sim.AddNetworkProbe("192.0.2.5", 19020);

  Properties usb;
  usb["SerialNumber"] = std::string("123456 (USB #3");
  ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(usb), nullptr);
  EXPECT_EQ(sim.Last("serial"), "123456");
  EXPECT_STREQ(DebugBridgeSegger::ConnectToDevice(usb), "Device in use");
  JLINKARM_Close();

  Properties tcp;
  tcp["IPAddress"] = std::string("192.0.2.5");
  tcp["IPPort"] = 19020;
  ASSERT_EQ(DebugBridgeSegger::ConnectToDevice(tcp), nullptr);
  EXPECT_EQ(sim.Last("host"), "192.0.2.5:19020");
  EXPECT_EQ(sim.Calls("JLINKARM_Connect"), 2);

  sim.Write(0x10, {0xC3});
  unsigned char byte = 0;
  ASSERT_EQ(JLINKARM_ReadMem(0x10, 1, &byte), 0);
  EXPECT_EQ(byte, 0xC3);
  JLINKARM_Close();
  EXPECT_EQ(JLINKARM_IsOpen(), 0);
}

}  // namespace
