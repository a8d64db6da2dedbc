// The flash access bracket and the write-cache slot against the simulated
// adapter: what each sets for the operation, and that afterwards the chip
// holds every SFR the bracket wrote as it was before (the SFR write log).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "FlashAccess.h"
#include "ProtocolLink.h"
#include "SfrSimLink.h"

namespace {

using namespace sfrtest;

// Each chip leads the bracket down a different path: id 12 takes the plain monitor steps, id 57 a
// reset source read on page 0, id 32 an added flash scale step, id 7 the JTAG steps, and id 16 no
// monitor steps.
constexpr Chip kC2Id12{"C2", 12, 0x67};
constexpr Chip kC2Id57{"C2", 57, 0x10};
constexpr Chip kC2Id32{"C2", 32, 0xD0};
constexpr Chip kJtagId7{"JTAG", 7, 0x48};
constexpr Chip kOtpId16{"C2", 16, 0x85};

constexpr uint8_t kRSTSRC = 0xEF, kVDM0CN = 0xFF;

// Looks for the whole frame at any position, so it proves that a command was sent but not when.
bool Sent(const Frames& frames, const Bytes& frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

// ---- C2 ----

struct MonitorCase {
    // Register values before, during and after one bracket. rstsrcAfter is separate because it can
    // differ from the value before.
    int programming;
    uint8_t rstsrc, vdm0cn;        // before
    uint8_t rstsrcDuring, vdmDuring;
    uint8_t rstsrcAfter;
};

TEST(FlashBracketC2, TheVddMonitorBecomesAResetSourceAndIsGivenBack) {
    // During the bracket RSTSRC gains bit 0x02 in all cases, while VDM0CN gains 0x80 only when
    // programming. In the last case 0x06 already has the bit but the monitor is off, so the post
    // clears it and keeps the rest: 0x06 becomes 0x04.
    const MonitorCase cases[] = {
        {1, 0x00, 0x00, 0x02, 0x80, 0x00},
        {0, 0x00, 0x00, 0x02, 0x00, 0x00},  // a read selects the reset source but leaves the monitor off
        {1, 0x02, 0x80, 0x02, 0x80, 0x02},
        // The flag of a monitor that was off is cleared, and stays cleared.
        {1, 0x06, 0x00, 0x06, 0x80, 0x04},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "programming " << c.programming << ", RSTSRC 0x" << std::hex
                                        << int{c.rstsrc} << ", VDM0CN 0x" << int{c.vdm0cn});
        SfrSimLink link(kC2Id12);
        link.sim->SetSfr(0, kRSTSRC, c.rstsrc);
        link.sim->SetSfr(0, kVDM0CN, c.vdm0cn);
        link.sim->SetSfr(0, 0xA0, 0x3C);
        // Taken after the presets and before the write log is cleared, so the comparison starts
        // from the preset values and the log holds the bracket's own writes alone.
        const SfrSnapshot before(*link.sim);
        link.sim->ClearSfrWrites();
        ASSERT_EQ(link.frame->PreFlashAccess(c.programming), 0);
        EXPECT_EQ(link.sim->Sfr(0, kRSTSRC), c.rstsrcDuring);
        EXPECT_EQ(link.sim->Sfr(0, kVDM0CN), c.vdmDuring);
        EXPECT_EQ(link.sim->Sfr(0, 0xA0), 0x3C);  // the reset window is closed again
        ASSERT_EQ(link.frame->PostFlashAccess(), 0);
        // The last argument replaces the snapshot's value for RSTSRC, which the 0x06 case needs
        // because it ends at 0x04.
        ExpectGivenBack(link, before, 0xA7, {{kRSTSRC, c.rstsrcAfter}});
    }
}

TEST(FlashBracketC2, APageZeroDeviceReadsTheResetSourceOnPageZeroAndKeepsItsPage) {
    SfrSimLink link(kC2Id57);
    ASSERT_EQ(link.p().C2WriteSFR(0xA7, 2), 0);
    link.sim->SetSfr(0, kRSTSRC, 0x04);
    // A decoy on the current page: if the bracket read without switching to page 0, it would save
    // 0x99 instead of 0x04.
    link.sim->SetSfr(2, kRSTSRC, 0x99);
    link.sim->SetSfr(0, 0xB0, 0x81);
    const SfrSnapshot before(*link.sim);
    link.sim->ClearSfrWrites();
    ASSERT_EQ(link.frame->PreFlashAccess(1), 0);
    EXPECT_EQ(link.frame->m_bSaveRSTSRC, 0x04);
    EXPECT_EQ(link.sim->SfrPage(), 2u);
    bool windowOpened = false;
    // The window is open just for a moment, so the final register value cannot show it. The write
    // log must contain 0x81 with bit 0x10 added, which is 0x91.
    for (const auto& w : link.sim->SfrWrites()) windowOpened = windowOpened || (w.address == 0xB0 && w.value == 0x91);
    EXPECT_TRUE(windowOpened);
    ASSERT_EQ(link.frame->PostFlashAccess(), 0);
    ExpectGivenBack(link, before, 0xA7);
}

// Both registers start with other bits set, to show that the bracket adds its bit instead of
// overwriting: 0x41 becomes 0x43, and 0x20 becomes 0xA0.
TEST(FlashBracketC2, FlashScaleAndBothMonitorBitsOnId32AreGivenBack) {
    SfrSimLink link(kC2Id32);
    link.sim->SetSfr(0, 0xB6, 0x41);
    link.sim->SetSfr(0, kVDM0CN, 0x20);
    const SfrSnapshot before(*link.sim);
    link.sim->ClearSfrWrites();
    ASSERT_EQ(link.frame->PreFlashAccess(1), 0);
    EXPECT_EQ(link.sim->Sfr(0, 0xB6), 0x43);
    EXPECT_EQ(link.sim->Sfr(0, kVDM0CN), 0xA0);
    ASSERT_EQ(link.frame->PostFlashAccess(), 0);
    ExpectGivenBack(link, before, 0xA7);
}

// An OTP device gets no monitor handling; id 5 is outside the monitor set and
// its flash-scale step is for other ids.
TEST(FlashBracketC2, DevicesWithoutMonitorStepsSendNothing) {
    {
        SfrSimLink link(kOtpId16);
        ASSERT_EQ(link.frame->PreFlashAccess(1), 0);
        ASSERT_EQ(link.frame->PostFlashAccess(), 0);
        EXPECT_TRUE(link.HostFrames().empty());
    }
    // This link talks to a scripted adapter, not the simulated chip, so the device data for id 5
    // has to be set up by hand before the bracket runs.
    qlontest::ProtocolLink link(qlontest::kC2, 5);
    ASSERT_EQ(link.t->SetTargetDependencies(0x10, 0x30, 5, 0, 0, link.t->m_pMCU), 0);
    ASSERT_EQ(link.t->PreFlashAccess(1), 0);
    ASSERT_EQ(link.t->PostFlashAccess(), 0);
    EXPECT_TRUE(link.Frames().empty());
}

// ---- JTAG ----

void PresetId7(SfrSimLink& link) {
    link.sim->SetSfr(15, 0x8A, 0x14);  // internal oscillator
    link.sim->SetSfr(15, 0x97, 0x35);  // clock select
    link.sim->SetSfr(15, 0xA3, 0xC0);  // cache lock
    link.sim->SetSfr(0, 0xB7, 0x8F);   // flash scale
    link.sim->ClearSfrWrites();
    link.sim->ClearWireLog();
}

// On page 15 the oscillator goes from 0x14 to 0x80, the clock select from 0x35 to 0x30 and the
// cache lock from 0xC0 to 0, while the flash scale on page 0 takes the device's own value. The
// core state goes from 1 to 4 and back.
TEST(FlashBracketJtag, Id7SuspendsTheCoreOnTheInternalClockAndGivesAllBack) {
    SfrSimLink link(kJtagId7);
    PresetId7(link);
    const SfrSnapshot before(*link.sim);
    ASSERT_EQ(link.frame->PreFlashAccess(1), 0);
    EXPECT_EQ(link.frame->m_DUTState, 4);
    EXPECT_EQ(link.sim->Sfr(15, 0x8A), 0x80);
    EXPECT_EQ(link.sim->Sfr(15, 0x97), 0x30);
    EXPECT_EQ(link.sim->Sfr(15, 0xA3), 0x00);
    EXPECT_EQ(link.sim->Sfr(0, 0xB7), link.frame->m_pMCU->bFLscale);
    // The preparation works on pages 0 and 15 but must leave the chip on the page it found.
    EXPECT_EQ(link.sim->SfrPage(), before.page);
    const Frames frames = link.HostFrames();
    EXPECT_TRUE(Sent(frames, {11, 2, 4, 0}));
    EXPECT_TRUE(Sent(frames, {13, 5, 0x80, 18, 0x02, 0x28, 0x00}));

    // Cleared so that the state 1 command looked for below can come only from the post.
    link.sim->ClearWireLog();
    ASSERT_EQ(link.frame->PostFlashAccess(), 0);
    EXPECT_EQ(link.frame->m_DUTState, 1);
    EXPECT_TRUE(Sent(link.HostFrames(), {11, 2, 1, 0}));
    ExpectGivenBack(link, before, 0x84);
}

TEST(FlashBracketJtag, TheGuardPostsOnEveryWayOut) {
    SfrSimLink link(kJtagId7);
    PresetId7(link);
    const SfrSnapshot before(*link.sim);
    {
        // The constructor runs the preparation and the destructor the post, so leaving the scope
        // in any way, even through a failed assertion, restores the chip. The preparation's result
        // is kept in PreStatus, which the caller has to check.
        CFlashAccessGuard bracket(*link.frame, 1);
        ASSERT_EQ(bracket.PreStatus(), 0);
        EXPECT_EQ(link.frame->m_DUTState, 4);
    }
    EXPECT_EQ(link.frame->m_DUTState, 1);
    ExpectGivenBack(link, before, 0x84);
}

TEST(FlashBracketJtag, AFlashScaleWhoseSfrReadNeverAnswersWritesNoGuessedPage) {
    SfrSimLink link(kJtagId7);
    PresetId7(link);
    const SfrSnapshot before(*link.sim);
    // Injected after the snapshot and still active when the guard's scope ends, so the post meets
    // the same endless busy as the preparation. The flash scale must keep its 0x8F, since its old
    // value was never read.
    link.sim->InjectFault({qlonsim::FaultKind::EndlessBusy});
    {
        CFlashAccessGuard bracket(*link.frame, 1);
        EXPECT_EQ(bracket.PreStatus(), 52);
    }
    link.sim->ClearFaults();
    EXPECT_EQ(link.frame->m_DUTState, 1);
    EXPECT_EQ(link.sim->Sfr(0, 0xB7), 0x8F);
    ExpectGivenBack(link, before, 0x84);
}

// ---- the chip's rule: flash changes only inside the bracket ----

// Programs one zero byte at 0x1000 as the flash engine would, after the erase.
QLON8051_STATUS ProgramZeroAt1000(SfrSimLink& link) {
    CBoardProtocol& p = link.p();
    if (link.frame->m_nPXprotocol == 1) {
        const BYTE zero = 0;
        return p.C2WriteProgramBlock(1, 0x1000, &zero);
    }
    QLON8051_STATUS status = p.SetFlashControl(0x10);
    if (status == 0) status = p.SetFlashAddress(0x1000, link.frame->m_pMCU->bCodeAddrBits);
    if (status == 0) status = p.WriteFlash(0x00);
    return status;
}

TEST(FlashBracketRule, AChipThatNeedsTheBracketTakesProgrammingOnlyInsideIt) {
    for (const Chip& chip : {kC2Id12, kJtagId7}) {
        SCOPED_TRACE(chip.interface);
        SfrSimLink link(chip);
        link.sim->RequireFlashBracket(true);
        // Tried outside the bracket first: the chip must refuse with 53 and the byte must stay
        // erased at 0xFF. The same call then succeeds inside the bracket, so the bracket is the
        // only difference.
        EXPECT_EQ(ProgramZeroAt1000(link), 53);
        EXPECT_EQ(link.sim->ReadCode(0x1000, 1), Bytes{0xFF});
        {
            CFlashAccessGuard bracket(*link.frame, 1);
            ASSERT_EQ(bracket.PreStatus(), 0);
            EXPECT_EQ(ProgramZeroAt1000(link), 0);
        }
        EXPECT_EQ(link.sim->ReadCode(0x1000, 1), Bytes{0x00});
    }
}

TEST(FlashBracketRule, AReadBracketLeavesTheMonitorOffSoProgrammingIsRefused) {
    SfrSimLink link(kC2Id12);
    link.sim->RequireFlashBracket(true);
    // The 0 asks for a read bracket, which succeeds but does not set the monitor's 0x80 bit, and
    // the chip refuses programming without it.
    CFlashAccessGuard bracket(*link.frame, 0);
    ASSERT_EQ(bracket.PreStatus(), 0);
    EXPECT_EQ(ProgramZeroAt1000(link), 53);
}

// A preparation that fails part way: its post writes back only what it read.
TEST(FlashBracketJtag, APostAfterAFailedPreparationRestoresOnlyWhatWasSaved) {
    qlontest::ProtocolLink link(qlontest::kJtag, 7);
    ASSERT_EQ(link.t->SetTargetDependencies(0x10, 0x48, 7, 0, 0, link.t->m_pMCU), 0);
    link.t->m_DUTState = 1;
    auto& a = *link.adapter;
    // On page 15 from page 0, which the core stays on while halted: the page
    // is asked for only after a change of the core's state.
    auto pagedRead = [&](BYTE value) {
        link.Ack();
        a.Answer({value});
        link.Ack();
    };
    auto pagedWrite = [&] {
        for (int i = 0; i < 3; ++i) link.Ack();
    };
    a.Answer({0x00});  // flash scale, on page 0 already
    a.Answer({0x8F});
    pagedRead(0xC0);  // cache lock
    pagedWrite();
    link.Ack();  // the oscillator's read never answers
    a.TimeOut();
    a.TimeOut();
    link.Ack();
    link.Ack();        // post: the core's state
    a.Answer({0x00});  // flash scale back
    link.Ack();
    pagedWrite();  // cache lock back
    {
        CFlashAccessGuard bracket(*link.t, 1);
        EXPECT_NE(bracket.PreStatus(), 0);
        a.outputReports.clear();  // from here on: the post
        a.readMarks.clear();
    }
    EXPECT_EQ(link.t->m_DUTState, 1);
    const Frames frames = link.Frames();
    EXPECT_TRUE(Sent(frames, {11, 2, 1, 0}));
    EXPECT_TRUE(Sent(frames, {3, 2, 0xB7, 0x8F}));
    EXPECT_TRUE(Sent(frames, {3, 2, 0xA3, 0xC0}));
    for (const Bytes& f : frames) EXPECT_FALSE(f.size() == 4 && f[0] == 3 && (f[2] == 0x8A || f[2] == 0x97));
}

// ---- extended SFR block on a page ----

TEST(FlashXsfrBlock, ReadsOnThePageAskedAndSwitchesBack) {
    SfrSimLink link(kC2Id12);
    link.sim->SetSfr(0, kRSTSRC, 0x11);
    link.sim->SetSfr(3, kRSTSRC, 0x33);
    ASSERT_EQ(link.p().C2WriteSFR(0xA7, 3), 0);
    link.sim->ClearWireLog();
    BYTE value = 0;
    ASSERT_EQ(link.frame->GetXSFRBlock(1, &value, kRSTSRC, 0), 0);
    EXPECT_EQ(value, 0x11);
    EXPECT_EQ(link.sim->SfrPage(), 3u);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x28, 0xA7, 1}, {0x29, 0xA7, 1, 0}, {0x28, kRSTSRC, 1}, {0x29, 0xA7, 1, 3}}));
    link.sim->ClearWireLog();
    ASSERT_EQ(link.frame->GetXSFRBlock(1, &value, kRSTSRC, 256), 0);  // 256: no switch
    EXPECT_EQ(value, 0x33);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x28, kRSTSRC, 1}}));  // the page is known from the switch back
}

// ---- one-time-programmable write mode ----

TEST(FlashOtpMode, SetAndClearWriteTheirSequences) {
    SfrSimLink link(kOtpId16);
    ASSERT_EQ(link.frame->SetOTPModeWrite(), 0);
    // Whole lists are compared, so the order and number of the writes are fixed as well as their
    // values.
    EXPECT_EQ(link.HostFrames(), (Frames{{0x37, 0x02, 1, 0x04}, {0x37, 0xDF, 1, 0x40}, {0x37, 0xDF, 1, 0x58}}));
    link.sim->ClearWireLog();
    ASSERT_EQ(link.frame->ClearOTPModeWrite(), 0);
    EXPECT_EQ(link.HostFrames(), (Frames{{0x37, 0xDF, 1, 0x40},
                                         {0x37, 0xDF, 1, 0x00},
                                         {0x37, 0x02, 1, 0x02},
                                         {0x37, 0x02, 1, 0x04},
                                         {0x37, 0x02, 1, 0x01}}));
}

TEST(FlashOtpMode, ARefusedWriteEndsTheSequenceAndOtherDevicesSendNothing) {
    SfrSimLink otp(kOtpId16);
    otp.sim->InjectFault({qlonsim::FaultKind::Ack, 0x37, 1, 0x02});
    EXPECT_EQ(otp.frame->ClearOTPModeWrite(), 53);
    // The refused first write must be the last one sent: one frame instead of the five of the full
    // sequence.
    EXPECT_EQ(otp.HostFrames().size(), 1u);

    SfrSimLink flash(kC2Id12);
    // On a device of another kind both calls succeed without sending anything, so a caller need
    // not check the device type first.
    EXPECT_EQ(flash.frame->SetOTPModeWrite(), 0);
    EXPECT_EQ(flash.frame->ClearOTPModeWrite(), 0);
    EXPECT_TRUE(flash.HostFrames().empty());
}

}  // namespace
