// Every C2 command and adapter command on a C2 device (hardware id 12).
#include <gtest/gtest.h>

#include "Crc.h"
#include "SimBench.h"

namespace qlonsim::testing {
namespace {

class C2Commands : public SimTest {
protected:
    // The values given here come back in the answers: the hardware id row expects 12 and revision
    // 2, the debug firmware row ends in 0x67, and interface register 1 reads 2.
    void SetUp() override { Open(12, 0x67, "C2", "\"hardwareRev\": 2"); }
};

// The rows run in order on one device, and each relies on the state the rows before it left.
// Stepping and memory writes are answered with 0x01 once "go" has run, so the step rows come first
// and the halt follows the refused ones.
TEST_F(C2Commands, IdentityRunControlAndAdapterCommands)
{
    // The first instruction takes three bytes, so the two steps move the PC from 0 to 3 and then
    // to 4. The PC is read at 0x20 as two bytes, low byte first.
    Control().WriteCode(0, {0x90, 0x12, 0x34, 0x00});  // MOV DPTR,#1234h; NOP
    Run({
        {"hardware id", {0x22}, {12, 2}},
        {"debug firmware info", {0x23}, {0x10, 0x67}},
        {"reset", {0x20}, {0x0D}},
        {"poll after reset: halted", {0x27}, {1}},
        {"step", {0x26}, {0x0D}},
        {"PC after a 3-byte instruction", {0x28, 0x20, 2}, {0x03, 0x00}},
        {"step", {0x26}, {0x0D}},
        {"PC after NOP", {0x28, 0x20, 2}, {0x04, 0x00}},
        {"go", {0x24}, {0x0D}},
        {"poll while running", {0x27}, {0}},
        {"write while running", {0x2B, 0x40, 1, 9}, {0x01}},
        {"step while running", {0x26}, {0x01}},
        {"halt", {0x25}, {0x0D}},
        {"poll halted", {0x27}, {1}},
        {"disconnect", {0x21}, {0x0D}},
        {"target power 8", {0xFE, 8}, {0x0D}},
        {"target power 3 is refused", {0xFE, 3}, {0x02}},
        {"clock strobe 39", {0x40, 39}, {0x0D}},
        {"clock strobe 40 is refused", {0x40, 40}, {0x02}},
        {"make OTP", {0x3D}, {0x0D}},
    });
}

TEST_F(C2Commands, DataMemoriesThroughTheDebugFirmware)
{
    // Address 0x30 exists twice: commands 0x28 and 0x29 reach the private RAM there, while 0x2A
    // reads the user's RAM. The 0x5A stored here must survive the write of 0x77 to the private
    // byte.
    auto control = Control();
    control.SetIram(0x30, 0x5A);
    // The XRAM address registers are written with page 1 selected. Three bytes through the data
    // register move the address from 0x0210 to 0x0213, so the low byte is set to 0x10 again before
    // reading; the high byte has not changed. Page 0 is restored before the EMIF rows.
    Run({
        {"write indirect RAM", {0x2B, 0x60, 3, 1, 2, 3}, {0x0D}},
        {"read indirect RAM", {0x2A, 0x60, 3}, {1, 2, 3}},
        {"read indirect RAM in the save area's range", {0x2A, 0x30, 1}, {0x5A}},
        {"write private RAM by direct address", {0x29, 0x30, 1, 0x77}, {0x0D}},
        {"read it back", {0x28, 0x30, 1}, {0x77}},
        {"user RAM at 0x30 is untouched", {0x2A, 0x30, 1}, {0x5A}},
        {"write an SFR through the debug firmware", {0x29, 0x90, 1, 0x3C}, {0x0D}},
        {"raw C2 SFR read", {0x36, 0x90, 1}, {0x3C}},
        {"raw C2 SFR write", {0x37, 0xF1, 1, 0x81}, {0x0D}},
        {"read it directly", {0x28, 0xF1, 1}, {0x81}},
        {"page register", {0x37, 0xA7, 1, 0x01}, {0x0D}},
        {"XRAM address low on the debug page", {0x37, 0xAD, 1, 0x10}, {0x0D}},
        {"XRAM address high", {0x37, 0xC7, 1, 0x02}, {0x0D}},
        {"XRAM write through the data register", {0x2D, 0x84, 0x00, 3, 7, 8, 9}, {0x0D}},
        {"XRAM address low again", {0x37, 0xAD, 1, 0x10}, {0x0D}},
        {"XRAM read through the data register", {0x2C, 0x84, 0x00, 3}, {7, 8, 9}},
        {"the address advanced", {0x36, 0xAD, 1}, {0x13}},
        {"back to page 0", {0x37, 0xA7, 1, 0x00}, {0x0D}},
        {"EMIF write", {0x3F, 0x00, 0x03, 2, 0xAB, 0xCD}, {0x0D}},
        {"EMIF read", {0x3E, 0x00, 0x03, 2}, {0xAB, 0xCD}},
    });
    EXPECT_EQ(control.Xram(0x0210), 7);
    // The EMIF frame carries its address low byte first, so 0x00, 0x03 means 0x0300.
    EXPECT_EQ(control.Xram(0x0300), 0xAB);
}

TEST_F(C2Commands, InterfaceRegisters)
{
    // Command 0x38 selects a register, and 0x3A and 0x3B then write and read it. The selection
    // lasts across frames: register 0x02 is selected once for both the write and the read.
    Run({
        {"address register := 0", {0x38, 0x00}, {0x0D}},
        {"device id", {0x3B}, {12}},
        {"address register := 1", {0x38, 0x01}, {0x0D}},
        {"revision", {0x3B}, {2}},
        {"status: not busy", {0x39}, {0x00}},
        {"address register := 0x02", {0x38, 0x02}, {0x0D}},
        {"data write", {0x3A, 0x05}, {0x0D}},
        {"data read", {0x3B}, {0x05}},
    });
}

TEST_F(C2Commands, CodeFlashCommands)
{
    Bytes text{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Both buffers mirror what the flash holds after the write, nine digits followed by erased
    // 0xFF bytes, because the page CRCs cover the unwritten rest of the page too.
    Bytes page(256, 0xFF);
    std::copy(text.begin(), text.end(), page.begin());
    uint16_t crc16 = Crc16(page.data(), page.size());
    Bytes kib(1024, 0xFF);
    std::copy(text.begin(), text.end(), kib.begin());  // page 1 starts at 0x400
    uint32_t crc32 = Crc32(kib.data(), kib.size());
    Bytes write{0x2F, 0x00, 0x04, 9};
    write.insert(write.end(), text.begin(), text.end());
    // Programs 0x0410, past the digits at 0x0400 to 0x0408. It changes the page, so its row has to
    // stay behind the two CRC rows.
    Bytes otpWrite{0x33, 0x10, 0x04, 1, 0x42};
    // Page numbers count in different units: 4 pages of 256 bytes for CRC-16, 1 of 1024 for CRC-32
    // and 2 of 512 for the erase each lead to 0x400. CRC answers come high byte first, unlike the
    // addresses in the frames.
    Run({
        {"halt", {0x25}, {0x0D}},
        {"write code at 0x400", write, {0x0D}},
        {"read code with error byte", {0x2E, 0x00, 0x04, 4}, {'1', '2', '3', '4', 0x0D}},
        {"read for verification", {0x32, 0x05, 0x04, 2}, {'6', '7', 0x0D}},
        {"CRC-16 of page 4 (0x400)", {0x31, 4}, {uint8_t(crc16 >> 8), uint8_t(crc16 & 0xFF)}},
        {"CRC-32 of page 1 (0x400)", {0x41, 1},
         {uint8_t(crc32 >> 24), uint8_t(crc32 >> 16), uint8_t(crc32 >> 8), uint8_t(crc32)}},
        {"OTP-style write", otpWrite, {0x0D}},
        {"erase page 2 (0x400)", {0x30, 2}, {0x0D}},
        {"erased", {0x2E, 0x00, 0x04, 2}, {0xFF, 0xFF, 0x0D}},
        {"erase device", {0x3C}, {0x0D}},
    });
}

TEST_F(C2Commands, OnAJtagChipC2CommandsMeetAnAbsentTarget)
{
    AddAdapter(dir.path(), "SIM0002", 0, 0, "JTAG");
    Host jtag(dir.path(), "SIM0002");
    EXPECT_EQ(jtag.Exchange({0x22}, 2), (Bytes{0xFF, 0xFF}));
    // Three data bytes and the closing error byte are requested, and with no target even the error
    // byte reads 0xFF.
    EXPECT_EQ(jtag.Exchange({0x2E, 0, 0, 3}, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(jtag.Ack({0x24}), 0x57);
    EXPECT_EQ(jtag.Ack({0xFE, 0}), 0x0D);  // the adapter itself still answers
}

}  // namespace
}  // namespace qlonsim::testing
