/*
 * Checks how adapters are listed, opened and first spoken to through SimHidPort. Each test writes
 * its own JSON descriptions into a temporary directory, so no adapter is shared between tests.
 * Open reports its outcome twice, as a port or null and as a status, and the tests compare both.
 */
#include <gtest/gtest.h>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

TEST(SimHidPort, ListsDescribedAdaptersSortedBySerialAndSkipsBrokenFiles)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0002", 12, 0x67, "C2", "\"kind\": \"stick\"");
    AddAdapter(dir.path(), "SIM0001", 0, 0, "JTAG");
    // One file has a serial of the wrong type, the other is well formed but names a device without
    // a profile. Neither may hide the two good adapters.
    WriteFile(dir.path() + "/broken.json", "{\"serial\": 5}");
    WriteFile(dir.path() + "/unknown.json", "{\"serial\": \"X\", \"hardwareId\": 99, \"derivativeId\": 1}");
    auto list = ListSimAdapters(dir.path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "SIM0001");
    EXPECT_EQ(list[0].kind, AdapterKind::DebugAdapter);
    EXPECT_EQ(list[1].serial, "SIM0002");
    EXPECT_EQ(list[1].kind, AdapterKind::Stick);
    EXPECT_FALSE(list[1].product.empty());
}

TEST(SimHidPort, OpenFailsForAnUnknownSerialAndASecondOpen)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2");
    uint8_t status = 0;
    EXPECT_EQ(SimHidPort::Open(dir.path(), "NOPE", &status), nullptr);
    EXPECT_EQ(status, 1);
    auto first = SimHidPort::Open(dir.path(), "sim0001", &status);  // case is ignored
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(first->ReportLength(), 64u);
    EXPECT_EQ(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
    EXPECT_EQ(status, 3);
    // Destroying the port is what frees the adapter for the next open.
    first.reset();
    EXPECT_NE(SimHidPort::Open(dir.path(), "SIM0001", &status), nullptr);
}

TEST(SimHidPort, AnswersHardwareIdOverC2)
{
    TempDir dir;
    AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2", "\"hardwareRev\": 3");
    Host host(dir.path(), "SIM0001");
    ASSERT_TRUE(host.ok());
    // The 3 comes from hardwareRev in the description, and 0x67 below is its derivative id.
    EXPECT_EQ(host.Exchange({0x22}, 2), (Bytes{12, 3}));
    EXPECT_EQ(host.Exchange({0x23}, 2), (Bytes{0x10, 0x67}));
}

}  // namespace
}  // namespace qlonsim::testing
