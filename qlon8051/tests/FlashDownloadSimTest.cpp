// Modified-block downloads, lock bytes and the flash exports against the
// simulated adapter, and a download that loses its cable at every report.
#include <gtest/gtest.h>

#include "FlashSimLink.h"
#include "ProgressRecorder.h"
#include "QLON8051.h"

namespace {

using namespace flashtest;
using qlontest::Progress;
using qlontest::Record;

// Every link here has the chip refuse erase and programming outside the
// host's flash-access bracket.


TEST(FlashDownload, AfterAFullEraseProgressRunsFrom25TowardsButNeverTo100) {
    FlashLink link(kId12);
    link.sim->RequireFlashBracket(true);
    ASSERT_EQ(link.frame->EraseUserCode(1), 0);
    link.frame->SetProgress(25, nullptr, nullptr);
    const Bytes data = Pattern(0x1000, 7);
    Progress progress;
    ASSERT_EQ(link.Download({{0x0000, data}, {0x6000, Pattern(0x300, 2)}}, true, Record, &progress), 0);
    ASSERT_EQ(progress.values.size(), 64u);  // every block, marked or not
    EXPECT_EQ(progress.values[0], 25);
    EXPECT_EQ(progress.values[1], 26);
    EXPECT_EQ(progress.values.back(), 98);
    for (size_t i = 1; i < progress.values.size(); ++i) EXPECT_GE(progress.values[i], progress.values[i - 1]);
    EXPECT_TRUE(link.Sent({0x30}).empty());  // erased already
    EXPECT_EQ(link.sim->ReadCode(0, 0x1000), data);
    EXPECT_EQ(link.sim->ReadCode(0x6000, 0x300), Pattern(0x300, 2));
    EXPECT_EQ(link.sim->ReadCode(0, 0x7E00), Bytes(link.image(), link.image() + 0x7E00));
    for (BYTE flag : link.frame->m_FlashBlockModified) EXPECT_EQ(flag, 0);
}

TEST(FlashDownload, ALaterDownloadProgramsOnlyTheBlocksThatChanged) {
    FlashLink link(kId50);
    link.sim->RequireFlashBracket(true);
    ASSERT_EQ(link.Download({{0x0000, Pattern(0x2000, 1)}}), 0);
    link.sim->ClearWireLog();
    ASSERT_EQ(link.Download({{0x0805, {0x42}}}), 0);
    EXPECT_EQ(link.Sent({0x30}), (Frames{{0x30, 0x04}}));
    EXPECT_EQ(link.Sent({0x2F}).size(), 9u);
    Bytes expected = Pattern(0x2000, 1);
    expected[0x805] = 0x42;
    EXPECT_EQ(link.sim->ReadCode(0, 0x2000), expected);
}

TEST(FlashDownload, ACancelReports77AndLocksNothing) {
    for (bool locking : {false, true}) {
        SCOPED_TRACE(locking ? "the image sets a lock byte" : "deferred verification");
        FlashLink link(kId12);
        link.sim->RequireFlashBracket(true);
        std::map<DWORD, Bytes> runs = {{0x0000, Pattern(0x1400, 3)}};
        if (locking) runs[0x7DFF] = {0x20};
        Progress progress;
        progress.cancelAt = 2;
        EXPECT_EQ(link.Download(runs, false, Record, &progress), 77);
        EXPECT_EQ(progress.values.size(), 3u);
        EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{0xFF});
        EXPECT_EQ(link.sim->ReadCode(0x600, 0x200), Bytes(0x200, 0xFF));  // block 3 never written
        for (DWORD block = 3; block < 10; ++block) EXPECT_EQ(link.frame->m_FlashBlockModified[block], 1) << block;
        // The next download finishes the job.
        QLON8051_STATUS status = 0;
        ASSERT_TRUE(link.frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(link.sim->ReadCode(0, 0x1400), Pattern(0x1400, 3));
        EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{static_cast<uint8_t>(locking ? 0x20 : 0xFF)});
    }
}

TEST(FlashDownload, AWriteProtectedTargetFailsBeforeAnythingIsErased) {
    FlashLink link(kId12);
    link.sim->RequireFlashBracket(true);
    link.sim->WriteCode(0x7DFF, {0x04});  // pages 0 to 3 write protected
    link.sim->WriteCode(0x0000, Pattern(0x200, 4));
    link.image()[0x7DFF] = 0x04;
    link.frame->m_FlashBlockModified[0] = 1;
    link.frame->m_FlashBlockModified[8] = 1;
    QLON8051_STATUS status = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 96);
    EXPECT_NE(err.find("Flash block at address 0000H is write protected."), std::string::npos) << err;
    EXPECT_TRUE(link.Sent({0x30, 0x2F}).empty());
    EXPECT_EQ(link.sim->ReadCode(0x0000, 0x200), Pattern(0x200, 4));
}

TEST(FlashDownload, AFailedProgrammingStillGivesTheChipsRegistersBack) {
    // The supply monitor and the reset source start off, so the preparation changes both.
    for (uint8_t failing : {uint8_t{0x2F}, uint8_t{0x30}}) {
        SCOPED_TRACE(failing == 0x2F ? "write refused" : "erase refused");
        FlashLink link(kId12);
        link.sim->SetSfr(0, 0xFF, 0x00);
        link.sim->SetSfr(0, 0xEF, 0x00);
        link.sim->InjectFault({qlonsim::FaultKind::Ack, failing, 1, 0x02});
        testing::internal::CaptureStderr();
        EXPECT_EQ(link.Download({{0x0000, Pattern(0x200, 1)}}), 101);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(link.sim->Sfr(0, 0xFF), 0x00);
        EXPECT_EQ(link.sim->Sfr(0, 0xEF) & 0x02, 0x00);
    }
}

TEST(FlashDownload, AMemoryWriteEndingInsideAPageKeepsTheRestOfThatPage) {
    // Through the run store, and byte by byte with an upload asked only at
    // the two ends of the range, as the code-memory write does.
    for (bool byteWise : {false, true}) {
        SCOPED_TRACE(byteWise ? "byte by byte" : "run");
        FlashLink link(kId12);
        link.sim->RequireFlashBracket(true);
        const Bytes before = Pattern(0x600, 9);
        link.sim->WriteCode(0x200, before);
        link.frame->m_bFlashPersist = 0;
        const Bytes edit(0x310, 0x11);  // 0x300 to 0x60F: ends 16 bytes into the block at 0x600
        if (byteWise) {
            std::string message;
            for (DWORD i = 0; i < edit.size(); ++i)
                ASSERT_TRUE(link.frame->SetCodeSpaceValRestricted(0x300 + i, edit[i], 1, message,
                                                                  i == 0 || i + 1 == edit.size()));
        } else {
            ASSERT_TRUE(link.frame->UpdateCodeImage(0x310, 0x300, edit.data(), 1));
        }
        QLON8051_STATUS status = 0;
        ASSERT_TRUE(link.frame->DLModifiedFlashPages(nullptr, nullptr, 0, &status));
        ASSERT_EQ(status, 0);
        Bytes expected = before;
        std::fill(expected.begin() + 0x100, expected.begin() + 0x410, 0x11);
        EXPECT_EQ(link.sim->ReadCode(0x200, 0x600), expected);
    }
}

TEST(FlashLockBytes, LockingWritesTheLockByteAloneAndNoStaleImageByte) {
    FlashLink link(kId12);
    link.sim->RequireFlashBracket(true);
    link.sim->WriteCode(0x7C10, {0x5A});
    std::string message;
    ASSERT_EQ(link.frame->SetCodeSpaceVal(0x7C10, 0x00, 0, message, 0), 0);  // stale, unmarked image byte
    int locked = 1;
    ASSERT_EQ(link.frame->FlashLocked(&locked), 0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(link.frame->LockCodeSpace(0xFF, 0xFF), 0);
    EXPECT_TRUE(link.Sent({0x2F}).empty());
    ASSERT_EQ(link.frame->LockCodeSpace(0xFF, 0x30), 0);
    EXPECT_EQ(link.Sent({0x2F}), (Frames{{0x2F, 0xFF, 0x7D, 1, 0x30}}));
    EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{0x30});
    EXPECT_EQ(link.sim->ReadCode(0x7C10, 1), Bytes{0x5A});
    ASSERT_EQ(link.frame->FlashLocked(&locked), 0);
    EXPECT_EQ(locked, 1);
    link.sim->ClearWireLog();
    EXPECT_EQ(link.frame->LockCodeSpace(0xFF, 0x30), 0);  // already so
    EXPECT_TRUE(link.Sent({0x2F}).empty());
}

TEST(FlashLockBytes, TwoLockBytesInTwoSmallBlocksAreEachProgrammed) {
    FlashLink link(kId50);  // write lock at 0xFBBF, read lock at 0xFBFF: blocks 138 and 139
    link.sim->RequireFlashBracket(true);
    const Bytes neighbours = Pattern(0x3F, 6);
    link.sim->WriteCode(0xFB80, neighbours);
    link.sim->WriteCode(0xFBC0, neighbours);
    ASSERT_EQ(link.frame->LockCodeSpace(0x00, 0x00), 0);
    EXPECT_EQ(link.sim->ReadCode(0xFBBF, 1), Bytes{0x00});
    EXPECT_EQ(link.sim->ReadCode(0xFBFF, 1), Bytes{0x00});
    EXPECT_EQ(link.sim->ReadCode(0xFB80, 0x3F), neighbours);
    EXPECT_EQ(link.sim->ReadCode(0xFBC0, 0x3F), neighbours);
    int locked = 0;
    ASSERT_EQ(link.frame->FlashLocked(&locked), 0);
    EXPECT_EQ(locked, 1);
}

TEST(FlashExports, LockFlashFlashLockedAndUserSpaceErase) {
    FlashLink link(kId12);
    link.sim->RequireFlashBracket(true);
    bool locked = true;
    ASSERT_EQ(FlashLocked(locked), 0);
    EXPECT_FALSE(locked);
    ASSERT_EQ(LockFlash(), 0);
    EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{0x00});
    ASSERT_EQ(FlashLocked(locked), 0);
    EXPECT_TRUE(locked);
    ASSERT_EQ(UserSpaceErase(), 0);
    ASSERT_EQ(FlashLocked(locked), 0);
    EXPECT_FALSE(locked);
}

TEST(FlashExports, PageCrcAndMakeOtp) {
    FlashLink link(kId50);
    link.sim->RequireFlashBracket(true);
    link.sim->WriteCode(0x400, Pattern(256, 5));
    BYTE crc[2] = {};
    EXPECT_EQ(GetPageCRC(4, nullptr), 48);
    ASSERT_EQ(GetPageCRC(4, crc), 0);
    const WORD expected = CMainFrame::CheckSumPage(Pattern(256, 5).data(), 256);
    EXPECT_EQ(crc[0], expected >> 8);
    EXPECT_EQ(crc[1], expected & 0xFF);
    link.sim->ClearWireLog();
    EXPECT_EQ(C2MakeOTP(), 0);
    EXPECT_EQ(link.Sent({0x3D}), (Frames{{0x3D}}));
    link.frame->m_bConnectedState = 0;
    EXPECT_EQ(GetPageCRC(4, crc), 112);
}

TEST(FlashExports, ErasingAnOtpPartIsRefused) {
    FlashLink link(kId16);
    link.sim->RequireFlashBracket(true);
    EXPECT_EQ(UserSpaceErase(), 82);
}

// The last frames on the wire, for a failure message.
std::string LastFrames(const FlashLink& link) {
    const auto log = link.sim->WireLog();
    std::string text;
    char hex[4];
    for (size_t i = log.size() > 12 ? log.size() - 12 : 0; i < log.size(); ++i) {
        text += log[i].direction == qlonsim::WireDirection::ToAdapter ? "\n> " : "\n< ";
        for (uint8_t b : log[i].bytes) {
            std::snprintf(hex, sizeof hex, "%02X ", b);
            text += hex;
        }
    }
    return text;
}

// Pulls the cable after every report count in turn until a download of a
// block and its lock step no longer notice: each earlier run fails with a
// status that has a text and never locks before the lock step, and once the
// cable is back the next connect and download succeed and verify.
TEST(FlashFaults, APulledCableAtAnyReportFailsTheDownloadAndRecovers) {
    const Bytes data = Pattern(0x200, 5);
    FlashLink link(kId12);
    link.sim->RequireFlashBracket(true);
    bool finished = false;
    for (unsigned k = 1; k < 3000 && !finished; ++k) {
        SCOPED_TRACE(testing::Message() << "cable pulled at report " << k);
        ASSERT_EQ(link.Reconnect(), 0);  // reports count from the open
        link.sim->InjectFault({qlonsim::FaultKind::PullCable, -1, -1, 0, k - 1});
        testing::internal::CaptureStderr();
        QLON8051_STATUS status = link.Download({{0x0000, data}});
        if (status == 0) status = link.frame->LockCodeSpace(0, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        if (status == 0) {
            // Only a run the cable never reached may succeed: everything is on the chip.
            EXPECT_GT(k, 100u);
            EXPECT_EQ(link.sim->ReadCode(0, 0x200), data) << err << LastFrames(link);
            EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{0x00}) << err << LastFrames(link);
            finished = true;
            break;
        }
        std::string text;
        link.frame->GetErrorMsg(status, text);
        EXPECT_FALSE(text.empty());
        if (link.sim->ReadCode(0, 0x200) != data) {
            EXPECT_EQ(link.sim->ReadCode(0x7DFF, 1), Bytes{0xFF}) << "locked before the data was in";
        }

        link.sim->ClearFaults();
        ASSERT_EQ(link.Reconnect(), 0);
        ASSERT_EQ(link.frame->EraseUserCode(1), 0);
        ASSERT_EQ(link.Download({{0x0000, data}}), 0);
        ASSERT_EQ(link.sim->ReadCode(0, 0x200), data);
        ASSERT_TRUE(link.frame->VerifyBlock(0, 0x200, link.image()));
        ASSERT_EQ(link.frame->EraseUserCode(1), 0);  // blank again for the next run
    }
    EXPECT_TRUE(finished);
}

}  // namespace
