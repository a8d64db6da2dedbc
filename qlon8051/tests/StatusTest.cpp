// Status texts, progress, versions and the library's lifetime.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Global.h"
#include "QLON8051.h"
#include "TestFrame.h"

namespace {

using qlontest::TestFrame;

// Pins exact wording, so changing a text in the library means changing its row here. Codes 1 and
// 34 share one text. The last two rows cover codes with no text of their own: the answer then
// carries the code in lower-case hex, 106 as 0x6a and -1 as its 32-bit pattern 0xffffffff.
TEST(StatusText, EveryNamedCodeHasItsText) {
    const std::pair<int, const char*> cases[] = {
        {0, "Requested operation completed successfully."},
        {1, "HID Device not found."},
        {4, "Read timeout error."},
        {5, "Device I/O failed."},
        {8, "Invalid HID buffer size."},
        {10, "Unsupported HID device function."},
        {32, "Adapter IF Invalid Parameter"},
        {33, "Adapter API Fatal Error"},
        {34, "HID Device not found."},
        {35, "Unable to open adapter."},
        {48, "Invalid argument."},
        {50, "Invalid arguments."},
        {66, "The MCU Product Configuration data is missing information about this device."},
        {99, "Code not downloaded"},
        {112, "Not connected to target."},
        {113, "Target device is not halted."},
        {130, "A breakpoint may not be set beyond the Code Space range."},
        {145, "Invalid file path"},
        {160, "Unable to open Wren following firmware download!"},
        {176, "Reset failure following bootloader update. No debug firmware on adapter now."},
        {177, "Bootloader returned failure response."},
        {255, "HID Device unknown error."},
        {37, "The adapter is in use by another program."},
        {40, "No place was given for the version."},
        {77, "Download cancelled."},
        {104, "The flash erase did not finish in time."},
        {105, "The CRC engine did not finish in time; the flash was not compared."},
        {144, "Unknown file type."},
        {147, "The path does not name a regular file."},
        {static_cast<int>(0x80004005u), "The adapter refused the command or could not be reset."},
        {static_cast<int>(0x80070006u), "Could not open the file."},
        {-1, "Unknown error code: 0xffffffff"},
        {106, "Unknown error code: 0x6a"},
    };
    TestFrame t;
    // The trailing code names the row that failed, since one loop runs them all.
    for (auto [code, text] : cases) EXPECT_STREQ(GetErrorMsg(code), text) << code;
}

// Every status an export can return, whichever layer it comes from (the HID
// transport's, the adapter list's, the library's own and the two system-style
// results), has a text that says what happened.
TEST(StatusText, EveryStatusAnExportCanReturnHasItsOwnText) {
    // The last two entries exceed the range of a 32-bit int, so the casts turn them into the
    // negative values that an int status holds.
    const int returned[] = {
        0, 1, 2, 3, 4, 5, 6, 7, 8, 10,                    // HID transport
        32, 33, 34, 35, 36, 37, 38, 39,                   // adapter list and open
        40,                                               // version outputs missing
        41,                                               // a command while the adapter streams
        48, 49, 50, 51, 52, 53, 64, 65, 66, 67,           // arguments, target, device data
        77,                                               // cancelled download
        80, 81, 82, 96, 97, 98, 99, 100, 101, 102, 103,   // support, flash
        104, 105,                                         // flash waits that ran out
        112, 113, 114, 115, 116, 128, 129, 130,           // connection, run control, breakpoints
        144, 145, 146, 147,                               // object files
        160, 161, 162, 176, 177, 255,                     // adapter firmware
        static_cast<int>(0x80004005u), static_cast<int>(0x80070006u),
    };
    TestFrame t;
    for (int code : returned) {
        const std::string text = GetErrorMsg(code);
        // The fallback text isn't empty, so the emptiness check alone would let a code without its
        // own text pass. Searching for the fallback's opening words catches it.
        EXPECT_EQ(text.find("Unknown error code"), std::string::npos) << code;
        EXPECT_FALSE(text.empty()) << code;
    }
}

// Looser than the test before: the fallback counts as a text here, as for 106. What matters is
// that no code in the range gives null, an empty string or 256 characters and more.
TEST(StatusText, EveryCodeBelow256HasAText) {
    TestFrame t;
    for (int code = 0; code < 256; ++code) {
        const char* text = GetErrorMsg(code);
        // Has to be an ASSERT, because strlen on a null pointer is undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u) << code;
        EXPECT_LT(std::strlen(text), 256u) << code;
    }
}

// Both calls return the same pointer, so a caller that needs a text beyond the next call must copy
// it first.
TEST(StatusText, NextCallOverwritesTheBuffer) {
    TestFrame t;
    char* first = GetErrorMsg(48);
    char* second = GetErrorMsg(112);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Not connected to target.");
}

int g_calls = 0;
// The user pointer must point to an int, which receives the percentage. A nonzero return lets the
// work go on and zero cancels it: 25 gives 1, 50 gives 0.
int RecordAndCancelAt50(int percent, void* user) {
    ++g_calls;
    *static_cast<int*>(user) = percent;
    return percent < 50;
}

TEST(Progress, StoredUnderTheLockAndCancelledByTheCallback) {
    TestFrame t;
    // Both start at -1, which is no percentage used here, so a value that was never written can't
    // pass for a result.
    int seen = -1, percent = -1;
    EXPECT_EQ(t->SetProgress(25, RecordAndCancelAt50, &seen), 0);
    EXPECT_EQ(seen, 25);
    EXPECT_EQ(t->SetProgress(50, RecordAndCancelAt50, &seen), 77);
    ASSERT_EQ(t->GetProgress(&percent), 0);
    EXPECT_EQ(percent, 50);  // stored before the callback cancelled
    // Without a callback nothing can cancel, so 60 is accepted, and the earlier cancellation
    // doesn't carry over to this call.
    EXPECT_EQ(t->SetProgress(60, nullptr, nullptr), 0);
    t->GetProgress(&percent);
    EXPECT_EQ(percent, 60);
}

TEST(Lifetime, FreshObjectStartsDisconnectedWithItsImages) {
    TestFrame t;
    EXPECT_EQ(t->m_bConnectedState, 0);
    EXPECT_EQ(t->m_DUTState, 255);
    EXPECT_EQ(t->m_usPartNumber, 255);
    EXPECT_EQ(t->m_nPXprotocol, 1);
    // One byte at a high offset is checked in each image, so a fill that stops short of it shows
    // up. The first three images start as 0xFF, the other two as zero.
    EXPECT_EQ(t->pCodeSpaceBuffer[0x1FFFF], 0xFF);
    EXPECT_EQ(t->pRamSpaceBuffer[511], 0xFF);
    EXPECT_EQ(t->pXRamSpaceBuffer[0xFFFF], 0xFF);
    EXPECT_EQ(t->pPrivateRamBuffer[63], 0x00);
    EXPECT_EQ(t->pScratchSpaceBuffer[1023], 0x00);
}

// Builds no TestFrame, so the object found here isn't one that this test made.
TEST(Lifetime, TheProcessWideObjectExistsFromLoad) {
    ASSERT_NE(g_pCMainFrame, nullptr);
    EXPECT_TRUE(g_pCMainFrame->IsUsable());
}

TEST(Lifetime, FailedImageAllocationMakesEveryExportAnswerAStatus) {
    // Each pass makes a different one of the five images fail, so every single failure has to
    // leave the object unusable.
    for (int image = 0; image < 5; ++image) {
        // Capturing starts before the object is built because the diagnostic is written during
        // construction. It must end within the pass, as gtest allows only one stderr capture at a
        // time.
        testing::internal::CaptureStderr();
        TestFrame t(image);
        std::string diagnostic = testing::internal::GetCapturedStderr();
        EXPECT_NE(diagnostic.find("Could not allocate required memory for"), std::string::npos);
        EXPECT_FALSE(t->IsUsable());
        DWORD count = 0;
        const char* text = nullptr;
        EXPECT_EQ(USBDebugDevices(&count), 33) << image;
        EXPECT_EQ(SetUSBDevice("X"), 33);
        EXPECT_EQ(GetUSBDevice(&text), 33);
        EXPECT_EQ(GetUSBDeviceSN(0, &text), 33);
        EXPECT_STREQ(GetErrorMsg(48), "Invalid argument.");  // texts still work
    }
}

TEST(Versions, LibraryAndHidLibraryTexts) {
    TestFrame t;
    EXPECT_STREQ(GetDLLVersion(), "4.10.01");
    const char* text = nullptr;
    ASSERT_EQ(GetUSBDLLVersion(&text), 0);
    EXPECT_STREQ(text, "QLONHIDDevice.dll Version: 23Release");
    // The numbers are joined without a separator, so major 10 and minor 0 read as 100. A release
    // value of zero selects the Debug suffix.
    t.hid.versionMajor = 10;
    t.hid.versionMinor = 0;
    t.hid.versionRelease = 0;
    ASSERT_EQ(GetUSBDLLVersion(&text), 0);
    EXPECT_STREQ(text, "QLONHIDDevice.dll Version: 100Debug");
}

TEST(Versions, AppNameIsKept) {
    char name[] = "unit-test";
    SetAppName(name);
    // Altering the caller's buffer after the call proves that the library holds its own copy; a
    // kept pointer would now read "Xnit-test".
    name[0] = 'X';
    EXPECT_EQ(g_appName, "unit-test");
}

}  // namespace
