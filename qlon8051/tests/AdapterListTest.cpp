// Listing, selecting and opening adapters through the exports.
#include <gtest/gtest.h>

#include "BoardIF.h"
#include "QLON8051.h"
#include "TestFrame.h"
#include "qlon/Settings.h"

namespace {

using qlontest::TestFrame;

// The index selects the adapter kind. The tests depend on the order, since listing follows it and
// the last kind is preferred when nothing is selected.
const auto kIds = qlon::settings::UsbIds();

TEST(AdapterList, NoAdapterGivesCountZeroAndStatus32) {
    TestFrame t;
    // A starting value other than 0 shows that the call itself writes the count, even though it
    // returns an error.
    DWORD count = 99;
    EXPECT_EQ(USBDebugDevices(&count), 32);
    EXPECT_EQ(count, 0u);
}

TEST(AdapterList, NullCountIsRefusedBeforeAnythingIsListed) {
    TestFrame t;
    // With a device present, status 32 can only come from the null pointer, and the list would
    // have an entry had the devices been listed.
    t.hid.Add(kIds[0].vid, kIds[0].pid, "A1");
    EXPECT_EQ(USBDebugDevices(nullptr), 32);
    EXPECT_TRUE(t->m_AdapterIF.m_AdapterList.empty());
}

TEST(AdapterList, ListsKindByKindWithTexts) {
    TestFrame t;
    // Added first but expected last: entries follow the order of kinds, and within a kind the
    // order in which devices were added.
    t.hid.Add(kIds[2].vid, kIds[2].pid, "STICK1", "Stick");
    t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1", "Debug adapter");
    t.hid.Add(kIds[0].vid, kIds[0].pid, "DA2", "Debug adapter");
    DWORD count = 0;
    ASSERT_EQ(USBDebugDevices(&count), 0);
    ASSERT_EQ(count, 3u);
    const char* expected[] = {"DA1", "DA2", "STICK1"};
    for (DWORD i = 0; i < 3; ++i) {
        const char* sn = nullptr;
        ASSERT_EQ(GetUSBDeviceSN(i, &sn), 0);
        EXPECT_STREQ(sn, expected[i]);
    }
    const char* product = nullptr;
    ASSERT_EQ(GetProductName(2, &product), 0);
    EXPECT_STREQ(product, "Stick");
    // Index 3 is one past the last of the three entries.
    EXPECT_EQ(GetUSBDeviceSN(3, &product), 32);
    EXPECT_EQ(GetProductName(0, nullptr), 32);
}

TEST(AdapterList, SelectionIgnoresCaseAndRemembersTheSerial) {
    TestFrame t;
    t.hid.Add(kIds[1].vid, kIds[1].pid, "ABC123");
    const char* selected = nullptr;
    ASSERT_EQ(GetUSBDevice(&selected), 0);
    EXPECT_STREQ(selected, "");
    EXPECT_EQ(SetUSBDevice("abc123"), 0);
    ASSERT_EQ(GetUSBDevice(&selected), 0);
    // The caller's spelling comes back, not the device's own "ABC123".
    EXPECT_STREQ(selected, "abc123");
    // A failed selection keeps the earlier one.
    EXPECT_EQ(SetUSBDevice("nope"), 32);
    ASSERT_EQ(GetUSBDevice(&selected), 0);
    EXPECT_STREQ(selected, "abc123");
}

TEST(AdapterList, OpenBySerialChoosesThatDeviceOfItsKind) {
    TestFrame t;
    auto a = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    auto b = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA2");
    // The second device of the kind is chosen, so a version that always opened the first would
    // fail here.
    ASSERT_EQ(t->QLONHID_SetUSBDevice("da2"), 0);
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    EXPECT_FALSE(a->open);
    EXPECT_TRUE(b->open);
    EXPECT_FALSE(t->m_bPinbarDevice);
}

TEST(AdapterList, EmptySerialWithoutSelectionOpensDeviceZeroOfTheLastKind) {
    TestFrame t;
    auto da = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    // The kind listed last wins although DA1 was added first, and within that kind the first
    // device is taken.
    auto s0 = t.hid.Add(kIds[2].vid, kIds[2].pid, "S0");
    auto s1 = t.hid.Add(kIds[2].vid, kIds[2].pid, "S1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    EXPECT_TRUE(s0->open);
    EXPECT_FALSE(s1->open);
    EXPECT_FALSE(da->open);
    EXPECT_TRUE(t->m_bPinbarDevice);
    EXPECT_EQ(t->m_wSelectedProductId, kIds[2].pid);
}

TEST(AdapterList, EmptySerialOpensTheAdapterSelectedEarlier) {
    TestFrame t;
    auto da = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    auto s0 = t.hid.Add(kIds[2].vid, kIds[2].pid, "S0");
    // Much the same devices as in the test above, but the selection now overrides the preference
    // for the last kind.
    ASSERT_EQ(SetUSBDevice("DA1"), 0);
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    EXPECT_TRUE(da->open);
    EXPECT_FALSE(s0->open);
}

TEST(AdapterList, UnknownSerialIs34AndAFailedOpenLeavesThePortClosed) {
    TestFrame t;
    auto a = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    // Written directly because SetUSBDevice refuses a serial that is not listed and would keep the
    // old one.
    std::strcpy(t->m_SetDeviceStr, "OTHER");
    EXPECT_EQ(t->QLONHID_OpenPX3(), 34);

    std::strcpy(t->m_SetDeviceStr, "DA1");
    a->failOpen = true;
    EXPECT_FALSE(t->pCBoardIF->SetPortOpen(1));
    EXPECT_FALSE(t->pCBoardIF->GetPortOpen());
    // SetPortOpen reports only success or failure, so the open is repeated at this level to see
    // its status: 9 for a device that was found but would not open, against 34 for one not found.
    EXPECT_EQ(t->QLONHID_OpenPX3(), 9);
    // The system text captured at the failing open.
    EXPECT_STREQ(GetErrorMsg(9), std::strerror(EACCES));
}

TEST(AdapterList, CloseReleasesTheHandleEvenWhenCancellingFails) {
    TestFrame t;
    auto a = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    // The failed cancel must neither stop the close nor show in its result.
    a->failCancel = true;
    EXPECT_TRUE(t->pCBoardIF->SetPortOpen(0));
    EXPECT_FALSE(a->open);
    EXPECT_FALSE(t->pCBoardIF->GetPortOpen());
    EXPECT_FALSE(t->m_AdapterIF.IsOpen());
}

TEST(AdapterList, ReopeningDoesNotLeakTheEarlierHandle) {
    TestFrame t;
    auto a = t.hid.Add(kIds[0].vid, kIds[0].pid, "DA1");
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
    EXPECT_EQ(a->opens, 2);
    // Two opens and one close leave just the second handle open; the second SetPortOpen gave up
    // the first.
    EXPECT_EQ(a->closes, 1);
}

}  // namespace
