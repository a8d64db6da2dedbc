// Program-block geometry, host CRCs, lock rules and image bounds, on device
// records described from the tables (no adapter needed).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/crc.hpp>

#include "DeviceConfig.h"
#include "TestFrame.h"

namespace {

using qlontest::TestFrame;

// Gives each test a fresh frame whose m_pMCU record is filled by SetTargetDependencies from a
// hardware id and a derivative id, without opening an adapter. A failed lookup is recorded by
// EXPECT and doesn't stop the test, so checks that follow it may fail for the same reason.
struct Described {
    explicit Described(WORD hardwareId, BYTE derivativeId) {
        EXPECT_EQ(t->SetTargetDependencies(0x10, derivativeId, hardwareId, 0, 0, t->m_pMCU), 0);
    }
    TestFrame t;
};

// 0x31C3 is the published check value of CRC-16/XMODEM over these nine digits. The 32-bit sum uses
// the usual reflected polynomial but starts at 0 and has no final inversion, so it isn't the
// familiar 0xCBF43926.
TEST(FlashCrc, CheckValuesOfBothAlgorithms) {
    const std::string check = "123456789";
    const auto* data = reinterpret_cast<const BYTE*>(check.data());
    EXPECT_EQ(CMainFrame::CheckSumPage(data, 9), 0x31C3);
    EXPECT_EQ(CMainFrame::CheckSumPage32Bit(data, 9), 0x2DFD2D88u);
    // With a length of 0 the result is the start value.
    EXPECT_EQ(CMainFrame::CheckSumPage(data, 0), 0);
}

// The simulator shares the algorithm, so only an independent implementation
// catches a mistake in it: erased, blank and random blocks of the sizes the
// verification uses, and odd ones.
TEST(FlashCrc, BothAgreeWithBoostCrcOnEveryBlockSize) {
    // The fixed seed gives the same random blocks on every run, so a failure can be repeated.
    std::mt19937 random(20261230);
    for (size_t size : {1u, 2u, 63u, 64u, 255u, 256u, 512u, 1000u, 1024u}) {
        // The value -1 asks for random content: the block is first filled with 0xFF by the cast,
        // then overwritten byte by byte.
        for (int fill : {0x00, 0xFF, -1}) {
            std::vector<BYTE> block(size, static_cast<BYTE>(fill));
            if (fill < 0)
                for (BYTE& b : block) b = static_cast<BYTE>(random());
            SCOPED_TRACE(testing::Message() << size << " bytes, fill " << fill);
            boost::crc_optimal<16, 0x1021, 0, 0, false, false> xmodem;
            xmodem.process_bytes(block.data(), size);
            EXPECT_EQ(CMainFrame::CheckSumPage(block.data(), static_cast<DWORD>(size)), xmodem.checksum());
            // Reflected input and output, start value 0 and no final inversion. A block of zeros
            // therefore sums to 0 whatever its length, so the other two fills carry the weight of
            // the check.
            boost::crc_optimal<32, 0x04C11DB7, 0, 0, true, true> reflected;
            reflected.process_bytes(block.data(), size);
            EXPECT_EQ(CMainFrame::CheckSumPage32Bit(block.data(), static_cast<DWORD>(size)), reflected.checksum());
        }
    }
}

// Blocks 0 to 123 hold 512 bytes each and end at 0xF7FF; blocks 124 to 139 hold 64 bytes each from
// 0xF800 to 0xFBFF. That makes 124 + 16 = 140 blocks with nothing left over.
TEST(FlashGeometry, HardwareId50EndsInSixteenSmallBlocks) {
    Described d(50, 0x01);
    DWORD count = 0, excess = 1;
    d.t->GetFlashProgramBlockCount(&count, &excess);
    EXPECT_EQ(count, 140u);
    EXPECT_EQ(excess, 0u);
    // The reserve index equals the count, one past the last block 139, so no block of this device
    // is held back.
    EXPECT_EQ(d.t->GetFlashReservePage(), 140u);
    struct Row {
        DWORD block, address, size;
    };
    // The rows straddle the change of size. Block 125 starts at 0xF800 + 1 * 64 = 0xF840 and block
    // 139 at 0xF800 + 15 * 64 = 0xFBC0.
    for (const Row& r : {Row{0, 0, 512}, Row{123, 0xF600, 512}, Row{124, 0xF800, 64}, Row{125, 0xF840, 64},
                         Row{139, 0xFBC0, 64}}) {
        SCOPED_TRACE(r.block);
        EXPECT_EQ(d.t->GetFlashProgramBlockAddress(r.block), r.address);
        EXPECT_EQ(d.t->GetFlashProgramBlockSize(r.block), r.size);
        // The address lookup must undo the block lookup at both the first and the last byte of a
        // block.
        EXPECT_EQ(d.t->GetFlashAddressPage(r.address), r.block);
        EXPECT_EQ(d.t->GetFlashAddressPage(r.address + r.size - 1), r.block);
    }
    struct Erase {
        DWORD address;
        BYTE number;
    };
    // Erase numbers aren't block numbers in the small area. Below it the number is address / 512,
    // so 0xF600 gives 0x7B; above it, it is 0x80 plus the offset / 16, so 0xF840 gives 0x80 + 0x40
    // / 0x10 = 0x84, although its block number is 125.
    for (const Erase& e : {Erase{0x100, 0}, Erase{0x200, 1}, Erase{0xF600, 0x7B}, Erase{0xF800, 0x80},
                           Erase{0xF840, 0x84}, Erase{0xFBC0, 0xBC}}) {
        EXPECT_EQ(d.t->GetPageEraseNumber(e.address), e.number) << std::hex << e.address;
    }
}

// Hardware id 12 has 32 KiB / 512 = 64 blocks, and the last one, 63 at 0x7E00, is reserved. A lock
// value of 16 covers 16 pages of 512 bytes, so the last locked address is 0x1FFF.
TEST(FlashGeometry, FullPagesWithAPartialBlockAndTheReservedPage) {
    Described id12(12, 0x67);
    DWORD count = 0, excess = 0;
    id12.t->GetFlashProgramBlockCount(&count, &excess);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(excess, 0u);
    EXPECT_EQ(id12.t->GetFlashReservePage(), 63u);
    EXPECT_EQ(id12.t->GetFlashLockedToAddress(16), 0x1FFFu);
    EXPECT_EQ(id12.t->GetCRCBlockSize(), 256u);

    Described id0(0, 0x00);  // 32 KiB plus a 128-byte area above it
    id0.t->GetFlashProgramBlockCount(&count, &excess);
    EXPECT_EQ(count, 64u);
    // The count takes in full blocks alone; the 0x80 bytes above 0x8000 are reported as the
    // excess.
    EXPECT_EQ(excess, 0x80u);
    EXPECT_EQ(id0.t->GetFlashAddressPage(0x8010), 64u);  // the partial block's index is the count
}

TEST(FlashGeometry, ADescriptionThatDoesNotFitTheImageIsRefused) {
    struct Broken {
        const char* what;
        DWORD codeSize, pageSize;
    };
    // 0x20200 is one 512-byte page more than the 0x20000-byte image holds, and 0x10000 / 0x80 =
    // 512 blocks is twice the limit. A page size of 0 leaves nothing to divide by.
    for (const Broken& b : {Broken{"page size 0", 0x8000, 0}, Broken{"code above 128 KiB", 0x20200, 0x200},
                            Broken{"more than 256 blocks", 0x10000, 0x80}}) {
        SCOPED_TRACE(b.what);
        Described d(12, 0x67);
        // The record is broken after a valid description was loaded, so these two fields are the
        // only ones out of order.
        d.t->m_pMCU->dwCodeSz = b.codeSize;
        d.t->m_pMCU->dwPageSize = b.pageSize;
        EXPECT_EQ(d.t->CheckFlashGeometry(), 66);
        // Both start at 1, so a count left unwritten would fail the check for 0.
        DWORD count = 1, excess = 1;
        d.t->GetFlashProgramBlockCount(&count, &excess);
        EXPECT_EQ(count, 0u);
        std::string message;
        EXPECT_EQ(d.t->SetCodeSpaceVal(0x100, 0x12, 1, message, 0), 48);
        EXPECT_EQ(d.t->pCodeSpaceBuffer[0x100], 0xFF);
        QLON8051_STATUS status = 0;
        // The download reports the same status 66 as the geometry check, although no adapter is
        // connected here.
        EXPECT_FALSE(d.t->DLModifiedFlashPages(nullptr, nullptr, 0, &status));
        EXPECT_EQ(status, 66);
    }
}

TEST(FlashImage, StoresAtOrBeyondTheCodeSizeAreRefused) {
    Described d(12, 0x67);  // 32 KiB
    // These are the first address past the code, the last byte of the 128 KiB image, the first
    // byte past the image, and the largest DWORD, where adding 1 wraps to 0.
    for (DWORD address : {DWORD{0x8000}, DWORD{0x1FFFF}, DWORD{0x20000}, DWORD{0xFFFFFFFF}}) {
        for (int write : {0, 1}) {
            std::string message;
            EXPECT_EQ(d.t->SetCodeSpaceVal(address, 0x12, write, message, 0), 48) << std::hex << address;
            EXPECT_EQ(message, "Warning! An attempt was made to modify address " + std::to_string(address) +
                                   " which is not within the code space address range!");
        }
    }
    // This byte exists in the buffer but lies above the device's code size, so the refused stores
    // must have left it blank.
    EXPECT_EQ(d.t->pCodeSpaceBuffer[0x1FFFF], 0xFF);
    for (BYTE flag : d.t->m_FlashBlockModified) EXPECT_EQ(flag, 0);

    std::string message;
    // 0x7E10 is 32272 in decimal and falls in the reserved block 63. The status is the same 48 as
    // for an address out of range; the message tells them apart.
    EXPECT_EQ(d.t->SetCodeSpaceVal(0x7E10, 0x12, 1, message, 0), 48);
    EXPECT_EQ(message, "Warning! An attempt was made to modify address 32272 which is restricted!");
    EXPECT_EQ(d.t->SetCodeSpaceVal(0x7FFF, 0x12, 1, message, 0), 48);  // the last code byte is reserved too
    EXPECT_EQ(d.t->SetCodeSpaceVal(0x7DFE, 0x12, 1, message, 0), 0);
    EXPECT_EQ(d.t->pCodeSpaceBuffer[0x7DFE], 0x12);
    // 0x7DFE / 512 = 62, the last block below the reserved one.
    EXPECT_EQ(d.t->m_FlashBlockModified[62], 1);
}

TEST(FlashImage, MemoryWritesRespectTheImagesLockByte) {
    Described d(12, 0x67);
    // On this device the lock byte counts locked pages from address 0, so 2 protects 0x0000 to
    // 0x03FF. 0x0200 (512) is refused and 0x0400 is the first address accepted.
    d.t->pCodeSpaceBuffer[0x7DFF] = 0x02;  // the first two pages write protected
    std::string message;
    EXPECT_FALSE(d.t->SetCodeSpaceValRestricted(0x200, 0x12, 1, message, 0));
    EXPECT_EQ(message, "Warning! An attempt was made to modify flash\naddress 512 which has been write protected!");
    EXPECT_TRUE(d.t->SetCodeSpaceValRestricted(0x400, 0x12, 1, message, 0));
    EXPECT_EQ(d.t->m_FlashBlockModified[2], 1);
    // A refused byte in a run cancels the whole edit; the block marked before it still waits to be programmed.
    const BYTE run[2] = {1, 2};
    // The run covers 0x1FF and 0x200, the end of block 0 and the start of block 1. The old byte is
    // kept to show that the image is unchanged afterwards.
    const BYTE before = d.t->pCodeSpaceBuffer[0x1FF];
    EXPECT_FALSE(d.t->UpdateCodeImage(2, 0x1FF, run, 1));
    for (DWORD block = 0; block < 257; ++block)
        EXPECT_EQ(d.t->m_FlashBlockModified[block], block == 2 ? 1 : 0) << block;
    EXPECT_EQ(d.t->pCodeSpaceBuffer[0x1FF], before);
    EXPECT_EQ(d.t->pCodeSpaceBuffer[0x400], 0x12);
}

// One question to PageWriteLocked: a lock byte, an address, and whether that address must count as
// locked.
struct LockCase {
    BYTE lock;
    DWORD address;
    bool locked;
};

// Describes the device once and puts each case to it; a nonzero answer means locked. The failure
// text widens the lock byte to int so that it prints as a number and not as a character.
void ExpectLockRules(WORD hardwareId, BYTE derivativeId, std::initializer_list<LockCase> cases) {
    Described d(hardwareId, derivativeId);
    for (const LockCase& c : cases)
        EXPECT_EQ(d.t->PageWriteLocked(c.lock, c.address, 0) != 0, c.locked)
            << "id " << hardwareId << std::hex << " lock 0x" << int{c.lock} << " at 0x" << c.address;
}

// The lock byte is the number of locked pages, with 0xFF for none and 0x00 for all. 0x10 locks up
// to 0x1FFF, and also the page at 0x7C00 that holds the lock byte, but leaves the byte at 0x7DFF
// itself writable.
TEST(FlashLockRules, PageCountLocksOfHardwareId12) {
    ExpectLockRules(12, 0x67, {{0xFF, 0x0000, false}, {0xFF, 0x7C00, false}, {0x00, 0x0000, true},
                               {0x00, 0x6000, true}, {0x10, 0x1FFF, true}, {0x10, 0x2000, false},
                               {0x10, 0x7BFF, false}, {0x10, 0x7C00, true}, {0x10, 0x7DFE, true},
                               {0x10, 0x7DFF, false}, {0x01, 0x01FF, true}, {0x01, 0x0200, false}});
}

// For hardware id 0 a cleared bit locks its sector: 0xFD clears bit 1 and locks 0x1000 to 0x1FFF,
// and 0x7F clears bit 7 and locks from 0x7000. For hardware id 16 the border lies between 0xEF,
// which locks, and 0xF0, which doesn't.
TEST(FlashLockRules, SectorBitsAndWholeFlashLocks) {
    // Hardware id 0: one bit per 4 KiB sector, sectors 8 and up locked by any lock.
    ExpectLockRules(0, 0x00, {{0xFE, 0x0000, true}, {0xFE, 0x1000, false}, {0xFD, 0x1FFF, true},
                              {0x7F, 0x7000, true}, {0x7F, 0x6FFF, false}, {0xFE, 0x8000, true},
                              {0xFF, 0x8000, false}});
    // Hardware id 16: one lock for all of flash.
    ExpectLockRules(16, 0x85, {{0xEF, 0x0000, true}, {0xF0, 0x0000, false}, {0x00, 0x1000, true}});
}

}  // namespace
