// Arbitrary report bytes in every mode: the adapter neither crashes nor
// hangs, and a reset brings it back to answering.
#include <gtest/gtest.h>

#include <random>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

struct Device {
    int hwid, deriv;
    const char* iface;
};

TEST(Robustness, RandomReportsInEveryModeLeaveTheAdapterUsable)
{
    const Device devices[] = {{0, 0, "JTAG"}, {7, 0x48, "JTAG"}, {12, 0x67, "C2"}, {16, 0x85, "C2"},
                              {32, 0xD0, "C2"}, {42, 0xD0, "C2"}, {50, 0, "C2"}};
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const auto& d : devices) {
        for (bool bootloader : {false, true}) {
            // Each device and mode pair gets a new directory, so flash written by earlier noise
            // can't carry over.
            TempDir dir;
            AddAdapter(dir.path(), "SIM0001", d.hwid, d.deriv, d.iface,
                       "\"reportLength\": 16, \"instructionsPerTransaction\": 10");
            Host host(dir.path(), "SIM0001");
            ASSERT_TRUE(host.ok());
            if (bootloader) {
                ASSERT_EQ(host.SetFeature({0x40, 0x02, 0, 0}), 0);
            }
            Bytes report(16);
            for (int i = 0; i < 3000; ++i) {
                for (auto& b : report) b = static_cast<uint8_t>(random());
                // Keeps the length byte within 0 to 15, the payload that fits a 16-byte report;
                // 0xFF becomes 15. Zero stays possible.
                report[0] %= 16;
                ASSERT_EQ(host.port().WriteOutputReport(report.data(), report.size()), 0);
                Bytes in;
                // One read follows each write. Status 0 brings a report and 4 means that none is
                // queued; both are fine after noise.
                uint8_t status = host.ReadReport(&in);
                ASSERT_TRUE(status == 0 || status == 4) << int(status);
            }
            // Leave streaming if the noise started it, then reset and ask again.
            host.Send({0xFF});
            ASSERT_EQ(host.SetFeature({0x40, 0x02, 0, 0}), 0);
            Bytes in;
            // Drops answers left over from the noise, until a read fails or a report with the
            // single byte 0xFF arrives. Otherwise the exchange below could take a stale report for
            // its answer.
            while (host.ReadReport(&in) == 0 && !(in[0] == 1 && in[1] == 0xFF)) {
            }
            EXPECT_EQ(host.Exchange({0x06, 0, 0}, 1).size(), 1u) << d.hwid;
            EXPECT_EQ(host.control("SIM0001").Mode(), "firmware") << d.hwid << (bootloader ? " bootloader" : "");
        }
    }
}

}  // namespace
}  // namespace qlonsim::testing
