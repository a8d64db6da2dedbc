// Every JTAG command on a JTAG device (hardware id 0, and 7 for the scratch
// pad and the 17-bit flash address).
#include <gtest/gtest.h>

#include "Crc.h"
#include "SimBench.h"
#include "qlon/Settings.h"

namespace qlonsim::testing {
namespace {

// Builds a register write with the value low byte first, so 0x1234 is sent as 0x34, 0x12, 0x00.
// Three bytes are sent whatever the width, and bits above 23 are dropped.
Bytes SetRegister(uint8_t reg, uint8_t width, uint32_t value)
{
    return {13, 5, reg, width, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
}

// A 19-bit DR scan of (data, address, command), left-aligned in three bytes.
Bytes XsfrScan(uint8_t data, uint8_t address, uint8_t command)
{
    // Data takes bits 0-7, the address bits 8-15 and the command bits 16-18; the shift by 5 fills
    // 24 bits from the top. For data 0x5A, address 0x97 and command 6 this turns 0x06975A into
    // 0xD2EB40, sent as 0x40, 0xEB, 0xD2.
    uint32_t v = (uint32_t(data) | uint32_t(address) << 8 | uint32_t(command) << 16) << 5;
    return {22, 3, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
}

class JtagCommands : public SimTest {
protected:
    // Has to be called first in a test, since the tests need different parts and there is no SetUp
    // to open one.
    void OpenJtag(int hwid, int deriv) { Open(hwid, deriv, "JTAG", "\"hardwareRev\": 1"); }
};

TEST_F(JtagCommands, IdentificationRunStatesAndMemories)
{
    OpenJtag(0, 0x21);
    // The first instruction is three bytes long, so one step takes the saved PC from 0 to 3.
    Control().WriteCode(0, {0x75, 0x90, 0x01, 0x00});  // MOV P1,#1; NOP
    uint16_t maker = qlon::settings::JtagManufacturer();
    // The 18-bit value holds 0x21 from bit 10 and the firmware version 0x10 from bit 2. That is
    // 0x8440, and shifted by 6 it becomes 0x211000, read as 0x00, 0x10, 0x21.
    uint32_t port = (0x21u << 10 | 0x10u << 2) << 6;  // left-aligned in 24 bits
    // What command 9 does depends on the state set before it with command 11: in the halt state it
    // executes one instruction, in the run state the chip keeps running. Register values are
    // written right-aligned but read back left-aligned in three bytes, which is why 0x1234 returns
    // as 0, 0x34, 0x12.
    Run({
        {"identification", {10, 0}, {uint8_t(maker), uint8_t(maker >> 8), 0, 0, 1, 0x28}},
        {"debug firmware version", {16, 0}, {0x10}},
        {"debug firmware port", {12, 2, 0x80, 18}, {uint8_t(port), uint8_t(port >> 8), uint8_t(port >> 16)}},
        {"reset", {4}, {0x0D}},
        {"chain position", {26, 6, 0, 0, 0, 0, 0, 0}, {0x0D}},
        {"halt state", {11, 2, 1, 0}, {0x0D}},
        {"out-ready: halted", {19, 0}, {1}},
        {"saved PC", {2, 2, 0x20, 2}, {0, 0}},
        {"step by leaving the debug firmware in the halt state", {9, 0}, {0x0D}},
        {"PC after a 3-byte instruction", {2, 2, 0x20, 2}, {3, 0}},
        {"write direct", {3, 2, 0x31, 0x66}, {0x0D}},
        {"read direct", {2, 2, 0x31, 1}, {0x66}},
        {"write RAM", {7, 0x50, 2, 0xAA, 0xBB}, {0x0D}},
        {"read RAM", {6, 2, 0x50, 2}, {0xAA, 0xBB}},
        {"run state", {11, 2, 0, 0}, {0x0D}},
        {"leave the debug firmware: run", {9, 0}, {0x0D}},
        {"out-ready: running", {19, 0}, {0}},
        {"halt again", {11, 2, 1, 0}, {0x0D}},
        {"out-ready", {19, 0}, {1}},
        {"breakpoint address", SetRegister(0x92, 16, 0x1234), {0x0D}},
        {"breakpoint enable", SetRegister(0x86, 16, 0x0004), {0x0D}},
        {"read breakpoint address back", {12, 2, 0x92, 16}, {0, 0x34, 0x12}},
    });
}

TEST_F(JtagCommands, FlashThroughTheAddressAndControlRegisters)
{
    OpenJtag(0, 0);
    // In erase mode a data write starts the erase instead of programming, and only this byte is
    // accepted as its value.
    uint8_t confirm = qlon::settings::EraseConfirm();
    Bytes page(256, 0xFF);
    page[0] = 0x12;
    page[1] = 0x34;
    page[2] = 0x56;
    uint16_t crc = Crc16(page.data(), page.size());
    Bytes erased(256, 0xFF);
    uint16_t erasedCrc = Crc16(erased.data(), erased.size());
    // The flash address advances with each access: the single byte goes to 0x0100 and the block to
    // 0x0101 and 0x0102. It is therefore set again before reading and before the erase. Register
    // 0x82 decides what an access does, so the same write command is refused with 0x02 in read
    // mode.
    Run({
        {"write mode", SetRegister(0x82, 8, 0x10), {0x0D}},
        {"flash address", SetRegister(0x84, 16, 0x0100), {0x0D}},
        {"write one byte", {15, 1, 0x12}, {0x0D}},
        {"write a block", {18, 2, 2, 0, 0x34, 0x56}, {0x0D}},
        {"read mode", SetRegister(0x82, 8, 0x01), {0x0D}},
        {"flash address", SetRegister(0x84, 16, 0x0100), {0x0D}},
        {"read one byte", {14, 0}, {0x12}},
        {"read a block", {17, 2, 2, 0}, {0x34, 0x56}},
        {"read the flash control", {12, 2, 0x82, 8}, {0, 0, 0x01}},
        {"page CRC", {8, 0, 1}, {uint8_t(crc >> 8), uint8_t(crc & 0xFF)}},
        {"write while not in write mode", {15, 1, 0x00}, {0x02}},
        {"erase mode", SetRegister(0x82, 8, 0x20), {0x0D}},
        {"flash address", SetRegister(0x84, 16, 0x0100), {0x0D}},
        {"wrong confirm byte", {15, 1, uint8_t(confirm ^ 0xFF)}, {0x02}},
        {"erase", {15, 1, confirm}, {0x0D}},
        {"erase poll", SetRegister(0x82, 8, 0x02), {0x0D}},
        {"flash answers", {14, 0}, {0xFF}},
        {"flash answers again", {14, 0}, {0xFF}},
        {"erased page CRC", {8, 0, 1}, {uint8_t(erasedCrc >> 8), uint8_t(erasedCrc & 0xFF)}},
    });
}

TEST_F(JtagCommands, ScansReachSfrsThroughTheDebugLogic)
{
    // A write takes three scans, with the strobe command 6 between two scans of command 0 that
    // hold the same data and address. A read answers one scan late: command 4 starts it, and the
    // next scan returns the data above the busy bit, 0x5A as 0xB4.
    OpenJtag(7, 0x48);
    // Write 0x5A to SFR 0x97 on the current page, then read it back.
    Run({
        {"IR setup", {20, 2, 16, 0}, {0}},
        {"IR scan 0xC1", {22, 2, 0xC1, 0}, {0x01, 0x00}},
        {"DR setup", {21, 2, 24, 0}, {8}},
        {"shift data and address", XsfrScan(0x5A, 0x97, 0), {0, 0, 0}},
        {"write strobe", XsfrScan(0x5A, 0x97, 6), {0, 0, 0}},
        {"release", XsfrScan(0x5A, 0x97, 0), {0, 0, 0}},
        {"read command", XsfrScan(0, 0x97, 4), {0, 0, 0}},
        {"poll: not busy, data in bits 1-8", XsfrScan(0, 0, 0), {uint8_t(0x5A << 1), 0x00, 0}},
    });
    EXPECT_EQ(Control().Sfr(0, 0x97), 0x5A);
}

TEST_F(JtagCommands, ScratchPadAndSeventeenBitAddresses)
{
    OpenJtag(7, 0x48);
    // Control value 0x90 is write mode 0x10 with the scratch select bit 0x80 added. Address
    // 0x1A000 needs the third value byte, sent as 0x00, 0xA0, 0x01.
    Run({
        {"write mode, scratch selected", SetRegister(0x82, 8, 0x90), {0x0D}},
        {"address 0x10", SetRegister(0x84, 17, 0x10), {0x0D}},
        {"write scratch", {15, 1, 0x77}, {0x0D}},
        {"write mode, code", SetRegister(0x82, 8, 0x10), {0x0D}},
        {"address 0x1A000", SetRegister(0x84, 17, 0x1A000), {0x0D}},
        {"write code above 64 KiB", {15, 1, 0x88}, {0x0D}},
    });
    auto control = Control();
    EXPECT_EQ(control.ReadScratch(0x10, 1), (Bytes{0x77}));
    EXPECT_EQ(control.ReadCode(0x1A000, 1), (Bytes{0x88}));
    // Code at the same address is still erased, so the scratch write did not reach code flash.
    EXPECT_EQ(control.ReadCode(0x10, 1), (Bytes{0xFF}));
}

TEST_F(JtagCommands, OnAC2ChipJtagCommandsMeetAnAbsentTarget)
{
    AddAdapter(dir.path(), "SIM0002", 12, 0x67, "C2");
    Host c2(dir.path(), "SIM0002");
    // The parentheses matter: they make six bytes of 0xFF, where braces would make a list of the
    // two values 6 and 0xFF.
    EXPECT_EQ(c2.Exchange({10, 0}, 6), Bytes(6, 0xFF));
    EXPECT_EQ(c2.Ack({11, 2, 1, 0}), 0x57);
}

}  // namespace
}  // namespace qlonsim::testing
