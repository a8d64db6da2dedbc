#include "qlon/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace qlon::settings;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Walking the table means that a newly added setting is cleared here too.
        for (const auto& row : Table()) unsetenv(row.variable);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(SettingsTest, DefaultsAreTheNeutralValues) {
    auto ids = UsbIds();
    EXPECT_EQ(ids[0].vid, 0xf055);
    EXPECT_EQ(ids[0].pid, 0x8051);
    EXPECT_EQ(ids[2].pid, 0x8053);
    EXPECT_EQ(JtagManufacturer(), 0x0ab5);
    EXPECT_EQ(PageScrambler(), 0x5a);
    EXPECT_EQ(FlashKeys()[0], 0xa5);
    EXPECT_EQ(FlashKeys()[1], 0xf1);
    EXPECT_EQ(EraseConfirm(), 0xa5);
    auto serial = SerialUsbIds();
    ASSERT_EQ(serial.size(), 5u);
    EXPECT_EQ(serial[0].vid, 0xf055);
    EXPECT_EQ(serial[4].pid, 0x5a14);
}

TEST_F(SettingsTest, EnvironmentOverridesEachSetting) {
    setenv("QLON_USB_IDS", "1234:0001,1234:0002,abcd:ef01", 1);
    setenv("QLON_JTAG_MANUFACTURER", "0x123", 1);
    setenv("QLON_PAGE_SCRAMBLER", "17", 1);
    setenv("QLON_FLASH_KEYS", "0x01,0x02", 1);
    setenv("QLON_ERASE_CONFIRM", "0x3c", 1);
    setenv("QLON_FIRMWARE_DIR", "/opt/fw", 1);
    auto ids = UsbIds();
    EXPECT_EQ(ids[2].vid, 0xabcd);
    EXPECT_EQ(ids[2].pid, 0xef01);
    // 0000:0000 stands for a kind the user has none of, for any number of kinds.
    setenv("QLON_USB_IDS", "1234:0001,0000:0000,0000:0000", 1);
    EXPECT_EQ(UsbIds()[0].pid, 0x0001);
    EXPECT_EQ(UsbIds()[2].vid, 0x0000);
    EXPECT_EQ(UsbIds()[2].pid, 0x0000);
    EXPECT_EQ(JtagManufacturer(), 0x123);
    EXPECT_EQ(PageScrambler(), 17);
    EXPECT_EQ(FlashKeys()[1], 0x02);
    EXPECT_EQ(EraseConfirm(), 0x3c);
    EXPECT_EQ(FirmwareDir(), "/opt/fw");
    setenv("QLON_SERIAL_USB_IDS", "1234:abcd", 1);
    ASSERT_EQ(SerialUsbIds().size(), 1u);
    EXPECT_EQ(SerialUsbIds()[0].pid, 0xabcd);
}

TEST_F(SettingsTest, MalformedValuesFallBackToTheDefault) {
    const char* bad_ids[] = {"f055:8051", "f055:8051,f055:8052,f055", "zz:1,1:1,1:1", "1:1,1:1,1:10000",
                             // one adapter for two kinds: the kind could not be told
                             "1234:0001,1234:0001,1234:0001", "1234:0001,1234:0002,1234:0001", "1:2,1:2,3:4"};
    for (const char* v : bad_ids) {
        setenv("QLON_USB_IDS", v, 1);
        EXPECT_EQ(UsbIds()[1].pid, 0x8052) << v;
    }
    setenv("QLON_PAGE_SCRAMBLER", "256", 1);
    EXPECT_EQ(PageScrambler(), 0x5a);
    setenv("QLON_FLASH_KEYS", "1,2,3", 1);
    EXPECT_EQ(FlashKeys()[0], 0xa5);
    setenv("QLON_ERASE_CONFIRM", "-1", 1);
    EXPECT_EQ(EraseConfirm(), 0xa5);
    setenv("QLON_SERIAL_USB_IDS", "1234:abcd,", 1);
    EXPECT_EQ(SerialUsbIds().size(), 5u);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(SettingsTest, EachMalformedSettingIsReportedOncePerProcess) {
    setenv("QLON_USB_IDS", "not-an-id-list-42", 1);
    setenv("QLON_PAGE_SCRAMBLER", "0x1ff", 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(UsbIds()[0].pid, 0x8051);
        EXPECT_EQ(PageScrambler(), 0x5a);
    }
    // Another malformed value of the same setting is news again.
    setenv("QLON_USB_IDS", "still:bad", 1);
    UsbIds();
    UsbIds();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "QLON_USB_IDS=\"not-an-id-list-42\" is not valid"), 1u) << err;
    EXPECT_EQ(Occurrences(err, "QLON_PAGE_SCRAMBLER=\"0x1ff\" is not valid"), 1u) << err;
    EXPECT_EQ(Occurrences(err, "QLON_USB_IDS=\"still:bad\" is not valid"), 1u) << err;
}

TEST_F(SettingsTest, PlaceholderIdsAreKnownAndTheHintSaysWhy) {
    EXPECT_TRUE(UsbIdsArePlaceholder());
    setenv("QLON_USB_IDS", "f055:8051,f055:8052,f055:8053", 1);
    EXPECT_TRUE(UsbIdsArePlaceholder());
    EXPECT_EQ(UsbIdsHint(), "QLON_USB_IDS holds only the placeholder ids f055:8051,f055:8052,f055:8053; set it to "
                            "the vendor:product ids of your three adapter kinds");
    setenv("QLON_USB_IDS", "1234:0001,f055:8052,f055:8053", 1);
    EXPECT_FALSE(UsbIdsArePlaceholder());
    // With real ids set there is nothing to hint at.
    EXPECT_EQ(UsbIdsHint(), "");
    EXPECT_EQ(UsbIdsText(), "1234:0001,f055:8052,f055:8053");

    unsetenv("QLON_USB_IDS");
    EXPECT_EQ(UsbIdsHint(), "QLON_USB_IDS is not set, so only the placeholder ids f055:8051,f055:8052,f055:8053 are "
                            "looked for; set it to the vendor:product ids of your three adapter kinds");
    // A malformed value is set all the same: it is called what it is.
    testing::internal::CaptureStderr();
    setenv("QLON_USB_IDS", "8051", 1);
    const std::string hint = UsbIdsHint();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hint, "QLON_USB_IDS=\"8051\" is not valid, so only the placeholder ids f055:8051,f055:8052,f055:8053 "
                    "are looked for; set it to the vendor:product ids of your three adapter kinds");
    EXPECT_EQ(UsbIdsText(), "f055:8051,f055:8052,f055:8053");
}

TEST_F(SettingsTest, FirmwareDirExpandsHome) {
    setenv("HOME", "/home/dev", 1);
    EXPECT_EQ(FirmwareDir(), "/home/dev/.qlon8051/firmware");
}

}  // namespace
