// Flash rules of the simulated chips: erase, bit-clearing programming, lock
// bytes, the reserved area, OTP parts, small top blocks, banking and CRCs.
#include <gtest/gtest.h>

#include "Crc.h"
#include "SimBench.h"
#include "qlon/Settings.h"

namespace qlonsim::testing {
namespace {

constexpr uint8_t kOk = 0x0D, kLocked = 0x03, kFailed = 0x02;

Bytes WriteCode(uint16_t address, const Bytes& data, uint8_t command = 0x2F)
{
    Bytes f{command, uint8_t(address), uint8_t(address >> 8), uint8_t(data.size())};
    for (uint8_t b : data) f.push_back(b);  // (insert trips a false -Warray-bounds in GCC 12)
    return f;
}

Bytes ReadCode(uint16_t address, uint8_t n) { return {0x2E, uint8_t(address), uint8_t(address >> 8), n}; }

class FlashRules : public SimTest {
protected:
    // Halted over C2, so the debug firmware takes flash writes.
    Host& OpenHalted(int hwid, int deriv)
    {
        Open(hwid, deriv, "C2");
        EXPECT_EQ(host->Ack({0x25}), kOk);
        return *host;
    }
};

TEST_F(FlashRules, ProgrammingOnlyClearsBitsAndEraseSetsThePage)
{
    Host& h = OpenHalted(12, 0x67);
    EXPECT_EQ(h.Ack(WriteCode(0x0210, {0xF0})), kOk);
    EXPECT_EQ(h.Ack(WriteCode(0x0210, {0x0F})), kOk);
    EXPECT_EQ(h.Exchange(ReadCode(0x0210, 1), 2), (Bytes{0x00, kOk}));
    EXPECT_EQ(h.Ack(WriteCode(0x0400, {0x11})), kOk);
    EXPECT_EQ(h.Ack({0x30, 1}), kOk);  // page 1: 0x200-0x3FF
    EXPECT_EQ(h.Exchange(ReadCode(0x0210, 1), 2), (Bytes{0xFF, kOk}));
    EXPECT_EQ(Control().ReadCode(0x0400, 1), (Bytes{0x11}));  // the next page is kept
}

TEST_F(FlashRules, ReservedAreaAndAddressesPastTheCodeSizeAreRefused)
{
    Host& h = OpenHalted(12, 0x67);
    EXPECT_EQ(h.Ack(WriteCode(0x7E00, {0x00})), kLocked);
    EXPECT_EQ(h.Ack({0x30, 0x3F}), kLocked);  // the reserved page
    EXPECT_EQ(h.Ack(WriteCode(0x8000, {0x00})), kFailed);
    EXPECT_EQ(Control().ReadCode(0x7E00, 1), (Bytes{0xFF}));
}

TEST_F(FlashRules, APageCountingLockByteLocksTheFirstPagesAndItsOwnSector)
{
    Host& h = OpenHalted(12, 0x67);  // one lock byte at 0x7DFF, 512-byte pages
    EXPECT_EQ(h.Ack(WriteCode(0x1000, {0xAB})), kOk);
    EXPECT_EQ(h.Ack(WriteCode(0x7DFF, {0x02})), kOk);  // pages 0 and 1
    EXPECT_EQ(h.Ack(WriteCode(0x0100, {0x00})), kLocked);
    EXPECT_EQ(h.Ack(WriteCode(0x03FF, {0x00})), kLocked);
    EXPECT_EQ(h.Ack({0x30, 0}), kLocked);
    EXPECT_EQ(h.Ack(WriteCode(0x0400, {0x00})), kOk);
    EXPECT_EQ(h.Ack(WriteCode(0x7C00, {0x00})), kLocked);  // the lock byte's own sector
    EXPECT_EQ(h.Exchange(ReadCode(0x0100, 2), 3), (Bytes{0x00, 0x00, kLocked}));
    EXPECT_EQ(h.Exchange(ReadCode(0x1000, 1), 2), (Bytes{0xAB, kOk}));
    // A locked chip shows its lock byte in a mirror SFR on page 1.
    EXPECT_EQ(h.Ack({0x37, 0xA7, 1, 1}), kOk);
    EXPECT_EQ(h.Exchange({0x36, 0xB5, 1}, 1), (Bytes{0x02}));
    EXPECT_EQ(h.Ack({0x37, 0xA7, 1, 0}), kOk);
    // More lock bits can always be added; only a device erase removes them.
    EXPECT_EQ(h.Ack(WriteCode(0x7DFF, {0x00})), kOk);
    EXPECT_EQ(h.Ack(WriteCode(0x1000, {0x00})), kLocked);
    EXPECT_EQ(h.Ack({0x3C}), kOk);
    EXPECT_EQ(h.Exchange(ReadCode(0x7DFF, 1), 2), (Bytes{0xFF, kOk}));
    EXPECT_EQ(h.Ack(WriteCode(0x0100, {0x55})), kOk);
}

TEST_F(FlashRules, SectorLockBitsOverJtagWithSeparateReadAndWriteLocks)
{
    Host& h = Open(0, 0, "JTAG");  // read lock 0x7DFF, write lock 0x7DFE, 4 KiB sectors
    auto reg = [](uint8_t r, uint32_t v) {
        return Bytes{13, 5, r, 16, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    };
    auto program = [&](uint32_t address, uint8_t value) {
        EXPECT_EQ(h.Ack(reg(0x82, 0x10)), kOk);
        EXPECT_EQ(h.Ack(reg(0x84, address)), kOk);
        return h.Ack({15, 1, value});
    };
    auto read = [&](uint32_t address) {
        EXPECT_EQ(h.Ack(reg(0x82, 0x01)), kOk);
        EXPECT_EQ(h.Ack(reg(0x84, address)), kOk);
        return h.Exchange({14, 0}, 1)[0];
    };
    EXPECT_EQ(program(0x1000, 0x42), kOk);
    EXPECT_EQ(program(0x7DFE, 0xFE), kOk);  // write-lock sector 0
    EXPECT_EQ(program(0x7DFF, 0xFD), kOk);  // read-lock sector 1
    EXPECT_EQ(program(0x0100, 0x00), kLocked);
    EXPECT_EQ(program(0x2000, 0x00), kOk);
    EXPECT_EQ(read(0x1000), 0x00);  // read-locked
    EXPECT_EQ(read(0x2000), 0x00);  // programmed above
    EXPECT_EQ(read(0x0000), 0xFF);  // sector 0 only write-locked
    // A page erase of the lock bytes' page erases that page only.
    Control().WriteCode(0x7C00, {0x00});
    EXPECT_EQ(h.Ack(reg(0x82, 0x20)), kOk);
    EXPECT_EQ(h.Ack(reg(0x84, 0x7C00)), kOk);
    EXPECT_EQ(h.Ack({15, 1, qlon::settings::EraseConfirm()}), kOk);
    EXPECT_EQ(Control().ReadCode(0x7C00, 1), (Bytes{0xFF}));
    EXPECT_EQ(Control().ReadCode(0x2000, 1), (Bytes{0x00}));
    EXPECT_EQ(program(0x7DFE, 0xFE), kOk);
    EXPECT_EQ(program(0x7DFF, 0xFD), kOk);
    // Erasing the read-lock byte's page erases all user flash.
    EXPECT_EQ(h.Ack(reg(0x82, 0x20)), kOk);
    EXPECT_EQ(h.Ack(reg(0x84, 0x7DFF)), kOk);
    EXPECT_EQ(h.Ack({15, 1, qlon::settings::EraseConfirm()}), kOk);
    EXPECT_EQ(Control().ReadCode(0x7DFE, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Control().ReadCode(0x1000, 1), (Bytes{0xFF}));
    EXPECT_EQ(program(0x0100, 0x00), kOk);
}

TEST_F(FlashRules, OtpPartsProgramOnceAndNeverErase)
{
    Host& h = OpenHalted(16, 0x85);
    EXPECT_EQ(h.Ack(WriteCode(0x0100, {0x5A}, 0x33)), kOk);
    EXPECT_EQ(h.Exchange({0x36, 0xB7, 1}, 1), (Bytes{0x00}));  // OTP status: fine
    EXPECT_EQ(h.Ack(WriteCode(0x0100, {0xA5}, 0x33)), kOk);  // bits cannot come back
    EXPECT_EQ(h.Exchange({0x36, 0xB7, 1}, 1)[0] & 1, 1);
    EXPECT_EQ(Control().ReadCode(0x0100, 1), (Bytes{0x00}));
    EXPECT_EQ(h.Ack(WriteCode(0x0200, {0x00})), kFailed);  // only the OTP command programs
    EXPECT_EQ(h.Ack({0x30, 0}), kFailed);
    EXPECT_EQ(h.Ack({0x3C}), kFailed);
    EXPECT_EQ(Control().ReadCode(0x0100, 1), (Bytes{0x00}));
}

TEST_F(FlashRules, OtpCrcUnitGivesTheCrcOfThe256BytesAtAnAddress)
{
    Host& h = OpenHalted(16, 0x85);
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xFF - i);
    Control().WriteCode(0x0300, data);
    uint16_t crc = Crc16(data.data(), data.size());
    EXPECT_EQ(h.Ack({0x37, 0xA9, 1, 0x03}), kOk);
    EXPECT_EQ(h.Exchange({0x39}, 1)[0] & 0x80, 0);  // not busy
    EXPECT_EQ(h.Exchange({0x36, 0xA9, 1}, 1), (Bytes{uint8_t(crc & 0xFF)}));
    EXPECT_EQ(h.Exchange({0x36, 0xAA, 1}, 1), (Bytes{uint8_t(crc >> 8)}));
}

TEST_F(FlashRules, SixtyFourByteBlocksBelowTheReservedAreaOfHardwareId50)
{
    Host& h = OpenHalted(50, 0x10);
    auto control = Control();
    // 0xF600-0xFBFF programmed, the lock bytes 0xFBBF and 0xFBFF left unlocked.
    auto program = [&] {
        control.WriteCode(0xF600, Bytes(0x600, 0x00));
        control.WriteCode(0xFBBF, {0xFF});
        control.WriteCode(0xFBFF, {0xFF});
    };
    struct Case {
        uint8_t number;
        uint8_t ack;
        uint32_t erasedFrom, erasedTo;  // the range that reads 0xFF afterwards
    } cases[] = {
        {0x84, kOk, 0xF840, 0xF87F},
        {0xBC, kOk, 0xFBC0, 0xFBFF},
        {0x7B, kOk, 0xF600, 0xF7FF},
        {0x7C, kFailed, 0, 0},
    };
    for (const auto& c : cases) {
        program();
        EXPECT_EQ(h.Ack({0x30, c.number}), c.ack) << int(c.number);
        Bytes bytes = control.ReadCode(0xF600, 0x600);
        for (uint32_t a = 0xF600; a < 0xFC00; ++a) {
            bool erased = (c.ack == kOk && a >= c.erasedFrom && a <= c.erasedTo) || a == 0xFBBF || a == 0xFBFF;
            ASSERT_EQ(bytes[a - 0xF600], erased ? 0xFF : 0x00) << int(c.number) << " at " << a;
        }
    }
}

TEST_F(FlashRules, BankedCodeGoesThroughTheBankRegister)
{
    Host& h = OpenHalted(32, 0xD0);
    EXPECT_EQ(h.Ack({0x37, 0xF5, 1, 0x33}), kOk);  // bank 3 in the upper window
    EXPECT_EQ(h.Ack(WriteCode(0x8000, {0xC3})), kOk);
    EXPECT_EQ(Control().ReadCode(0x18000, 1), (Bytes{0xC3}));
    EXPECT_EQ(h.Exchange(ReadCode(0x8000, 1), 2), (Bytes{0xC3, kOk}));
    Bytes page(256, 0xFF);
    page[0] = 0xC3;
    uint16_t crc = Crc16(page.data(), page.size());
    EXPECT_EQ(h.Exchange({0x31, 0x80}, 2), (Bytes{uint8_t(crc >> 8), uint8_t(crc & 0xFF)}));
    EXPECT_EQ(h.Ack({0x37, 0xF5, 1, 0x22}), kOk);  // bank 2
    EXPECT_EQ(h.Exchange(ReadCode(0x8000, 1), 2), (Bytes{0xFF, kOk}));
    EXPECT_EQ(h.Ack({0x37, 0xF5, 1, 0x33}), kOk);
    EXPECT_EQ(h.Ack({0x30, 0x40}), kOk);  // window 0x8000 in bank 3
    EXPECT_EQ(Control().ReadCode(0x18000, 1), (Bytes{0xFF}));
}

TEST_F(FlashRules, PsctlScratchSelectSendsC2FlashAccessesToTheScratchPad)
{
    Host& h = OpenHalted(7, 0x48);  // a scratch-pad part, here over C2
    EXPECT_EQ(h.Ack({0x37, 0x84, 1, 0}), kOk);     // SFR page 0, where PSCTL is
    EXPECT_EQ(h.Ack({0x37, 0x8F, 1, 0x04}), kOk);  // scratch select
    EXPECT_EQ(h.Ack(WriteCode(0x0010, {0x12, 0x34})), kOk);
    EXPECT_EQ(h.Exchange(ReadCode(0x0010, 2), 3), (Bytes{0x12, 0x34, kOk}));
    EXPECT_EQ(h.Ack(WriteCode(0x0100, {0x00})), kFailed);  // past the 256-byte scratch pad
    EXPECT_EQ(Control().ReadCode(0x0010, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Control().ReadScratch(0x0010, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(h.Ack({0x30, 0}), kOk);
    EXPECT_EQ(Control().ReadScratch(0x0010, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(h.Ack({0x37, 0x8F, 1, 0x00}), kOk);
    EXPECT_EQ(h.Ack(WriteCode(0x0010, {0x56})), kOk);
    EXPECT_EQ(Control().ReadCode(0x0010, 1), (Bytes{0x56}));
}

TEST_F(FlashRules, PageCrcsOfZeroPagesAreZeroAndFollowThePageNumber)
{
    Host& h = OpenHalted(42, 0xD0);
    Control().WriteCode(0x0400, Bytes(1024, 0x00));
    EXPECT_EQ(h.Exchange({0x41, 1}, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(h.Exchange({0x31, 4}, 2), (Bytes{0, 0}));
    Bytes erased(1024, 0xFF);
    uint32_t crc = Crc32(erased.data(), erased.size());
    EXPECT_EQ(h.Exchange({0x41, 2}, 4), (Bytes{uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)}));
}

// The chip's own CRC engine, started and read through SFRs as a host does.
TEST_F(FlashRules, CrcEngineOfHardwareId12)
{
    Host& h = OpenHalted(12, 0x67);
    Bytes data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ 0x5C);
    Control().WriteCode(0x0600, data);
    uint16_t crc = Crc16(data.data(), data.size());
    auto sfr = [&](uint8_t a, uint8_t v) { EXPECT_EQ(h.Ack({0x37, a, 1, v}), kOk); };
    sfr(0xA7, 0);
    sfr(0x84, 0x18);  // start value: initialise
    sfr(0xA7, 1);
    sfr(0xB8, 1);     // one page
    sfr(0xB9, 6);     // page 6 = 0x600
    EXPECT_EQ(h.Exchange({0x39}, 1)[0] & 0x10, 0);  // not busy
    sfr(0xA7, 0);
    uint8_t low = h.Exchange({0x36, 0x86, 1}, 1)[0];
    sfr(0x84, 0x11);
    uint8_t high = h.Exchange({0x36, 0x86, 1}, 1)[0];
    EXPECT_EQ(high << 8 | low, crc);
}

TEST_F(FlashRules, AutomaticCrcEngineOfHardwareId41CoversTwoPages)
{
    Host& h = OpenHalted(41, 0xF0);
    Bytes data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 3);
    Control().WriteCode(0x0400, data);
    uint16_t crc = Crc16(data.data(), data.size());
    auto sfr = [&](uint8_t a, uint8_t v) { EXPECT_EQ(h.Ack({0x37, a, 1, v}), kOk); };
    sfr(0xA7, 0);
    sfr(0x84, 0x18);
    sfr(0x9D, 2);
    sfr(0x9E, 4 | 0x80);  // 256-byte page 4, start
    sfr(0x84, 0x18);      // the start value once more, as the host's sequence has it
    EXPECT_EQ(h.Exchange({0x36, 0x9D, 1}, 1)[0] & 0x80, 0x80);
    uint8_t low = h.Exchange({0x36, 0x86, 1}, 1)[0];
    sfr(0x84, 0x11);
    uint8_t high = h.Exchange({0x36, 0x86, 1}, 1)[0];
    EXPECT_EQ(high << 8 | low, crc);
}

TEST_F(FlashRules, FullSpaceEraseThroughTheC2RegistersNeedsTheFlashKeys)
{
    Host& h = OpenHalted(12, 0x67);
    Control().WriteCode(0x0000, {0x00});
    auto keys = qlon::settings::FlashKeys();
    auto erase = [&](uint8_t first, uint8_t second) {
        for (Bytes f : {Bytes{0x38, 0xB7}, Bytes{0x3A, first}, Bytes{0x3A, second}, Bytes{0x38, 0xDF}, Bytes{0x3A, 0xAD}})
            EXPECT_EQ(h.Ack(f), kOk);
        // The erase shows busy for a few status reads, then its result.
        uint8_t status = 0x80;
        for (int reads = 0; reads < 10 && (status & 0x80); ++reads) status = h.Exchange({0x39}, 1)[0];
        EXPECT_EQ(status & 0x80, 0);
        return status;
    };
    EXPECT_EQ(erase(keys[1], keys[0]) & 0x40, 0);  // keys in the wrong order
    EXPECT_EQ(Control().ReadCode(0, 1), (Bytes{0x00}));
    EXPECT_EQ(erase(keys[0], keys[1]) & 0x40, 0x40);
    EXPECT_EQ(Control().ReadCode(0, 1), (Bytes{0xFF}));
}

}  // namespace
}  // namespace qlonsim::testing
