// The real backend over the scripted hidapi: what a listing names, what an
// open checks and locks, why it fails, and the report length it reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "HidTestTree.h"
#include "ScriptedHidapi.h"
#include "qlonhid/HidDevice.h"

namespace {

using hidtest::HidTestTree;
using qlonhid::OpenFailure;
namespace sh = scriptedhidapi;

class HidapiBackend : public ::testing::Test {
protected:
    std::string Serial(qlonhid::HidLibrary& hid, qlonhid::DWORD index) {
        char text[qlonhid::kMaxHidString] = {};
        EXPECT_EQ(hid.HidDevice_GetHidString(index, vid, pid, qlonhid::HID_SERIAL_STRING, text, sizeof text), 0);
        return text;
    }
    // Sends one output report; the scripted hidapi records who got it.
    qlonhid::BYTE SendOne(qlonhid::HidLibrary& hid, qlonhid::HID_DEVICE device) {
        std::vector<qlonhid::BYTE> report(hid.HidDevice_GetOutputReportBufferLength(device), 0);
        report[0] = 1;
        return hid.HidDevice_SetOutputReport_Interrupt(device, report.data(), static_cast<qlonhid::DWORD>(report.size()));
    }
    std::vector<std::string> Receivers() {
        std::vector<std::string> out;
        for (const auto& t : sh::Sent()) out.push_back(t.serial);
        return out;
    }

    HidTestTree tree;
    const qlonhid::WORD vid = qlon::settings::UsbIds()[0].vid;
    const qlonhid::WORD pid = qlon::settings::UsbIds()[0].pid;
};

TEST_F(HidapiBackend, AListingIsOneEnumerationAndItsIndexesKeepNamingTheListedDevices) {
    tree.Plug("AAA", "hidraw0");
    tree.Plug("BBB", "hidraw1");
    auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 2u);

    // AAA goes and CCC takes its node: the listing still says what it listed.
    sh::Unplug(tree.Node("hidraw0"));
    tree.Plug("CCC", "hidraw0");
    EXPECT_EQ(Serial(*hid, 0), "AAA");
    EXPECT_EQ(Serial(*hid, 1), "BBB");

    qlonhid::HID_DEVICE device = nullptr;
    ASSERT_EQ(hid->HidDevice_Open(&device, 1, vid, pid, 512), 0);
    EXPECT_EQ(SendOne(*hid, device), 0);
    EXPECT_EQ(sh::CallCount("enumerate"), 1) << "strings and opens must not list again";
    EXPECT_EQ(Receivers(), std::vector<std::string>{"BBB"});
    hid->HidDevice_Close(device);

    // The next listing sees the change.
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 2u);
    EXPECT_EQ(Serial(*hid, 0), "BBB");
    EXPECT_EQ(Serial(*hid, 1), "CCC");
}

// hidapi takes an id of 0 as "any": a kind configured with a zero id must not
// list the machine's other HID devices (keyboards, other products of the
// vendor) as adapters.
TEST_F(HidapiBackend, AKindListsOnlyTheDevicesOfItsOwnIds) {
    tree.Plug("AAA", "hidraw0");
    auto sameVendor = tree.Adapter("OTHERPRODUCT", "hidraw1");
    sameVendor.pid = static_cast<qlonhid::WORD>(pid + 1);
    sh::Plug(sameVendor);
    auto keyboard = tree.Adapter("KEYBOARD", "hidraw2");
    keyboard.vid = 0x1234;
    keyboard.pid = 0x5678;
    sh::Plug(keyboard);
    auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());

    struct Case {
        qlonhid::WORD vid, pid;
        std::vector<std::string> serials;
    };
    const Case cases[] = {
        {vid, pid, {"AAA"}},
        {vid, 0, {}},
        {0, 0, {}},
        {0x1234, 0x5678, {"KEYBOARD"}},
    };
    for (const auto& c : cases) {
        const qlonhid::DWORD n = hid->HidDevice_GetNumHidDevices(c.vid, c.pid);
        std::vector<std::string> serials;
        for (qlonhid::DWORD i = 0; i < n; ++i) {
            char text[qlonhid::kMaxHidString] = {};
            hid->HidDevice_GetHidString(i, c.vid, c.pid, qlonhid::HID_SERIAL_STRING, text, sizeof text);
            serials.push_back(text);
        }
        EXPECT_EQ(serials, c.serials) << std::hex << c.vid << ":" << c.pid;
        qlonhid::HID_DEVICE device = nullptr;
        EXPECT_EQ(hid->HidDevice_Open(&device, n, c.vid, c.pid, 512), qlonhid::HID_DEVICE_NOT_FOUND);
    }
    EXPECT_EQ(sh::CallCount("open"), 0);
}

TEST_F(HidapiBackend, ADeviceThatChangedUnderTheListingIsClosedUntouched) {
    tree.Plug("AAA", "hidraw0");
    tree.Plug("BBB", "hidraw1");
    auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 2u);
    // Both replugged in the other order: AAA's listed node now holds BBB.
    sh::Unplug(tree.Node("hidraw0"));
    sh::Unplug(tree.Node("hidraw1"));
    tree.Plug("BBB", "hidraw0");
    tree.Plug("AAA", "hidraw1");

    qlonhid::HID_DEVICE device = nullptr;
    EXPECT_EQ(hid->HidDevice_Open(&device, 0, vid, pid, 512), qlonhid::HID_DEVICE_NOT_FOUND);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(hid->LastOpenFailure(), OpenFailure::Changed);
    EXPECT_EQ(hid->LastOpenNode(), tree.Node("hidraw0"));
    EXPECT_TRUE(sh::Sent().empty());
    EXPECT_EQ(sh::CallCount("close"), 1) << "the wrong device is closed again";

    // Its node lock went with it: a fresh listing opens BBB there.
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 2u);
    ASSERT_EQ(hid->HidDevice_Open(&device, 0, vid, pid, 512), 0);
    EXPECT_EQ(hid->LastOpenFailure(), OpenFailure::None);
    hid->HidDevice_Close(device);
}

TEST_F(HidapiBackend, OpenFailuresCarryTheirCause) {
    struct Case {
        const char* what;
        int openErrno;
        qlonhid::BYTE status;
        OpenFailure cause;
    };
    const Case cases[] = {
        {"no access to the node", EACCES, qlonhid::HID_DEVICE_SYSTEM_CODE, OpenFailure::Permission},
        {"not permitted", EPERM, qlonhid::HID_DEVICE_SYSTEM_CODE, OpenFailure::Permission},
        {"held by the kernel or another program", EBUSY, qlonhid::HID_DEVICE_ALREADY_OPENED, OpenFailure::InUse},
        {"device gone", ENODEV, qlonhid::HID_DEVICE_NOT_FOUND, OpenFailure::Gone},
        {"another system error", EIO, qlonhid::HID_DEVICE_SYSTEM_CODE, OpenFailure::None},
    };
    for (const auto& c : cases) {
        sh::Reset();
        auto device = tree.Adapter("AAA", "hidraw4");
        device.openErrno = c.openErrno;
        sh::Plug(device);
        auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
        ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 1u) << c.what;
        qlonhid::HID_DEVICE handle = nullptr;
        EXPECT_EQ(hid->HidDevice_Open(&handle, 0, vid, pid, 512), c.status) << c.what;
        EXPECT_EQ(handle, nullptr) << c.what;
        EXPECT_EQ(hid->LastOpenFailure(), c.cause) << c.what;
        if (c.cause != OpenFailure::None) {
            EXPECT_EQ(hid->LastOpenNode(), tree.Node("hidraw4")) << c.what;
        }
        if (c.status == qlonhid::HID_DEVICE_SYSTEM_CODE) {
            EXPECT_EQ(hid->LastSystemError(), c.openErrno) << c.what;
        }
    }
}

TEST_F(HidapiBackend, ANodeThatVanishedBeforeTheOpenIsGone) {
    tree.Plug("AAA", "hidraw2");
    auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 1u);
    sh::Unplug(tree.Node("hidraw2"));
    std::filesystem::remove(tree.Node("hidraw2"));
    qlonhid::HID_DEVICE device = nullptr;
    EXPECT_EQ(hid->HidDevice_Open(&device, 0, vid, pid, 512), qlonhid::HID_DEVICE_NOT_FOUND);
    EXPECT_EQ(hid->LastOpenFailure(), OpenFailure::Gone);
    EXPECT_EQ(sh::CallCount("open"), 0);
}

TEST_F(HidapiBackend, TheNodeLockKeepsASecondOpenerOutUntilTheFirstCloses) {
    tree.Plug("BBB", "hidraw1");
    auto first = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    auto second = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    ASSERT_EQ(first->HidDevice_GetNumHidDevices(vid, pid), 1u);
    ASSERT_EQ(second->HidDevice_GetNumHidDevices(vid, pid), 1u);

    qlonhid::HID_DEVICE held = nullptr, other = nullptr;
    ASSERT_EQ(first->HidDevice_Open(&held, 0, vid, pid, 512), 0);
    EXPECT_EQ(second->HidDevice_Open(&other, 0, vid, pid, 512), qlonhid::HID_DEVICE_ALREADY_OPENED);
    EXPECT_EQ(second->LastOpenFailure(), OpenFailure::InUse);
    EXPECT_EQ(sh::CallCount("open"), 1) << "the lock refuses before the device is opened at all";

    first->HidDevice_Close(held);
    ASSERT_EQ(second->HidDevice_Open(&other, 0, vid, pid, 512), 0);
    EXPECT_EQ(SendOne(*second, other), 0);
    second->HidDevice_Close(other);
}

TEST_F(HidapiBackend, TheReportLengthComesFromTheNodesReportDescriptor) {
    struct Case {
        const char* what;
        bool write;
        std::vector<uint8_t> descriptor;
        qlonhid::WORD length;
    };
    const Case cases[] = {
        {"no descriptor in sysfs", false, {}, 64},
        {"31 output bytes", true, {0xA1, 0x01, 0x75, 0x08, 0x95, 0x1F, 0x91, 0x02, 0xC0}, 32},
        {"numbered reports of 7 and 15 bytes", true, {0x85, 0x01, 0x75, 0x08, 0x95, 0x07, 0x91, 0x02, 0x85, 0x02, 0x95, 0x0F, 0x91, 0x02}, 16},
        {"a descriptor cut short", true, {0x75, 0x08, 0x96}, 64},
        {"no output report", true, {0x75, 0x08, 0x95, 0x3F, 0x81, 0x02}, 64},
    };
    int n = 0;
    for (const auto& c : cases) {
        sh::Reset();
        const std::string node = "hidraw" + std::to_string(10 + n++);
        tree.Plug("AAA", node);
        if (c.write) tree.WriteDescriptor(node, c.descriptor);
        auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
        ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 1u);
        qlonhid::HID_DEVICE device = nullptr;
        ASSERT_EQ(hid->HidDevice_Open(&device, 0, vid, pid, 512), 0) << c.what;
        EXPECT_EQ(hid->HidDevice_GetOutputReportBufferLength(device), c.length) << c.what;
        hid->HidDevice_Close(device);
    }
}

TEST_F(HidapiBackend, AnOpenDeviceThatIsUnpluggedFailsEveryTransfer) {
    tree.Plug("AAA", "hidraw3");
    auto hid = qlonhid::MakeHidapiLibrary(tree.SysRoot());
    ASSERT_EQ(hid->HidDevice_GetNumHidDevices(vid, pid), 1u);
    qlonhid::HID_DEVICE device = nullptr;
    ASSERT_EQ(hid->HidDevice_Open(&device, 0, vid, pid, 512), 0);
    sh::Unplug(tree.Node("hidraw3"));
    tree.Plug("BBB", "hidraw3");  // another adapter at the same node
    EXPECT_EQ(SendOne(*hid, device), qlonhid::HID_DEVICE_TRANSFER_FAILED);
    qlonhid::BYTE report[64] = {0x40, 0x02};
    EXPECT_EQ(hid->HidDevice_SetFeatureReport_Control(device, report, 4), qlonhid::HID_DEVICE_TRANSFER_FAILED);
    qlonhid::DWORD got = 0;
    EXPECT_EQ(hid->HidDevice_GetInputReport_Interrupt(device, report, 64, 1, &got), qlonhid::HID_DEVICE_TRANSFER_FAILED);
    EXPECT_TRUE(sh::Sent().empty());
    hid->HidDevice_Close(device);
}

}  // namespace
