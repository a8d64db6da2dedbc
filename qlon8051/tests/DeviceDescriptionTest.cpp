// The device record and the description sequence: identity check, code
// memory map, scratch-pad image, save addresses, RAM sizes, C2 debug
// registers and breakpoint count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "BoardIF.h"
#include "DeviceTables.h"
#include "DeviceConfig.h"
#include "PartNames.h"
#include "TestFrame.h"
#include "qlon/Settings.h"

namespace {

using qlontest::TestFrame;

// Describes a chip on the frame's record as a connect does: hardware id 0 first.
QLON8051_STATUS Describe(TestFrame& t, WORD hw, BYTE deriv) {
    // ExportMCUStruct hands out the frame's own record, the pointer m_pMCU holds, so what the two
    // calls below write is what the tests later read through t->m_pMCU.
    MCUstruct* mcu = t->ExportMCUStruct();
    // A row sets only some members and a derivative without a row sets none, so this first pass
    // decides what remains. Id 2 with derivative 0x10, for example, ends with the 0x8080 code
    // bytes written here.
    EXPECT_EQ(t->SetTargetDependencies(0, 0, 0, 0, 0, mcu), 0);
    // The derivative comes before the hardware id in this call, while ValidID, SetRamSize and
    // SetCodeMemoryData take the hardware id first. Both are integers, so a swapped pair would
    // compile and describe another chip.
    return t->SetTargetDependencies(0, deriv, hw, 0, 0, mcu);
}

// Construction alone must leave a complete record, with nothing connected. Tests that use a frame
// without calling Describe rely on these values as their starting point.
TEST(DeviceRecord, FreshLibraryDescribesHardwareId0) {
    TestFrame t;
    const MCUstruct& m = *t->m_pMCU;
    EXPECT_EQ(t->ExportMCUStruct(), t->m_pMCU);
    EXPECT_EQ(m.hardwareId, 0);
    EXPECT_EQ(m.bDSRderiv, 0);
    // 0x8080 is 32 KiB plus 128 bytes. The reserved area 0x7E00 to 0x7FFF is one 0x200-byte page
    // inside it, and the two lock bytes sit directly below, at 0x7DFF for reading and 0x7DFE for
    // writing.
    EXPECT_EQ(m.dwCodeSz, 0x8080u);
    EXPECT_EQ(m.dwScratchSz, 0u);
    EXPECT_EQ(m.dwPageSize, 0x200u);
    EXPECT_EQ(m.dwLockSectorSize, 0x1000u);
    EXPECT_EQ(m.dwReserveStart, 0x7E00u);
    EXPECT_EQ(m.dwReserveEnd, 0x7FFFu);
    EXPECT_EQ(m.dwReadLock, 0x7DFFu);
    EXPECT_EQ(m.dwWriteLock, 0x7DFEu);
    EXPECT_EQ(m.bFLscale, 6);
    EXPECT_EQ(m.bCodeAddrBits, 16);
    EXPECT_EQ(m.dwRamSz, 256u);
    EXPECT_EQ(m.dwXRamSz, 0u);
    EXPECT_EQ(m.nHardwareBP, 4);
    EXPECT_EQ(m.bSFRset, 0);
    EXPECT_FALSE(m.isCodeBanked);
    EXPECT_STREQ(m.sName, devtables::PartName(0, 0).c_str());
    EXPECT_EQ(t->m_sDeviceString, m.sName);
    // The database must have a current table from the start, because ids without hard-coded rows
    // are looked up in whichever table is current. The assertion also guards the dereference on
    // the next line.
    ASSERT_NE(t->m_cXmlServices.CurrentTable(), nullptr);
    EXPECT_EQ(t->m_cXmlServices.CurrentTable()->hardwareId, 0);
    EXPECT_FALSE(t->m_bOTPDevice);
    EXPECT_FALSE(t->m_bFFDDevice);
}

// The construction still completes when memory runs out, and a null m_pMCU is the sign of it, so
// code that takes the record from a new frame has to test the pointer first.
TEST(DeviceRecord, NoRecordWhenAnImageCannotBeAllocated) {
    TestFrame t(2);
    EXPECT_EQ(t->m_pMCU, nullptr);
}

// Acceptance goes by the pair, not by the hardware id alone: id 9 takes 0x58 and 0x59 but neither
// 0x57 nor 0x66, while id 0 takes even 0x99. Being describable is not enough either, since 21 with
// 0x9E is refused here although the scratch-pad test describes it.
TEST(IdentityCheck, AcceptedAndRejectedChips) {
    struct Case {
        WORD hw;
        BYTE deriv;
        bool valid;
    };
    const Case cases[] = {
        {0, 0x00, true},   {0, 0x99, true},   {7, 0x48, true},   {8, 0x01, true},   {9, 0x57, false},
        {9, 0x58, true},   {9, 0x59, true},   {9, 0x66, false},  {10, 0x2C, true},  {10, 0x61, true},
        {10, 0xB0, false}, {36, 0xD0, true},  {36, 0xD1, false}, {37, 0x51, true},  {48, 0x05, true},
        {60, 0x01, true},  {21, 0x9E, false}, {26, 0xBE, false}, {33, 0x01, false}, {38, 0xD0, false},
        {39, 0xD0, false}, {45, 0xD0, false}, {46, 0xD0, false}, {47, 0xD0, false}, {49, 0x00, false},
        {51, 0x00, false}, {53, 0x00, false}, {55, 0x00, false}, {56, 0x00, false}, {61, 0x00, false},
        {255, 0x00, false},
    };
    TestFrame t;
    for (const Case& c : cases) EXPECT_EQ(t->ValidID(c.hw, 0x12, c.deriv) != 0, c.valid) << c.hw << "/" << int(c.deriv);
}

// The sets are compared whole, so an id added to one table and forgotten in another fails here.
// Adding a chip means changing the expected sets together with the tables.
TEST(DeviceTables, WhichIdsTheTablesHold) {
    // Ids outside these sets are described from the property database.
    const std::set<int> hardCoded = [] {
        // Ids 0 to 60 without five gaps, which makes 56 ids that must have both code map rows and
        // RAM rows.
        std::set<int> ids;
        for (int hw = 0; hw <= 60; ++hw)
            if (hw != 49 && hw != 51 && hw != 53 && hw != 55 && hw != 56) ids.insert(hw);
        return ids;
    }();
    std::set<int> codeMap, ram, c2, accepted;
    TestFrame t;
    // The scan goes past 60, and past what a byte can hold, so a stray row with a high id turns up
    // as an extra member of a set.
    for (int hw = 0; hw < 300; ++hw) {
        if (devtables::HasCodeMapRows(hw)) codeMap.insert(hw);
        if (devtables::HasRamRows(hw)) ram.insert(hw);
        if (devtables::FindC2SfrRow(hw)) c2.insert(hw);
        // An id counts as accepted as soon as one of the 256 possible derivatives passes, hence
        // the break at the first hit.
        for (int d = 0; d < 256; ++d)
            if (t->ValidID(static_cast<WORD>(hw), 0, static_cast<BYTE>(d))) {
                accepted.insert(hw);
                break;
            }
    }
    EXPECT_EQ(codeMap, hardCoded);
    EXPECT_EQ(ram, hardCoded);
    // Seven low ids have no C2 register row, but 4 among them does. Id 36 has a row as well,
    // though one that sets none of the registers checked further down.
    std::set<int> c2Expected = hardCoded;
    for (int hw : {0, 1, 2, 3, 5, 6, 7}) c2Expected.erase(hw);
    EXPECT_EQ(c2, c2Expected);
    // Every chip a connect accepts is described without the database.
    EXPECT_TRUE(std::includes(codeMap.begin(), codeMap.end(), accepted.begin(), accepted.end()));
    // Thirteen ids drop out of 0 to 60, which leaves 48. Eight of them, such as 21 and 45, do have
    // table rows and are merely refused by ValidID.
    std::set<int> acceptedExpected;
    for (int hw = 0; hw <= 60; ++hw) acceptedExpected.insert(hw);
    for (int hw : {21, 26, 33, 38, 39, 45, 46, 47, 49, 51, 53, 55, 56}) acceptedExpected.erase(hw);
    EXPECT_EQ(accepted, acceptedExpected);
}

// In many rows the lock bytes are tied to the reserved area. For id 7 with 0x48 the code size
// 0x20000 needs 17 address bits, the reserved area is the last 0x400-byte page from 0x1FC00, and
// the read lock is the byte before it, 0x1FBFF. Rows such as id 25 break this pattern, so the
// values cannot be computed from each other.
TEST(CodeMemoryMap, RowsOfTheTable) {
    struct Case {
        WORD hw;
        BYTE deriv;
        DWORD code, scratch, page, lockSector, reserveStart, reserveEnd, readLock, writeLock;
        BYTE flScale, addrBits;
    };
    const Case cases[] = {
        {9, 0x58, 0x4000, 0, 0x200, 0x200, 0x3E00, 0x3FFF, 0x3DFF, 0x3DFF, 6, 16},
        {2, 0x24, 0x8080, 0, 0x200, 0x1000, 0x3E00, 0x7FFF, 0x3DFF, 0x3DFE, 6, 16},
        {3, 0x29, 0x8000, 0x80, 0x200, 0x2000, 0x8000, 0xFFFF, 0x7FFF, 0x7FFE, 1, 16},
        {7, 0x48, 0x20000, 0x100, 0x400, 0x4000, 0x1FC00, 0x1FFFF, 0x1FBFF, 0x1FBFE, 0x31, 17},
        {7, 0x6E, 0x10000, 0x100, 0x400, 0x4000, 0x10000, 0x1FFFF, 0xFFFF, 0xFFFE, 0x31, 17},
        {4, 0x26, 0x1000, 0, 0x200, 0x1000, 0x1000, 0x1FFF, 0xFFF, 0xFFF, 6, 16},  // scale kept
        {25, 0xBB, 0x2000, 0x80, 0x200, 0x200, 0x3E00, 0x3FF7, 0x3FF8, 0x3FF8, 6, 16},
        {25, 0xBA, 0x4000, 0x80, 0x200, 0x200, 0x3E00, 0x3FF7, 0x3FF8, 0x3FF8, 6, 16},
        {32, 0xDA, 0x18000, 0, 0x200, 0x4000, 0x18000, 0x1FFFF, 0x17FFF, 0x17FFF, 0x31, 17},
        {47, 0x00, 0xA00, 0, 0x200, 0x200, 0x800, 0xA00, 0x7F7, 0x7F7, 6, 16},
        {50, 0x41, 0x10000, 0, 0x200, 0x200, 0xFC00, 0xFFBF, 0xFBFF, 0xFBBF, 6, 16},
        {52, 0x01, 0x10000, 0, 0x200, 0x200, 0xFC00, 0xFFBF, 0xFBFF, 0xFBFF, 6, 16},
        {54, 0x40, 0x10000, 0, 0x200, 0x200, 0xFC00, 0xFFBF, 0xFBFF, 0xFBFF, 6, 16},
        {58, 0x01, 0x10000, 0, 0x200, 0x200, 0xFC00, 0xFFBF, 0xFBFF, 0xFBFF, 6, 16},
        {59, 0x11, 0x10000, 0, 0x800, 0x800, 0xF800, 0xFFBF, 0xF7FF, 0xF7FF, 6, 16},
        // A derivative without a row keeps hardware id 0's map.
        {2, 0x10, 0x8080, 0, 0x200, 0x1000, 0x7E00, 0x7FFF, 0x7DFF, 0x7DFE, 6, 16},
        {48, 0x40, 0x8080, 0, 0x200, 0x1000, 0x7E00, 0x7FFF, 0x7DFF, 0x7DFE, 6, 16},
    };
    for (const Case& c : cases) {
        // Each case gets a new frame, because members that a row does not set would otherwise
        // carry values over from the case before.
        TestFrame t;
        ASSERT_EQ(Describe(t, c.hw, c.deriv), 0) << c.hw;
        const MCUstruct& m = *t->m_pMCU;
        // Both arrays list the fields in the same order, and a failure prints only the index: 0 is
        // the code size, 7 the write lock. A field added to one array has to go to the same place
        // in the other.
        const DWORD got[] = {m.dwCodeSz,       m.dwScratchSz,  m.dwPageSize, m.dwLockSectorSize,
                             m.dwReserveStart, m.dwReserveEnd, m.dwReadLock, m.dwWriteLock};
        const DWORD want[] = {c.code,         c.scratch,     c.page,     c.lockSector,
                              c.reserveStart, c.reserveEnd, c.readLock, c.writeLock};
        for (size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], want[i]) << c.hw << "/" << int(c.deriv) << " field " << i;
        EXPECT_EQ(m.bFLscale, c.flScale) << c.hw;
        EXPECT_EQ(m.bCodeAddrBits, c.addrBits) << c.hw;
        EXPECT_EQ(m.hardwareId, c.hw);
        EXPECT_EQ(m.bDSRderiv, c.deriv);
    }
}

// Both descriptions run on one frame, so the flag and the size of 0x1C00 bytes (7 KiB) set by
// derivative 0x51 are really there to be cleared. Left standing, they would make 0xD0 of the same
// id look like a part with protected firmware.
TEST(CodeMemoryMap, ProtectedFirmwareIsClearedByTheNextDescription) {
    TestFrame t;
    ASSERT_EQ(Describe(t, 37, 0x51), 0);
    EXPECT_TRUE(t->m_bFFDDevice);
    EXPECT_EQ(t->m_pMCU->dwProtectedFWSz, 0x1C00u);
    ASSERT_EQ(Describe(t, 37, 0xD0), 0);
    EXPECT_FALSE(t->m_bFFDDevice);
    EXPECT_EQ(t->m_pMCU->dwProtectedFWSz, 0u);
}

// The 1024-byte image is written whole: 0xFF for as many bytes as the scratch pad has, zero for
// the rest. Id 3 with 0x1C gives 128 bytes of 0xFF and 896 zeros, and id 9 without a scratch pad
// gives 1024 zeros.
TEST(CodeMemoryMap, ScratchPadImageFollowsTheScratchSize) {
    struct Case {
        WORD hw;
        BYTE deriv;
        size_t erased;
        DWORD scratchStart;
    };
    const Case cases[] = {{21, 0x9E, 1024, 0xFC00}, {22, 0x01, 1024, 0}, {9, 0x58, 0, 0}, {3, 0x1C, 0x80, 0},
                          {31, 0xD0, 0x200, 0}};
    for (const Case& c : cases) {
        TestFrame t;
        // 0x5A is neither of the two values a description writes, so a byte that was skipped fails
        // one of the counts.
        std::memset(t->pScratchSpaceBuffer, 0x5A, 1024);
        ASSERT_EQ(Describe(t, c.hw, c.deriv), 0);
        const BYTE* image = t->pScratchSpaceBuffer;
        EXPECT_EQ(std::count(image, image + c.erased, 0xFF), static_cast<long>(c.erased)) << c.hw;
        EXPECT_EQ(std::count(image + c.erased, image + 1024, 0), static_cast<long>(1024 - c.erased)) << c.hw;
        EXPECT_EQ(t->m_pMCU->dwScratchStart, c.scratchStart) << c.hw;
    }
}

TEST(CodeMemoryMap, ScratchFillNeverRunsPastTheImage) {
    TestFrame t;
    // Table 7's parts read from the database: a 256-byte scratch pad, banked code.
    ASSERT_EQ(t->m_cXmlServices.loadPartData(7), 0);
    // Id 49 has no hard-coded row, so this call takes derivative 0x48 from the table loaded above.
    // The 0x20000 bytes it finds exceed the 64 KiB that 16 address bits reach, and the part is
    // marked as banked.
    ASSERT_EQ(t->SetCodeMemoryData(49, 0x48, t->m_pMCU), 0);
    EXPECT_EQ(t->m_pMCU->dwScratchSz, 0x100u);
    EXPECT_EQ(t->m_pMCU->dwCodeSz, 0x20000u);
    EXPECT_TRUE(t->m_pMCU->isCodeBanked);
    // A derivative without a row keeps the size; an oversized one fills 1 KiB only.
    t->m_pMCU->dwScratchSz = 5000;
    // Id 2 has no row for 0x10, so the planted 5000 is still the scratch size when the fill runs,
    // and only the limit of 1024 keeps it inside the buffer.
    ASSERT_EQ(t->SetCodeMemoryData(2, 0x10, t->m_pMCU), 0);
    EXPECT_EQ(std::count(t->pScratchSpaceBuffer, t->pScratchSpaceBuffer + 1024, 0xFF), 1024);
}

TEST(DescriptionSequence, FailuresAndTheDatabasePath) {
    {
        // No table for 51: nothing is written.
        TestFrame t;
        // The copy covers the identification fields too. Status 66 for id 51 has to come before
        // the first write, unlike the case of id 49 below, which records its id and then fails.
        MCUstruct before = *t->m_pMCU;
        EXPECT_EQ(t->SetTargetDependencies(1, 0x30, 51, 2, 3, t->m_pMCU), 66);
        EXPECT_EQ(std::memcmp(&before, t->m_pMCU, sizeof before), 0);
    }
    {
        // 49 keeps hardware id 0's table: a derivative it lacks ends with 66
        // after the identification fields are recorded.
        TestFrame t;
        EXPECT_EQ(t->SetTargetDependencies(1, 0x99, 49, 2, 3, t->m_pMCU), 66);
        EXPECT_EQ(t->m_pMCU->hardwareId, 49);
        EXPECT_EQ(t->m_pMCU->dwCodeSz, 0x8080u);
    }
    {
        // A derivative of table 0 is described from the database.
        TestFrame t;
        // The frame was built with id 0's map, which equals what table 0 gives. Replacing it first
        // means that the 0x8080 expected below can only have come from the database.
        ASSERT_EQ(Describe(t, 42, 0xD0), 0);  // leaves a different map in the record
        // The description of 49 reads the current table and does not choose one, so the table has
        // to be loaded before the call.
        ASSERT_EQ(t->m_cXmlServices.loadPartData(0), 0);
        EXPECT_EQ(t->SetTargetDependencies(0, 0x03, 49, 0, 0, t->m_pMCU), 0);
        EXPECT_EQ(t->m_pMCU->dwCodeSz, 0x8080u);
        EXPECT_EQ(t->m_pMCU->dwScratchSz, 0u);
        EXPECT_EQ(t->m_pMCU->bCodeAddrBits, 16);
        EXPECT_EQ(t->m_pMCU->bFLscale, 6);
        EXPECT_TRUE(t->m_bOTPDevice);  // decided by the hardware id
        // The database path fills in the memory map, but this id gets the placeholder name and not
        // a part name.
        EXPECT_STREQ(t->m_pMCU->sName, "unknown");
    }
    {
        TestFrame t;
        // A null record is reported as 48 and never dereferenced.
        EXPECT_EQ(t->SetTargetDependencies(0, 0, 0, 0, 0, nullptr), 48);
    }
}

// One frame serves all the cases, so the flag must be cleared as well as set: 45 sets it, 0 clears
// it, 49 sets it again and 60 clears it.
TEST(DescriptionSequence, OneTimeProgrammableIds) {
    const std::pair<WORD, bool> cases[] = {{16, true},  {19, true},  {23, true}, {27, true}, {38, true},
                                           {45, true},  {0, false},  {15, false}, {28, false}, {37, false},
                                           {49, true},  {60, false}};
    TestFrame t;
    for (auto [hw, otp] : cases) {
        t->SetOTPDevice(hw);
        EXPECT_EQ(t->m_bOTPDevice != 0, otp) << hw;
    }
}

// The members are filled by position, both in Read and in the expected rows. All are BYTE, so two
// exchanged entries compile without complaint; keep the three orders the same. Two of the 21
// values, psctlMask and clkselMask, are masks and not addresses.
struct SaveAddrs {
    BYTE pc, acc, psw, r0, r1, r2, dp, dsrCntl, extrnHigh, sfrPage, psctl, psctlMask, flkey, flscl, clksel, clkselMask,
        clkmode, pspage, pcon1, can0cn, cch0lc;
    // The defaulted comparison takes in every member, so one EXPECT_EQ checks a whole row, and a
    // member added later is compared without further work.
    bool operator==(const SaveAddrs&) const = default;
};

SaveAddrs Read(const CMainFrame& f) {
    return {f.m_PCSaveAddr,     f.m_ACCSaveAddr,     f.m_PSWSaveAddr,     f.m_R0SaveAddr,      f.m_R1SaveAddr,
            f.m_R2SaveAddr,     f.m_DPSaveAddr,      f.m_DSRCntl,         f.m_ExtrnAddrHigh,   f.m_SFRPageSaveAddr,
            f.m_PSCtlSaveAddr,  f.m_PSCtlSaveMask,   f.m_FLKeySaveAddr,   f.m_FLSCLSaveAddr,   f.m_CLKSELSaveAddr,
            f.m_CLKSELSaveMask, f.m_CLKMODESaveAddr, f.m_PSPAGESaveAddr,  f.m_PCON1SaveAddr,   f.m_CAN0CNSaveAddr,
            f.m_CCH0LCSaveAddr};
}

TEST(SaveAddresses, RowsOverJtagAndC2) {
    TestFrame t;
    // SetPrivateRamAddr reads the protocol member when it runs, 0 for JTAG and 1 for C2, so the
    // protocol has to be set before each call.
    t->m_nPXprotocol = 0;
    t->SetPrivateRamAddr(7, 0, 0);
    //                        pc    acc   psw   r0    r1    r2    dp    cntl  xhigh page  psctl mask  flkey flscl clk   ckmsk mode  pspg  pcon1 can   cch
    // FLKEY is not reset: 0x2A stays from the construction's description over C2.
    EXPECT_EQ(Read(*t), (SaveAddrs{0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2E, 0x31, 0x29, 0x33, 0x07, 0x2A, 0, 0, 0xFF, 0, 0x2A, 0, 0, 0}));
    t->m_nPXprotocol = 1;
    t->SetPrivateRamAddr(7, 0, 0);
    // Over C2 the flash registers go to 0x29 and 0x2A, where the SFR page and
    // PSPAGE of this chip are kept too.
    EXPECT_EQ(Read(*t), (SaveAddrs{0x20, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2E, 0x31, 0x29, 0x29, 0x07, 0x2A, 0, 0, 0xFF, 0, 0x2A, 0, 0, 0}));

    // Id 39 keeps its registers elsewhere: DP at 0x3E and ACC at 0x39, where id 7 has 0x27 and
    // 0x22. The PC stays at 0x20 for both.
    t->SetPrivateRamAddr(39, 0, 0);
    EXPECT_EQ(t->m_DPSaveAddr, 0x3E);
    EXPECT_EQ(t->m_ACCSaveAddr, 0x39);
    EXPECT_EQ(t->m_PCSaveAddr, 0x20);
    EXPECT_EQ(t->m_ExtrnAddrHigh, 0x32);
}

TEST(SaveAddresses, MembersNotResetKeepTheirValues) {
    TestFrame t;
    t->m_nPXprotocol = 0;
    t->SetPrivateRamAddr(42, 0, 0);
    // The mask is planted by hand between the two calls, so finding 0x0F afterwards proves that
    // the second call did not touch it. The CLKSEL mask, by contrast, must read 0xFF.
    t->m_PSCtlSaveMask = 0x0F;
    t->SetPrivateRamAddr(16, 0, 0);
    EXPECT_EQ(t->m_SFRPageSaveAddr, 0x35);
    EXPECT_EQ(t->m_FLSCLSaveAddr, 0x38);
    EXPECT_EQ(t->m_PSCtlSaveMask, 0x0F);
    EXPECT_EQ(t->m_PSPAGESaveAddr, 0);
    EXPECT_EQ(t->m_CLKSELSaveAddr, 0);
    EXPECT_EQ(t->m_CLKSELSaveMask, 0xFF);
}

// SetTargetDependencies picks the save addresses before it updates m_bOTPDevice, so the choice
// follows the chip described before. Changing the order of those steps changes the addresses
// expected here.
TEST(SaveAddresses, C2FlashRegistersFollowThePreviousOtpFlag) {
    TestFrame t;  // C2
    ASSERT_EQ(Describe(t, 16, 0x85), 0);  // one-time-programmable
    ASSERT_TRUE(t->m_bOTPDevice);
    // This is called directly and not through Describe, whose pass over id 0 would clear the flag
    // first. With the flag still set from id 16, PSCTL goes to 0x33, the address id 7 has over
    // JTAG, although the protocol is C2.
    ASSERT_EQ(t->SetTargetDependencies(0, 0x48, 7, 0, 0, t->m_pMCU), 0);
    EXPECT_EQ(t->m_PSCtlSaveAddr, 0x33);
    EXPECT_FALSE(t->m_bOTPDevice);
    // Now the flag is clear when the addresses are picked, so the same chip gets the C2 addresses
    // 0x29 and 0x2A.
    ASSERT_EQ(Describe(t, 7, 0x48), 0);
    EXPECT_EQ(t->m_PSCtlSaveAddr, 0x29);
    EXPECT_EQ(t->m_FLKeySaveAddr, 0x2A);
}

// The save area is 0x20 to 0x3F, both ends included, and 0 stands for a register that is not
// saved. The five checks pin these borders before the loop relies on them.
TEST(SaveAddresses, EveryAddressLiesInTheSaveAreaOrIsUnused) {
    EXPECT_FALSE(IsSaveAreaAddr(0x00));
    EXPECT_FALSE(IsSaveAreaAddr(0x1F));
    EXPECT_TRUE(IsSaveAreaAddr(0x20));
    EXPECT_TRUE(IsSaveAreaAddr(0x3F));
    EXPECT_FALSE(IsSaveAreaAddr(0x40));
    for (int protocol : {0, 1})
        for (WORD hw = 0; hw <= 64; ++hw) {
            // A new frame for each pair of protocol and id keeps members that are not reset from
            // coming from the id before. The ids run on to 64, so some without a row of their own
            // are tried too.
            TestFrame t;
            t->m_nPXprotocol = protocol;
            t->SetPrivateRamAddr(hw, 0, 0);
            const CMainFrame& f = *t;
            // The two save masks are left out, since a value such as 0xFF is no address and would
            // fail the range check.
            const BYTE addrs[] = {f.m_PCSaveAddr,      f.m_ACCSaveAddr,    f.m_PSWSaveAddr,     f.m_R0SaveAddr,
                                  f.m_R1SaveAddr,      f.m_R2SaveAddr,     f.m_DPSaveAddr,      f.m_DSRCntl,
                                  f.m_ExtrnAddrHigh,   f.m_SFRPageSaveAddr, f.m_PSCtlSaveAddr,  f.m_FLKeySaveAddr,
                                  f.m_FLSCLSaveAddr,   f.m_CLKSELSaveAddr, f.m_CLKMODESaveAddr, f.m_PSPAGESaveAddr,
                                  f.m_PCON1SaveAddr,   f.m_CAN0CNSaveAddr, f.m_CCH0LCSaveAddr};
            for (BYTE a : addrs) EXPECT_TRUE(a == 0 || IsSaveAreaAddr(a)) << hw << ": " << int(a);
        }
}

TEST(RamSizes, RowsAndDerivativesWithoutOne) {
    struct Case {
        WORD hw;
        BYTE deriv;
        DWORD ram, xram;
    };
    const Case cases[] = {
        {1, 0x10, 0x100, 0x400},  {1, 0x0E, 0x100, 0},      {2, 0x17, 0x100, 0x800},  {7, 0x48, 0x100, 0x10000},
        {15, 0x5B, 0x100, 0x800}, {15, 0x7E, 0x100, 0x10000}, {35, 0xE8, 0x100, 0},   {40, 0x61, 0x100, 0x1000},
        {41, 0xF9, 0x100, 0x2000}, {46, 0xD0, 0x100, 0x1800}, {48, 0x37, 0x100, 0},     {60, 0x01, 0x100, 0x1000},
    };
    for (const Case& c : cases) {
        TestFrame t;
        MCUstruct m = *t->m_pMCU;
        // 1 and 2 are sizes that no row holds, so a member that was not written is easy to tell
        // from one that was. The work is done on a copy, which leaves the frame's own record
        // alone.
        m.dwRamSz = 1;
        m.dwXRamSz = 2;
        ASSERT_EQ(t->SetRamSize(c.hw, c.deriv, &m), 0);
        EXPECT_EQ(m.dwRamSz, c.ram) << c.hw;
        EXPECT_EQ(m.dwXRamSz, c.xram) << c.hw;
    }
    // Derivatives a multi-row id does not list keep what the record held.
    const std::pair<WORD, BYTE> kept[] = {{1, 0x09}, {2, 0x10}, {15, 0x99}, {48, 0x32}, {28, 0x01}};
    for (auto [hw, deriv] : kept) {
        TestFrame t;
        MCUstruct m = *t->m_pMCU;
        m.dwRamSz = 1;
        m.dwXRamSz = 2;
        // A derivative without a row is no error: the status is 0 as for a match, so a caller
        // cannot tell from it that the sizes are left over from an earlier description.
        ASSERT_EQ(t->SetRamSize(hw, deriv, &m), 0);
        EXPECT_EQ(m.dwRamSz, 1u) << hw;
        EXPECT_EQ(m.dwXRamSz, 2u) << hw;
    }
    // Other ids read the current database table; its absence is 66.
    TestFrame t;
    MCUstruct m = *t->m_pMCU;
    m.dwXRamSz = 2;
    // Id 53 has no hard-coded RAM row, so the sizes come from this table. Its entry for 0x3A gives
    // no external RAM size, and the planted 2 survives.
    ASSERT_EQ(t->m_cXmlServices.loadPartData(18), 0);
    EXPECT_EQ(t->SetRamSize(53, 0x3A, &m), 0);
    EXPECT_EQ(m.dwRamSz, 256u);
    EXPECT_EQ(m.dwXRamSz, 2u);
    EXPECT_EQ(t->SetRamSize(53, 0x00, &m), 66);
}

// Not having a row is a success too: ids 0 and 5 return 0 and leave all seven registers as they
// were, just like id 36, whose row sets none of them.
TEST(C2Registers, HardCodedRowsAndMembersLeftAlone) {
    struct Case {
        WORD hw;
        int bp0, bp1, bp2, bp3, xadrh, xadrl, xdata;  // -1: left alone
    };
    const Case cases[] = {
        {4, 0xD2, 0xD4, 0xD6, 0xDD, -1, -1, -1},         {18, 0xCC, 0xCE, 0xD4, 0xD6, 0xC7, 0xC6, 0xC5},
        {24, 0xCC, 0xCE, 0xD4, 0xD6, 0xC7, 0x8F, 0x84},  {35, 0xD9, 0xDB, 0xDD, 0xED, 0xC7, 0xC6, 0xC5},
        {36, -1, -1, -1, -1, -1, -1, -1},                {42, 0x8D, 0xAB, 0xCE, 0xD2, 0xC7, 0xAD, 0x8C},
        {43, 0x85, 0xAB, 0xD4, 0xD2, 0xC4, 0xC3, 0x84},  {47, 0x85, 0xD5, 0xCE, 0xD2, -1, -1, -1},
        {60, 0x85, 0xAB, 0xCE, 0xD2, 0xC7, 0xAD, 0x84},  {5, -1, -1, -1, -1, -1, -1, -1},
        {0, -1, -1, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        TestFrame t;
        // The pointers follow the order of the expected values, with xadrh before xadrl, so that
        // one index serves both arrays.
        BYTE* members[] = {&t->m_C2_BP0, &t->m_C2_BP1, &t->m_C2_BP2, &t->m_C2_BP3,
                           &t->m_SFR_xadrh, &t->m_SFR_xadrl, &t->m_SFR_xdata};
        // No row uses 0x11, so finding it afterwards means the member was not written.
        for (BYTE* m : members) *m = 0x11;
        ASSERT_EQ(t->SetC2SFRLocations(c.hw), 0) << c.hw;
        const int want[] = {c.bp0, c.bp1, c.bp2, c.bp3, c.xadrh, c.xadrl, c.xdata};
        for (size_t i = 0; i < std::size(want); ++i)
            EXPECT_EQ(*members[i], want[i] < 0 ? 0x11 : want[i]) << c.hw << " register " << i;
    }
}

TEST(C2Registers, OtherIdsReadTheFamilyKeys) {
    TestFrame t;
    ASSERT_EQ(t->m_cXmlServices.loadPartData(15), 0);
    ASSERT_EQ(t->SetC2SFRLocations(49), 0);
    EXPECT_EQ(t->m_C2_BP0, 0xCC);
    EXPECT_EQ(t->m_C2_BP3, 0xD6);
    EXPECT_EQ(t->m_SFR_xadrl, 0xC6);
    EXPECT_EQ(t->m_SFR_xadrh, 0xC7);
    EXPECT_EQ(t->m_SFR_xdata, 0xC5);
    ASSERT_EQ(t->m_cXmlServices.loadPartData(4), 0);  // breakpoints only
    t->m_SFR_xdata = 0x11;
    // Id 61 lies beyond the hard-coded ids and reads the breakpoint registers from table 4. That
    // table has no key for the data register, so the planted 0x11 must remain.
    ASSERT_EQ(t->SetC2SFRLocations(61), 0);
    EXPECT_EQ(t->m_C2_BP3, 0xDD);
    EXPECT_EQ(t->m_SFR_xdata, 0x11);

    // A default-constructed service has no current table. That gives 67, distinct from the 66
    // returned when a table is there but lacks the derivative.
    CXmlServices none;
    t->m_cXmlServices = none;
    EXPECT_EQ(t->SetC2SFRLocations(49), 67);
}

TEST(Breakpoints, CountsByHardwareId) {
    TestFrame t;
    MCUstruct m = *t->m_pMCU;
    const std::pair<WORD, int> cases[] = {{13, 2}, {12, 4}, {0, 4}, {42, 4}, {49, 4}};
    for (auto [hw, count] : cases) {
        // The copied record already holds 4, the count most of these ids expect, so -1 is planted
        // to prove that the call writes it.
        m.nHardwareBP = -1;
        ASSERT_EQ(t->SetBPInfo(hw, 0, &m), 0);
        EXPECT_EQ(m.nHardwareBP, count) << hw;
    }
}

// The count is 8 minus the number of leading one bits, provided that only zeros follow them: 0xE0
// has three ones and gives 5, 0xFE has seven and gives 1. Other values, such as 0x81, and also
// 0x00 and 0xFF, give 8.
TEST(Breakpoints, Id36ReadsItsCountFromTheChip) {
    const std::pair<BYTE, int> cases[] = {{0x80, 7}, {0xC0, 6}, {0xE0, 5}, {0xF0, 4}, {0xF8, 3},
                                          {0xFC, 2}, {0xFE, 1}, {0xFF, 8}, {0x00, 8}, {0x81, 8}};
    const auto ids = qlon::settings::UsbIds();
    for (auto [sfr, count] : cases) {
        TestFrame t;
        auto adapter = t.hid.Add(ids[0].vid, ids[0].pid, "SN1");
        // The register can only be read from a connected target. The frame at the end of this test
        // has neither an open port nor the connected state, and its read fails with 112.
        ASSERT_TRUE(t->pCBoardIF->SetPortOpen(1));
        t->m_bConnectedState = 1;
        // The scripted answer must be queued before SetBPInfo runs, because the call waits for it.
        adapter->Answer({sfr});
        MCUstruct m = *t->m_pMCU;
        ASSERT_EQ(t->SetBPInfo(36, 0xD0, &m), 0);
        EXPECT_EQ(m.nHardwareBP, count) << int(sfr);
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // sent.
        ASSERT_FALSE(adapter->outputReports.empty());
        EXPECT_EQ(adapter->outputReports.back()[2], 0xF2);  // the SFR asked for
    }
    // A failed read is returned and leaves the count alone.
    TestFrame t;
    MCUstruct m = *t->m_pMCU;
    EXPECT_EQ(t->SetBPInfo(36, 0xD0, &m), 112);
    EXPECT_EQ(m.nHardwareBP, 4);
}

}  // namespace
