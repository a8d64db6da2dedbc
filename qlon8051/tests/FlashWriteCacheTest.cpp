// The flash write cache saved before a download and restored after it,
// against the simulated adapter: what the restore programs where, and the
// core and registers given back on every way out.
#include <gtest/gtest.h>

#include "ProtocolLink.h"
#include "SfrSimLink.h"

namespace {

using namespace sfrtest;

constexpr Chip kC2Id12{"C2", 12, 0x67};
constexpr Chip kJtagId7{"JTAG", 7, 0x48};

// ---- the flash write cache ----

TEST(FlashWriteCache, Id12RestoresTheSlotWithOneByteTwoPagesBelowTheReservedArea) {
    SfrSimLink link(kC2Id12);
    // Writes outside the marked range are logged by the simulator as unmarked, which is how the
    // restore's own writes are told apart from those of a download.
    link.sim->MarkFlashBlocks(0, 0x200);  // what the download programs
    const SfrSnapshot before(*link.sim);
    link.sim->ClearSfrWrites();
    // The save has to come first: it fills m_saveWriteCache, and the restore programs from there.
    ASSERT_EQ(link.frame->SaveCacheWriteSlot(), 0);
    EXPECT_EQ(link.frame->m_saveWriteCache[0], 0xFF);
    ASSERT_EQ(link.frame->RestoreCacheWriteSlot(), 0);
    const auto unmarked = link.sim->UnmarkedFlashWrites();
    ASSERT_EQ(unmarked.size(), 1u);
    // 0x7E00 - 2 * 0x200 = 0x7A00. Programming 0xFF clears no bits, so the flash content at that
    // address stays as it was.
    EXPECT_EQ(unmarked[0].address, 0x7E00u - 2 * 0x200u);
    EXPECT_EQ(unmarked[0].value, 0xFF);
    ExpectGivenBack(link, before, 0xA7);
}

struct SectorCase {
    uint8_t writeLock;
    uint32_t target;
};

TEST(FlashWriteCache, Id7RestoresThreeBytesAtTheFirstSectorItsWriteLockAllows) {
    // A set bit allows writing to its sector. 0xFF allows sector 0 at address 0; 0xFC has bits 0
    // and 1 clear, so the first allowed one is sector 2, at 2 * 0x4000 = 0x8000.
    for (const SectorCase& c : {SectorCase{0xFF, 0x0000}, SectorCase{0xFC, 0x8000}}) {
        SCOPED_TRACE(testing::Message() << "write lock 0x" << std::hex << int{c.writeLock});
        SfrSimLink link(kJtagId7);
        link.sim->WriteCode(link.frame->m_pMCU->dwWriteLock, {c.writeLock});
        link.sim->SetSfr(15, 0xA1, 0x01);  // the cache was in use
        // Covers 0x1000 to 0x13FF, away from both targets, so the restored bytes show up as
        // unmarked writes.
        link.sim->MarkFlashBlocks(0x1000, 0x400);
        ASSERT_EQ(link.frame->SaveCacheWriteSlot(), 0);
        EXPECT_EQ(link.frame->m_DUTState, 1);
        const BYTE* cache = link.frame->m_saveWriteCache;
        // Four bytes are saved, yet the restore programs three, at consecutive addresses from the
        // target.
        EXPECT_EQ(Bytes(cache, cache + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
        ASSERT_EQ(link.frame->RestoreCacheWriteSlot(), 0);
        EXPECT_EQ(link.frame->m_DUTState, 1);
        std::vector<uint32_t> where;
        for (const auto& w : link.sim->UnmarkedFlashWrites()) where.push_back(w.address);
        EXPECT_EQ(where, (std::vector<uint32_t>{c.target, c.target + 1, c.target + 2}));
    }
}

TEST(FlashWriteCache, AWriteLockOfZeroFailsTheRestoreAndStillPosts) {
    SfrSimLink link(kJtagId7);
    link.sim->SetSfr(15, 0xA1, 0x01);
    ASSERT_EQ(link.frame->SaveCacheWriteSlot(), 0);
    // Set between save and restore, so the save still succeeds. With no bit set there is no sector
    // to write to, and the restore gives up with 101 before it programs anything.
    link.sim->WriteCode(link.frame->m_pMCU->dwWriteLock, {0x00});
    EXPECT_EQ(link.frame->RestoreCacheWriteSlot(), 101);
    EXPECT_EQ(link.frame->m_DUTState, 1);
    EXPECT_TRUE(link.sim->UnmarkedFlashWrites().empty());
}

TEST(FlashWriteCache, AFailedCacheByteReadGivesTheCoreItsStateBack) {
    SfrSimLink link(kJtagId7);
    link.sim->SetSfr(15, 0xA1, 0x01);
    // Lets command 12 go unanswered once, which breaks the save after it has changed the core's
    // state.
    link.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 12, 1});
    EXPECT_NE(link.frame->SaveCacheWriteSlot(), 0);
    EXPECT_EQ(link.frame->m_DUTState, 1);
    // Checking the last frame shows that the state was given back on the wire, after the failed
    // read, and not just in m_DUTState.
    EXPECT_EQ(link.HostFrames().back(), (Bytes{11, 2, 1, 0}));
}

struct NoSlotCase {
    WORD hardwareId;
    BYTE derivative;
};

TEST(FlashWriteCache, DevicesWithoutASlotSendNothing) {
    for (const NoSlotCase& c : {NoSlotCase{20, 0x00}, NoSlotCase{15, 0xC1}, NoSlotCase{7, 0x48}}) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.hardwareId);
        qlontest::ProtocolLink link(c.hardwareId == 7 ? qlontest::kJtag : qlontest::kC2, c.hardwareId);
        ASSERT_EQ(link.t->SetTargetDependencies(0x10, c.derivative, c.hardwareId, 0, 0, link.t->m_pMCU), 0);
        // Id 7 whose cache control byte had bit 0 clear has nothing to restore.
        if (c.hardwareId != 7) {
            EXPECT_EQ(link.t->SaveCacheWriteSlot(), 0);
        }
        EXPECT_EQ(link.t->RestoreCacheWriteSlot(), 0);
        // Covers both calls at once: success must come without a single frame, so a device with no
        // slot is left undisturbed.
        EXPECT_TRUE(link.Frames().empty());
    }
}

}  // namespace
