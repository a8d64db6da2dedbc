// A whole connect of the adapter library over the real backend, with an
// adapter plugged, unplugged or renumbered before each hidapi call of it in
// turn: the adapter asked for is the only one ever written to, a connect
// whose adapter stayed put succeeds, and a failed one says why.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Clock.h"
#include "Global.h"
#include "HidTestTree.h"
#include "MainFrame.h"
#include "QLON8051.h"
#include "ScriptedHidapi.h"

namespace {

using hidtest::HidTestTree;
namespace sh = scriptedhidapi;

constexpr int kC2 = 1;

// A device object of its own over the real backend, in place of the
// process-wide one while it lives.
class FrameOverHidapi {
public:
    explicit FrameOverHidapi(const HidTestTree& tree) : hid_(qlonhid::MakeHidapiLibrary(tree.SysRoot())) {
        CMainFrame::Options options;
        options.hid = hid_.get();
        options.clock = &clock_;
        frame_ = std::make_unique<CMainFrame>(options);
        saved_ = g_pCMainFrame;
        g_pCMainFrame = frame_.get();
    }
    ~FrameOverHidapi() {
        g_pCMainFrame = saved_;
        frame_.reset();
    }
    FrameOverHidapi(const FrameOverHidapi&) = delete;
    FrameOverHidapi& operator=(const FrameOverHidapi&) = delete;

private:
    std::unique_ptr<qlonhid::HidLibrary> hid_;
    qlon::VirtualClock clock_;
    std::unique_ptr<CMainFrame> frame_;
    CMainFrame* saved_ = nullptr;
};

class ConnectThroughHidapi : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QLON_FIRMWARE_DIR", (tree.SimDir() + "/no-firmware").c_str(), 1);
        ::unsetenv("QLON_SIM_DIR");
    }
    void TearDown() override { ::unsetenv("QLON_FIRMWARE_DIR"); }

    void PlugBoth() {
        tree.Plug("AAA", "hidraw0");
        tree.Plug("BBB", "hidraw1");
    }

    HidTestTree tree;
};

TEST_F(ConnectThroughHidapi, AConnectListsOnceForItsOpenAndNeverAfter) {
    PlugBoth();
    FrameOverHidapi frame(tree);
    int listingsAtOpen = -1;
    sh::BeforeEachCall([&](const std::string& call, int) {
        if (call == "open") listingsAtOpen = sh::CallCount("enumerate");
    });
    ASSERT_EQ(ConnectUSB("BBB", kC2, 1, false), 0);
    EXPECT_EQ(sh::CallCount("open"), 1);
    EXPECT_EQ(sh::CallCount("enumerate"), listingsAtOpen) << "nothing is listed once the adapter is open";
    EXPECT_GT(sh::Sent().size(), 0u);
    for (const auto& t : sh::Sent()) EXPECT_EQ(t.serial, "BBB");
    EXPECT_EQ(DisconnectUSB(false), 0);
}

TEST_F(ConnectThroughHidapi, PlugsAndUnplugsAtEveryStepOfAConnect) {
    int steps = 0;
    {
        PlugBoth();
        FrameOverHidapi frame(tree);
        ASSERT_EQ(ConnectUSB("BBB", kC2, 1, false), 0);
        steps = sh::TotalCalls();
        DisconnectUSB(false);
    }
    ASSERT_GT(steps, 10);

    struct Event {
        const char* what;
        std::function<void(HidTestTree&)> happen;
        bool bbbStays;     // the adapter asked for is there, unchanged, throughout
        bool bbbGoes;      // the adapter asked for is gone for good
        int statusAtOpen;  // the status when it happens right before the open
    };
    const Event events[] = {
        {"AAA unplugged", [](HidTestTree& t) { sh::Unplug(t.Node("hidraw0")); }, true, false, 0},
        {"another adapter plugged", [](HidTestTree& t) { t.Plug("CCC", "hidraw2"); }, true, false, 0},
        {"BBB unplugged", [](HidTestTree& t) { sh::Unplug(t.Node("hidraw1")); }, false, true, 38},
        {"both replugged, nodes swapped",
         [](HidTestTree& t) {
             sh::Unplug(t.Node("hidraw0"));
             sh::Unplug(t.Node("hidraw1"));
             t.Plug("BBB", "hidraw0");
             t.Plug("AAA", "hidraw1");
         },
         false, false, 39},
    };
    for (const auto& event : events) {
        for (int step = 1; step <= steps; ++step) {
            sh::Reset();
            PlugBoth();
            FrameOverHidapi frame(tree);
            std::string atCall;
            sh::BeforeEachCall([&](const std::string& call, int number) {
                if (number != step) return;
                atCall = call;
                event.happen(tree);
            });
            const QLON8051_STATUS status = ConnectUSB("BBB", kC2, 1, false);
            const std::string where = std::string(event.what) + " before call " + std::to_string(step) + " (" + atCall + ")";
            for (const auto& t : sh::Sent()) ASSERT_EQ(t.serial, "BBB") << where;
            if (event.bbbStays) {
                EXPECT_EQ(status, 0) << where;
            } else if (atCall == "open") {
                EXPECT_EQ(status, event.statusAtOpen) << where;
            }
            if (status == 0) {
                EXPECT_EQ(Connected(), 1) << where;
                DisconnectUSB(false);
            } else {
                EXPECT_EQ(Connected(), 0) << where;
            }
            if (event.bbbGoes) {
                EXPECT_NE(status, 0) << "a connect to an unplugged adapter succeeded: " << where;
            }
        }
    }
}

// A user with one kind of adapter may give the kinds not owned ids of 0; a
// connect without a serial number then picks among the adapters alone and
// never writes to another HID device of the machine.
TEST_F(ConnectThroughHidapi, KindsConfiguredWithZeroIdsReachNoOtherDevice) {
    auto keyboard = tree.Adapter("KEYBOARD", "hidraw3");
    keyboard.vid = 0x1234;
    keyboard.pid = 0x5678;
    sh::Plug(keyboard);
    const auto own = qlon::settings::UsbIds()[0];
    char ids[64];
    std::snprintf(ids, sizeof ids, "%04x:%04x,0000:0000,0000:0000", own.vid, own.pid);
    struct IdsSetting {
        explicit IdsSetting(const char* value) { ::setenv("QLON_USB_IDS", value, 1); }
        ~IdsSetting() { ::unsetenv("QLON_USB_IDS"); }
    } setting(ids);
    {
        FrameOverHidapi frame(tree);
        DWORD count = 99;
        EXPECT_EQ(USBDebugDevices(&count), 32) << "no adapter is plugged";
        EXPECT_EQ(count, 0u);
        EXPECT_NE(ConnectUSB("", kC2, 1, false), 0);
        EXPECT_EQ(Connected(), 0);
        EXPECT_TRUE(sh::Sent().empty()) << "reports went to " << sh::Sent().front().serial;

        // The adapter of the configured kind is still the one found.
        tree.Plug("BBB", "hidraw1");
        ASSERT_EQ(ConnectUSB("", kC2, 1, false), 0);
        for (const auto& t : sh::Sent()) EXPECT_EQ(t.serial, "BBB");
        DisconnectUSB(false);
    }
}

// The kind decides how an adapter is reset and which firmware image it takes:
// ids that name one adapter for several kinds are refused as a whole, so a
// debug adapter is never driven (or updated) as a stick.
TEST_F(ConnectThroughHidapi, IdsThatNameOneAdapterForSeveralKindsReachNoAdapter) {
    auto adapter = tree.Adapter("BBB", "hidraw1");
    adapter.vid = 0x1234;
    adapter.pid = 0x0001;
    sh::Plug(adapter);
    for (const char* ids : {"1234:0001,1234:0001,1234:0001", "1234:0001,1234:0002,1234:0001"}) {
        sh::Reset();
        sh::Plug(adapter);
        ::setenv("QLON_USB_IDS", ids, 1);
        FrameOverHidapi frame(tree);
        EXPECT_NE(ConnectUSB("BBB", kC2, 1, false), 0) << ids;
        EXPECT_EQ(Connected(), 0) << ids;
        EXPECT_TRUE(sh::Sent().empty()) << ids << ": " << sh::Sent().size() << " reports reached the adapter";
    }
    ::unsetenv("QLON_USB_IDS");
}

TEST_F(ConnectThroughHidapi, OpenFailuresReachTheCallerAsStatusesWithTheirTexts) {
    struct Case {
        const char* what;
        int openErrno;
        QLON8051_STATUS status;
        const char* text;
    };
    const Case cases[] = {
        {"permission", EACCES, 36, "Permission denied on the adapter's device node "},
        {"held elsewhere", EBUSY, 37, "The adapter is in use by another program."},
        {"gone", ENODEV, 38, "The adapter was unplugged while it was being opened."},
        // Any other cause is the system's own, in its words.
        {"i/o error", EIO, 35, "Unable to open adapter: Input/output error."},
        {"out of handles", EMFILE, 35, "Unable to open adapter: Too many open files."},
    };
    for (const auto& c : cases) {
        sh::Reset();
        auto device = tree.Adapter("BBB", "hidraw7");
        device.openErrno = c.openErrno;
        sh::Plug(device);
        FrameOverHidapi frame(tree);
        EXPECT_EQ(ConnectUSB("BBB", kC2, 1, false), c.status) << c.what;
        const std::string text = GetErrorMsg(c.status);
        if (c.status == 35) {
            EXPECT_EQ(text, c.text) << c.what;
        }
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.what << ": " << text;
        if (c.status == 36) {
            EXPECT_NE(text.find(tree.Node("hidraw7")), std::string::npos) << text;
            EXPECT_NE(text.find("udev"), std::string::npos) << text;
        }
        EXPECT_EQ(Connected(), 0) << c.what;
        EXPECT_TRUE(sh::Sent().empty()) << c.what;
    }
}

}  // namespace
