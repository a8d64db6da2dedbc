// Lock bytes read at connect: a plain flash read on an unlocked chip, the
// mirror SFR on its page on a read-locked one, with the page put back.
#include "DeviceConfig.h"
#include "SimConnection.h"

namespace conntest {
namespace {

struct LockCase {
    const char* name;
    SimChip chip;
    uint32_t readLock;
    BYTE value;        // stored at the read-lock address
    bool viaMirror;    // the chip is read-locked: only the mirror SFR shows the byte
    BYTE mirrorSfr;
};

class LockByte : public ::testing::TestWithParam<LockCase> {};

bool ReadsSfr(const Frames& frames, BYTE sfr) {
    for (const auto& f : frames)
        if (f.size() >= 2 && f[0] == 0x36 && f[1] == sfr) return true;
    return false;
}

TEST_P(LockByte, IsReadIntoTheImageAndThePageIsPutBack) {
    const LockCase& lc = GetParam();
    SimConnection c(lc.chip);
    c.ConnectQuietly();
    ASSERT_EQ(c.frame().m_pMCU->dwReadLock, lc.readLock);
    c.sim->WriteCode(lc.readLock, {lc.value});
    const unsigned page = c.sim->SfrPage();
    BYTE got = 0;
    ASSERT_EQ(c.frame().ReadLockByte(lc.readLock, &got, 1), 0);
    EXPECT_EQ(got, lc.value);
    EXPECT_EQ(c.frame().pCodeSpaceBuffer[lc.readLock], lc.value);
    EXPECT_EQ(ReadsSfr(c.HostFrames(), lc.mirrorSfr), lc.viaMirror);
    EXPECT_EQ(c.sim->SfrPage(), page);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, LockByte,
    ::testing::Values(LockCase{"Unlocked12", kPagedC2, 0x7DFF, 0xFF, false, 0xB5},
                      LockCase{"ReadLocked12", kPagedC2, 0x7DFF, 0x08, true, 0xB5},
                      LockCase{"ReadLockedBanked32", kBankedC2, 0x1FBFF, 0x00, true, 0xB6},
                      LockCase{"ReadLockedComplement57", SimChip{"C2", 57, 0x10}, 0xF7FF, 0x02, true, 0xB5},
                      LockCase{"UnlockedJtag", kPlainJtag, 0x1DFF, 0xFF, false, 0xB5}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace conntest
