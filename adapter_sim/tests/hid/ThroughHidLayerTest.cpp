// The simulated adapter as programs reach it: QLON_SIM_DIR, a directory made
// by qlon-sim add, and the process-wide HID library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../SimBench.h"
#include "qlon/Settings.h"
#include "qlonhid/HidDevice.h"

namespace qlonsim::testing {
namespace {

using namespace qlonhid;

TEST(ThroughHidLayer, ListsOpensAndExchangesFramesWithAnAdapterMadeByTheTool)
{
    TempDir dir;
    std::string cmd = std::string("'") + QLON_SIM_TOOL + "' add '" + dir.path() +
                      "' --serial SIM0001 --hwid 12 --deriv 0x67 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Set before the first call to DefaultHidLibrary in this test, so the process-wide library can
    // find the directory whenever it looks for it.
    ASSERT_EQ(::setenv("QLON_SIM_DIR", dir.path().c_str(), 1), 0);

    HidLibrary& hid = DefaultHidLibrary();
    const auto id = qlon::settings::UsbIds()[0];
    DWORD count = hid.HidDevice_GetNumHidDevices(id.vid, id.pid);
    // At least one, not exactly one: a real adapter with the same USB ids may be plugged in and
    // counted too.
    ASSERT_GE(count, 1u);
    DWORD index = count - 1;  // simulated adapters come after the real ones
    char serial[kMaxHidString] = {};
    ASSERT_EQ(hid.HidDevice_GetHidString(index, id.vid, id.pid, HID_SERIAL_STRING, serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "SIM0001");

    HID_DEVICE device = nullptr;
    ASSERT_EQ(hid.HidDevice_Open(&device, index, id.vid, id.pid, 512), 0);
    HID_DEVICE second = nullptr;
    // The first handle is still open, so a second open of the same index must fail with its own
    // code.
    EXPECT_EQ(hid.HidDevice_Open(&second, index, id.vid, id.pid, 512), HID_DEVICE_ALREADY_OPENED);
    WORD L = hid.HidDevice_GetOutputReportBufferLength(device);
    ASSERT_EQ(L, 64);
    Bytes report(L, 0);
    // Byte 0 is the payload length and the payload starts at byte 1: here one byte, the command
    // 0x22.
    report[0] = 1;
    report[1] = 0x22;
    ASSERT_EQ(hid.HidDevice_SetOutputReport_Interrupt(device, report.data(), L), 0);
    DWORD received = 0;
    ASSERT_EQ(hid.HidDevice_GetInputReport_Interrupt(device, report.data(), L, 1, &received), 0);
    // This counts reports, not bytes: one report came, although its payload is two bytes long.
    EXPECT_EQ(received, 1u);
    // Two answer bytes, of which the first is the hardware id 12 given to the tool.
    EXPECT_EQ(report[0], 2);
    EXPECT_EQ(report[1], 12);
    // The whole answer fitted into one report, so a further read finds nothing and times out.
    EXPECT_EQ(hid.HidDevice_GetInputReport_Interrupt(device, report.data(), L, 1, &received), HID_DEVICE_TRANSFER_TIMEOUT);
    EXPECT_EQ(hid.HidDevice_Close(device), 0);
}

}  // namespace
}  // namespace qlonsim::testing
