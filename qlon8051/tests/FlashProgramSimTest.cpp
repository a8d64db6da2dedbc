// Erasing, programming and verifying single blocks against the simulated
// adapter: the frames on its wire log, the flash they leave, and the
// verification paths of each kind of device.
#include <gtest/gtest.h>

#include "FlashSimLink.h"

namespace {

using namespace flashtest;

// Writes `bytes` into the image at `address` without marking anything.
void PutImage(FlashLink& link, DWORD address, const Bytes& bytes) {
    // Nothing checks the range here: address plus size must stay inside the image. The block flags
    // are left alone, so tests hand the block to the download or verify call themselves.
    std::copy(bytes.begin(), bytes.end(), link.image() + address);
}

// A block of 512 bytes splits into 8 * 60 + 32, hence nine write frames, followed by two CRC
// frames for its two 256-byte pages.
TEST(FlashBlock, AdapterVerifiedBlockIsNineWriteFramesThenOneCrcFramePer256Bytes) {
    FlashLink link(kId50);
    const Bytes data = Pattern(512, 3);
    PutImage(link, 0x1000, data);
    // DownloadFlashBlock is called without an erase before it, so the test relies on the chip
    // being blank at this address.
    ASSERT_TRUE(link.frame->DownloadFlashBlock(0x1000, 512, link.image(), 1));
    const Frames frames = link.Sent({0x2F, 0x31});
    // A hard stop, because the loop and the checks below index into these frames.
    ASSERT_EQ(frames.size(), 11u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const DWORD at = 0x1000 + 60u * i;
        const unsigned k = i < 8 ? 60 : 32;
        // The header is the command, the low address byte, the high address byte and the length.
        // The second frame starts at 0x103C, so it begins 2F 3C 10 3C.
        EXPECT_EQ(Bytes(frames[i].begin(), frames[i].begin() + 4),
                  (Bytes{0x2F, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(k)}));
        EXPECT_EQ(Bytes(frames[i].begin() + 4, frames[i].end()),
                  Bytes(data.begin() + 60 * i, data.begin() + 60 * i + k));
    }
    // The CRC frame carries address / 256: 0x1000 gives 0x10 and 0x1100 gives 0x11.
    EXPECT_EQ(frames[9], (Bytes{0x31, 0x10}));
    EXPECT_EQ(frames[10], (Bytes{0x31, 0x11}));
    EXPECT_EQ(link.sim->ReadCode(0x1000, 512), data);
    // The flash-access flag must be down again once the block is done.
    EXPECT_EQ(link.frame->m_bAccessingFlash, 0);
}

TEST(FlashBlock, AMismatchingPageFailsTheVerification) {
    FlashLink link(kId50);
    PutImage(link, 0x1000, Pattern(512));
    // Programming can clear bits but not set them, so this byte stays 0x00 whatever the image
    // holds. 0x1100 / 256 = 17 is the page named in the message.
    link.sim->WriteCode(0x1100, {0x00});  // a bit already cleared: the block programs wrong
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.frame->DownloadFlashBlock(0x1000, 512, link.image(), 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("CRC Comparison failed on Page 17."), std::string::npos) << err;
    EXPECT_NE(err.find("Flash Download Cancelled!\r\nFlash state is now unknown!"), std::string::npos) << err;
}

// A 64-byte block is smaller than the 256 bytes one CRC frame covers, so the check reads the block
// back with 0x2E frames and sends no 0x31.
TEST(FlashBlock, SmallTopBlocksAreVerifiedByReadingBack) {
    FlashLink link(kId50);
    const Bytes data = Pattern(64, 9);
    PutImage(link, 0xF840, data);
    ASSERT_EQ(link.frame->FlashPageErase(0xF840), 0);
    // The erase frame carries 0x80 + 0x40 / 0x10 = 0x84, not the block number.
    EXPECT_EQ(link.Sent({0x30}), (Frames{{0x30, 0x84}}));
    ASSERT_TRUE(link.frame->DownloadFlashBlock(0xF840, 64, link.image(), 1));
    EXPECT_TRUE(link.Sent({0x31}).empty());
    EXPECT_FALSE(link.Sent({0x2E}).empty());
    EXPECT_EQ(link.sim->ReadCode(0xF840, 64), data);
}

// On this device the chip computes the CRC and the host compares it, page by page. The second half
// spoils one byte and checks that VerifyBlock reports 102 and names the page.
TEST(FlashBlock, ChipCrcEngineOfHardwareId12) {
    FlashLink link(kId12);
    const Bytes data = Pattern(512, 5);
    PutImage(link, 0x400, data);
    ASSERT_TRUE(link.frame->DownloadFlashBlock(0x400, 512, link.image(), 1));
    EXPECT_EQ(link.sim->ReadCode(0x400, 512), data);
    EXPECT_TRUE(link.Sent({0x31}).empty());  // the adapter compares nothing
    // The engine is started once per 256-byte page through its page register.
    Frames starts;
    // Other 0x37 frames are skipped; those with 0xB9 carry the page number last, 0x400 / 256 = 4
    // and then 5.
    for (const Bytes& f : link.Sent({0x37}))
        if (f[1] == 0xB9) starts.push_back(f);
    EXPECT_EQ(starts, (Frames{{0x37, 0xB9, 1, 4}, {0x37, 0xB9, 1, 5}}));
    // The SFR page must be back at 0 when the check is over.
    EXPECT_EQ(link.sim->SfrPage(), 0u);

    // A byte that differs on the chip is a CRC failure with its page.
    link.sim->WriteCode(0x520, {0x00});
    // 0x520 / 256 = 5, so page 4 still matches and the failure must name the second page.
    QLON8051_STATUS status = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.frame->VerifyBlock(0x400, 512, link.image(), &status));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 102);
    EXPECT_NE(err.find("CRC Comparison Failure on Page 5!"), std::string::npos) << err;
    EXPECT_NE(err.find("Flash Verify Cancelled!"), std::string::npos);
}

TEST(FlashBlock, AnEngineThatNeverFinishesIsAFailure) {
    FlashLink link(kId12);
    // The image gets the chip's own bytes, so the expected CRC is right and a mismatch can't be
    // what makes the call fail.
    PutImage(link, 0x400, link.sim->ReadCode(0x400, 256));
    link.sim->InjectFault({qlonsim::FaultKind::EndlessBusy});
    testing::internal::CaptureStderr();
    const WORD crc = CMainFrame::CheckSumPage(link.image() + 0x400, 256);
    const QLON8051_STATUS status = link.frame->C2HardwareCRCFlashBlock(4, crc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 105);  // a time-out: no comparison was made, the flash is not known to be wrong
    EXPECT_NE(err.find("CRC Engine timed out."), std::string::npos) << err;
    // The wait must last at least 1000 ms on the link's clock before it gives up.
    EXPECT_GE(link.clock.NowMs(), 1000u);
    link.sim->ClearFaults();
    EXPECT_EQ(link.sim->SfrPage(), 0u);  // the page register is put back all the same
}

// The engine counts in 256-byte units while the block number counts in 512: 0x400 is block 2, so
// the value written to 0x9E is 4 with 0x80 added.
TEST(FlashBlock, AutomaticEngineGetsTwiceTheBlockNumber) {
    FlashLink link(kId41);
    const Bytes data = Pattern(512, 11);
    PutImage(link, 0x400, data);
    ASSERT_TRUE(link.frame->DownloadFlashBlock(0x400, 512, link.image(), 1));
    bool started = false;
    for (const Bytes& f : link.Sent({0x37}))
        started = started || (f[1] == 0x9E && f[3] == (0x04 | 0x80));
    EXPECT_TRUE(started);
    EXPECT_EQ(link.sim->ReadCode(0x400, 512), data);
}

TEST(FlashBlock, TheAdaptersLockedAnswerNamesTheSector) {
    FlashLink link(kId12);
    PutImage(link, 0x400, Pattern(512));
    // The next 0x2F frame is answered with 0x03, the code that the host turns into the message
    // about a locked sector.
    link.sim->InjectFault({qlonsim::FaultKind::Ack, 0x2F, 1, 0x03});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.frame->DownloadFlashBlock(0x400, 512, link.image(), 1));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed writing flash sector at address 0400H\r\nPossible locked sector."), std::string::npos)
        << err;
    // The failure path must lower the flash-access flag too.
    EXPECT_EQ(link.frame->m_bAccessingFlash, 0);
}

// 0x7E00 is the reserved block 63. The call returns true without sending a frame, so a caller sees
// success although nothing was written.
TEST(FlashBlock, AReservedBlockIsNeitherWrittenNorVerified) {
    FlashLink link(kId12);
    PutImage(link, 0x7E00, Pattern(512));
    EXPECT_TRUE(link.frame->DownloadFlashBlock(0x7E00, 512, link.image(), 1));
    EXPECT_TRUE(link.Sent({0x2F, 0x37}).empty());
}

TEST(FlashVerify, ReadBackComparesTheWholeCount) {
    FlashLink link(kId57);  // 2 KiB pages: longer than any fixed buffer would be
    const Bytes data = Pattern(4096, 2);
    link.sim->WriteCode(0, data);
    EXPECT_TRUE(link.frame->VerifyFlashBlock(4096, 0, data.data()));
    Bytes wrong = data;
    // Offset 3000 is 0x0BB8, in the second 2 KiB page, so a check that stopped after the first
    // page would miss this one flipped bit.
    wrong[3000] ^= 0x01;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.frame->VerifyFlashBlock(4096, 0, wrong.data()));
    const std::string err = testing::internal::GetCapturedStderr();
    char expected[64];
    // The chip still holds the right byte, so it appears as "read" and the altered host byte as
    // "expected".
    std::snprintf(expected, sizeof expected, "Flash verify failed at address 0BB8, read:%02X, expected:%02X",
                  data[3000], wrong[3000]);
    EXPECT_NE(err.find(expected), std::string::npos) << err;
}

TEST(FlashErase, PagesAndTheUserSpaceOverC2) {
    FlashLink link(kId12);
    // The pattern fills 0x600 to 0x9FF, two pages. Erasing 0x600, page 0x600 / 512 = 3, must blank
    // the first and leave the second.
    link.sim->WriteCode(0x600, Pattern(0x400));
    ASSERT_EQ(link.frame->FlashPageErase(0x600), 0);
    EXPECT_EQ(link.Sent({0x30}), (Frames{{0x30, 0x03}}));
    EXPECT_EQ(link.sim->ReadCode(0x600, 0x200), Bytes(0x200, 0xFF));
    EXPECT_NE(link.sim->ReadCode(0x800, 0x200), Bytes(0x200, 0xFF));

    // 0x1234 lies in block 9 (0x1200 to 0x13FF). Erasing the user code has to blank the image and
    // clear the flags as well, or the next download would program old bytes into the empty chip.
    link.image()[0x1234] = 0x55;
    link.frame->m_FlashBlockModified[9] = 1;
    ASSERT_EQ(link.frame->EraseUserCode(1), 0);
    EXPECT_EQ(link.sim->ReadCode(0, 0x7E00), Bytes(0x7E00, 0xFF));
    EXPECT_EQ(link.image()[0x1234], 0xFF);
    EXPECT_EQ(link.frame->m_FlashBlockModified[9], 0);
}

// The two calls answer differently: a page erase returns 0 without doing anything, while erasing
// all user code is refused with 82. Neither sends an erase frame.
TEST(FlashErase, OneTimeProgrammablePartsAreNotErased) {
    FlashLink link(kId16);
    EXPECT_EQ(link.frame->FlashPageErase(0x200), 0);
    link.image()[0x10] = 0x55;
    EXPECT_EQ(link.frame->EraseUserCode(1), 82);
    EXPECT_EQ(link.image()[0x10], 0x55);  // the image is not touched either
    EXPECT_TRUE(link.Sent({0x30, 0x3C}).empty());
}

// 0x18000 doesn't fit a 16-bit address, and without the right bank the same low bits would hit
// 0x08000. The test therefore checks that 0x08000 stays blank and that the bank register 0xF5 gets
// its old value back.
TEST(FlashBanked, EraseProgramAndVerifyInTheUpperBanksPutTheBankBack) {
    FlashLink link(kId32);
    const BYTE bank = link.sim->Sfr(0, 0xF5);
    link.sim->WriteCode(0x18000, Pattern(0x200, 1));
    ASSERT_EQ(link.frame->FlashPageErase(0x18000), 0);
    EXPECT_EQ(link.sim->ReadCode(0x18000, 0x200), Bytes(0x200, 0xFF));
    const Bytes data = Pattern(0x200, 4);
    PutImage(link, 0x18000, data);
    ASSERT_TRUE(link.frame->DownloadFlashBlock(0x18000, 0x200, link.image(), 1));
    EXPECT_EQ(link.sim->ReadCode(0x18000, 0x200), data);
    EXPECT_EQ(link.sim->ReadCode(0x08000, 0x200), Bytes(0x200, 0xFF));
    EXPECT_EQ(link.sim->Sfr(0, 0xF5), bank);
    // Clearing a byte makes the next verification fail, which shows that the bank is also put back
    // on the failure path.
    link.sim->WriteCode(0x18010, {0x00});
    EXPECT_FALSE(link.frame->CRCVerifyFlashBlock(0x200, 0x18000, link.image() + 0x18000, 0));
    EXPECT_EQ(link.sim->Sfr(0, 0xF5), bank);
}

TEST(FlashBanked, JtagVerificationOfAnUpperBankPutsTheBankRegisterBack) {
    FlashLink link(kJtag7);
    const Bytes data = Pattern(0x400, 12);
    link.sim->WriteCode(0x18000, data);
    PutImage(link, 0x18000, data);
    // The register starts from a known value, so the checks after a matching and a failing
    // verification can both expect 0x00.
    link.sim->SetSfr(0, 0xB1, 0x00);
    EXPECT_TRUE(link.frame->CRCVerifyFlashBlock(0x400, 0x18000, link.image() + 0x18000, 0));
    EXPECT_EQ(link.sim->Sfr(0, 0xB1), 0x00);
    link.sim->WriteCode(0x18100, {0x00});
    EXPECT_FALSE(link.frame->CRCVerifyFlashBlock(0x400, 0x18000, link.image() + 0x18000, 0));
    EXPECT_EQ(link.sim->Sfr(0, 0xB1), 0x00);
}

TEST(FlashOtp, TheChipsCrcUnitVerifiesAndATimeOutIsNoMismatch) {
    FlashLink link(kId16);
    link.sim->WriteCode(0x100, Pattern(256, 8));
    // The CRC is taken over what the chip really holds, so the first call must match. Flipping its
    // lowest bit must then give 102, a true mismatch.
    const Bytes page = link.sim->ReadCode(0x100, 256);
    const WORD crc = CMainFrame::CheckSumPage(page.data(), 256);
    EXPECT_EQ(link.frame->C2HardwareOTPCRCFlashBlock(0x100, crc), 0);
    EXPECT_EQ(link.frame->C2HardwareOTPCRCFlashBlock(0x100, static_cast<WORD>(crc ^ 1)), 102);
    link.sim->InjectFault({qlonsim::FaultKind::EndlessBusy});
    testing::internal::CaptureStderr();
    // The start is noted because the earlier calls may already have moved the clock.
    const uint64_t start = link.clock.NowMs();
    // Nothing was compared: a time-out, after its full time on the library's clock.
    EXPECT_EQ(link.frame->C2HardwareOTPCRCFlashBlock(0x100, crc), 105);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("CRC Engine timed out."), std::string::npos);
    EXPECT_GE(link.clock.NowMs() - start, 1000u);
    EXPECT_LT(link.clock.NowMs() - start, 2000u);
}

// A page erase whose answer needs several adapter transactions is still in
// time: the wait counts its whole time on the library's clock, not a number
// of reads, and gives up after its limit with a time-out of its own. The
// commands around it keep their read time-out.
TEST(FlashErase, APageEraseAnsweredLateSucceedsAndOneNeverAnsweredTimesOut) {
    // Kept below the 2500 ms erase limit, so an erase that wrongly waited with the command
    // time-out would give up too early and be noticed.
    constexpr DWORD kCommandReadTimeoutMs = 1500;
    for (const Chip& chip : {kId12, kJtag1}) {
        SCOPED_TRACE(chip.interface);
        FlashLink link(chip);
        link.frame->SetWrenReadTimeout(kCommandReadTimeoutMs);
        const Bytes data = Pattern(0x200, 3);
        // An amount of 5 delays the erase answer but keeps it inside the limit; the 1000000 used
        // further down never arrives in time.
        link.sim->InjectFault({.kind = qlonsim::FaultKind::SlowErase, .count = 1, .amount = 5});
        uint64_t start = link.clock.NowMs();
        EXPECT_EQ(link.Download({{0x400, data}}), 0);
        EXPECT_LT(link.clock.NowMs() - start, 2500u);
        EXPECT_EQ(link.sim->ReadCode(0x400, data.size()), data);
        // The erase may wait longer than a command does, so the command time-out must be back in
        // place afterwards, on success here and after the time-out below.
        EXPECT_EQ(link.frame->m_dwReadTimeout, kCommandReadTimeoutMs);

        // These bytes differ from the first download, so the block has to be erased again and the
        // last check can tell the two contents apart.
        const Bytes next = Pattern(0x200, 9);
        link.sim->InjectFault({.kind = qlonsim::FaultKind::SlowErase, .count = 1, .amount = 1000000});
        start = link.clock.NowMs();
        testing::internal::CaptureStderr();
        // The erase time-out has its own status, 104, apart from the 105 of the CRC engine.
        EXPECT_EQ(link.Download({{0x400, next}}), 104);
        testing::internal::GetCapturedStderr();
        EXPECT_GE(link.clock.NowMs() - start, 2500u);
        // The upper bound is 2500 + 2 * 1500 = 5500 ms.
        EXPECT_LT(link.clock.NowMs() - start, 2500u + 2 * kCommandReadTimeoutMs);  // the wait and the steps after it
        EXPECT_EQ(link.frame->m_dwReadTimeout, kCommandReadTimeoutMs);
        // The block still waits with the host's bytes: after a reconnect the
        // next download programs it.
        link.sim->ClearFaults();
        ASSERT_EQ(link.Reconnect(), 0);
        // This download brings no data of its own: what it programs is the block still marked from
        // the failed one.
        EXPECT_EQ(link.Download({}), 0);
        EXPECT_EQ(link.sim->ReadCode(0x400, next.size()), next);
    }
}

TEST(FlashJtag, DownloadVerifyAndEraseOverJtag) {
    FlashLink link(kJtag1);
    const Bytes data = Pattern(0x400, 6);
    ASSERT_EQ(link.Download({{0x0000, data}}), 0);
    EXPECT_EQ(link.sim->ReadCode(0, 0x400), data);
    EXPECT_EQ(link.Sent({8}).size(), 4u);  // one page CRC per 256 bytes
    link.sim->WriteCode(0x10, {0x00});
    // The byte was changed behind the host's back and a successful download clears its flags, so
    // block 0 is marked by hand before VerifyFlashPages is asked.
    link.frame->m_FlashBlockModified[0] = 1;
    EXPECT_EQ(link.frame->VerifyFlashPages(), 102);
    ASSERT_EQ(link.frame->EraseUserCode(1), 0);
    EXPECT_EQ(link.sim->ReadCode(0, 0x1E00), Bytes(0x1E00, 0xFF));
}

}  // namespace
