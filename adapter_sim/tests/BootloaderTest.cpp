// The adapter bootloader mode and the firmware update pages.
#include <gtest/gtest.h>

#include "Crc.h"
#include "SimBench.h"
#include "qlon/Settings.h"

namespace qlonsim::testing {
namespace {

// Gives each test its own directory with one simulated adapter. A test calls Open first and, for
// the adapters that announce a reset, ResetAdapter next; after that, three-byte commands go to the
// bootloader, where the reply 0 to a page command means accepted.
class Bootloader : public ::testing::Test {
protected:
    // Text in `extra` adds settings to the adapter. Another call would replace the host and end
    // the use of the earlier reference.
    Host& Open(const std::string& extra = "")
    {
        AddAdapter(dir.path(), "SIM0001", 12, 0x67, "C2", extra);
        host = std::make_unique<Host>(dir.path(), "SIM0001");
        EXPECT_TRUE(host->ok());
        return *host;
    }
    // The debug adapter's reset: feature report 0x40 0x02, answered with 0xFF.
    void ResetAdapter()
    {
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(host->SetFeature({0x40, 0x02, 0, 0}), 0);
        EXPECT_EQ(host->Read(1), (Bytes{0xFF}));
    }
    // Selects, erases, announces the length and sends the data, in that order. The page stays
    // selected, so a test can ask for its checksum straight afterwards.
    void ProgramPage(uint8_t page, const Bytes& plain)
    {
        ASSERT_EQ(host->Exchange({0x01, page, 0}, 1), (Bytes{0}));
        ASSERT_EQ(host->Exchange({0x02, 0, 0}, 1), (Bytes{0}));
        ASSERT_EQ(host->Exchange({0x03, 0x02, 0x00}, 1), (Bytes{0}));  // 512, high byte first
        Bytes scrambled(plain);
        // XOR with a single byte, so applying the same value again restores the plain data.
        for (auto& b : scrambled) b ^= qlon::settings::PageScrambler();
        ASSERT_EQ(host->Exchange(scrambled, 1), (Bytes{0}));
    }
    // Declared before the host so that it is destroyed after it; the host works on files in this
    // directory.
    TempDir dir;
    std::unique_ptr<Host> host;
};

TEST_F(Bootloader, ResetEntersTheBootloaderWhoseCommandsCollideWithJtag)
{
    Open("\"bootloaderVersion\": 7");
    ResetAdapter();
    EXPECT_EQ(host->Exchange({0x00, 0, 0}, 1), (Bytes{7}));
    EXPECT_EQ(host->Exchange({0x80, 0, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x01, 12, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0x28}));  // the version the library expects
    EXPECT_EQ(host->control("SIM0001").Mode(), "firmware");
    // The 12 given to AddAdapter comes back once the firmware runs.
    EXPECT_EQ(host->Exchange({0x22}, 2), (Bytes{12, 0}));
}

TEST_F(Bootloader, ProgrammedPagesAreStoredPlainWithTheirChecksumAndRunAsTheExpectedFirmware)
{
    Open("\"firmwareVersion\": 39");
    ResetAdapter();
    EXPECT_EQ(host->Exchange({0x01, 12, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{39}));  // an old firmware
    ResetAdapter();
    Bytes page(512);
    // Multiplying by 7 gives 256 different byte values before the pattern repeats, so neighbouring
    // offsets are easy to tell apart.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
    ProgramPage(11, page);
    uint16_t cs = BootloaderPageChecksum(page.data(), page.size());
    EXPECT_EQ(host->Exchange({0x04, 0, 0}, 2), (Bytes{uint8_t(cs >> 8), uint8_t(cs & 0xFF)}));
    // Pages are 512 bytes, so page 11 starts at 0x1600 and its last byte is at 0x17FF. The next
    // read, at 0x1601, is offset 1.
    EXPECT_EQ(host->Exchange({0x05, 0x17, 0xFF}, 1), (Bytes{page[511]}));  // power byte, page 11
    EXPECT_EQ(host->Exchange({0x05, 0x16, 0x01}, 1), (Bytes{page[1]}));
    EXPECT_EQ(host->Exchange({0x01, 12, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0x28}));
}

TEST_F(Bootloader, PageChecksumCommandGivesTheKnownValues)
{
    Open();
    ResetAdapter();
    Bytes page(512, 0x00);
    ProgramPage(5, page);
    EXPECT_EQ(host->Exchange({0x04, 0, 0}, 2), (Bytes{0x00, 0x00}));
    // One set bit in the very last byte must change the result, which shows that the checksum
    // reaches the end of the page.
    page[511] = 0x01;
    ProgramPage(5, page);
    EXPECT_EQ(host->Exchange({0x04, 0, 0}, 2), (Bytes{0x20, 0x42}));
    // Page 6 is selected and erased but gets no data, so the checksum covers the erased content.
    EXPECT_EQ(host->Exchange({0x01, 6, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x02, 0, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x04, 0, 0}, 2), (Bytes{0x37, 0x76}));  // an erased page
}

TEST_F(Bootloader, RefusesWithoutAPageAndTooLongPages)
{
    Open();
    ResetAdapter();
    EXPECT_EQ(host->Exchange({0x02, 0, 0}, 1), (Bytes{1}));       // erase before set page
    EXPECT_EQ(host->Exchange({0x01, 200, 0}, 1), (Bytes{1}));     // no such page
    EXPECT_EQ(host->Exchange({0x01, 3, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x03, 0x02, 0x01}, 1), (Bytes{1}));  // 513 bytes
    // After the refused length no page data is awaited: these three bytes are taken as a command
    // and answered with the version.
    EXPECT_EQ(host->Exchange({0x00, 0, 0}, 1), (Bytes{3}));       // still in step
}

TEST_F(Bootloader, AnErasedFirmwareDoesNotStart)
{
    Open();
    ResetAdapter();
    // Erasing a single page is enough to make the start command answer 0 and leave the mode
    // unchanged.
    EXPECT_EQ(host->Exchange({0x01, 4, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x02, 0, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->control("SIM0001").Mode(), "bootloader");
}

TEST_F(Bootloader, UpdateFlagRunsTheUpdateProgramThenAsksForFirmwareAgain)
{
    Open("\"bootloaderUpdate\": true");
    ResetAdapter();
    EXPECT_EQ(host->Exchange({0x80, 0, 0}, 1), (Bytes{1}));
    ProgramPage(0, Bytes(512, 0x11));
    EXPECT_EQ(host->Exchange({0x01, 12, 0}, 1), (Bytes{0}));
    // With the flag set and page 0 programmed, the start command answers 0xFB instead of the
    // firmware version 0x28.
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0xFB}));
    EXPECT_EQ(host->Ack({0xFB}), 0x0D);
    ASSERT_EQ(host->SetFeature({0x40, 0x01, 0, 0}), 0);  // bus reset
    EXPECT_EQ(host->Read(1), (Bytes{0xFF}));
    EXPECT_EQ(host->Exchange({0x80, 0, 0}, 1), (Bytes{0}));
    EXPECT_EQ(host->Exchange({0x00, 0, 0}, 1), (Bytes{4}));  // the new bootloader
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0}));  // no debug firmware now
    // Programming one page after the update is enough for the start command to answer 0x28 again.
    ProgramPage(1, Bytes(512, 0x22));
    EXPECT_EQ(host->Exchange({0x06, 0, 0}, 1), (Bytes{0x28}));
}

TEST_F(Bootloader, StickAdaptersUseFeatureReports)
{
    Open("\"kind\": \"stick\", \"bootloaderVersion\": 9");
    EXPECT_EQ(host->GetFeature(0x42)[1], 1);  // the debug firmware runs
    // ResetAdapter would not do here, because it waits for a 0xFF that a stick does not send. The
    // change shows in report 0x42, which goes from 1 to 0 and back to 1 after report 0x41.
    ASSERT_EQ(host->SetFeature({0x40, 0x02}), 0);
    EXPECT_TRUE(host->Quiet());  // a stick announces nothing
    EXPECT_EQ(host->GetFeature(0x42)[1], 0);
    EXPECT_EQ(host->GetFeature(0x43)[1], 9);
    ASSERT_EQ(host->SetFeature({0x41, 0x00}), 0);
    EXPECT_EQ(host->GetFeature(0x42)[1], 1);
    EXPECT_EQ(host->GetFeature(0x44)[1], 20);
    uint8_t status = 0;
    host->GetFeature(0x55, &status);
    EXPECT_EQ(status, 5);
}

}  // namespace
}  // namespace qlonsim::testing
