// Run control in virtual time, the debug firmware's save area, breakpoint
// registers and the debug firmware's XRAM route.
#include <gtest/gtest.h>

#include "SimBench.h"

namespace qlonsim::testing {
namespace {

constexpr uint8_t kOk = 0x0D;

using RunControl = SimTest;

TEST_F(RunControl, TheCoreAdvancesAFixedNumberOfInstructionsPerTransaction)
{
    Host& h = Open(12, 0x67, "C2", "\"instructionsPerTransaction\": 5");
    Control().WriteCode(0, Bytes(64, 0x00));  // NOPs
    EXPECT_EQ(h.Ack({0x24}), kOk);            // the read of the acknowledge is one transaction
    EXPECT_EQ(Control().Pc(), 5);
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(Control().Pc(), 10);
    EXPECT_EQ(Control().Pc(), 10);  // nothing happens between transactions
    EXPECT_EQ(h.Ack({0x25}), kOk);
    EXPECT_EQ(h.Exchange({0x28, 0x20, 2}, 2), (Bytes{15, 0}));
}

TEST_F(RunControl, HaltSavesTheUserRegistersAndGoRestoresThem)
{
    Host& h = Open(12, 0x67, "C2");
    auto c = Control();
    // The user's values, as a debugger writes them into the save area.
    for (Bytes f : {Bytes{0x29, 0x20, 2, 0x00, 0x01}, Bytes{0x29, 0x22, 1, 0x5A}, Bytes{0x29, 0x24, 3, 0x11, 0x22, 0x33},
                    Bytes{0x29, 0x27, 2, 0x34, 0x12}, Bytes{0x29, 0x29, 1, 0x04}, Bytes{0x29, 0x33, 1, 0x08}})
        EXPECT_EQ(h.Ack(f), kOk);
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_FALSE(c.Halted());
    EXPECT_EQ(c.Sfr(0, 0xE0), 0x5A);
    EXPECT_EQ(c.Iram(0), 0x11);
    EXPECT_EQ(c.Iram(2), 0x33);
    EXPECT_EQ(c.Sfr(0, 0x82), 0x34);
    EXPECT_EQ(c.Sfr(0, 0x83), 0x12);
    EXPECT_EQ(c.Sfr(0, 0x8F), 0x04);  // PSCTL
    EXPECT_EQ(c.Sfr(0, 0xA9), 0x08);  // CLKSEL
    EXPECT_GE(c.Pc(), 0x0100);
    c.SetIram(1, 0x77);
    EXPECT_EQ(h.Ack({0x25}), kOk);
    // The debug firmware runs with its own values; the user's are saved.
    EXPECT_EQ(c.Sfr(0, 0xE0), 0x00);
    EXPECT_EQ(c.Sfr(0, 0x8F), 0x00);
    EXPECT_EQ(h.Exchange({0x2A, 0x00, 3}, 3), (Bytes{0, 0, 0}));
    EXPECT_EQ(h.Exchange({0x28, 0x22, 1}, 1), (Bytes{0x5A}));
    EXPECT_EQ(h.Exchange({0x28, 0x24, 3}, 3), (Bytes{0x11, 0x77, 0x33}));
    EXPECT_EQ(h.Exchange({0x28, 0x29, 1}, 1), (Bytes{0x04}));
}

TEST_F(RunControl, ADebugFirmwareThatSavesThePageRegisterRunsOnPage0)
{
    Host& h = Open(42, 0xD0, "C2");
    auto c = Control();
    EXPECT_EQ(h.Ack({0x29, 0x35, 1, 0x03}), kOk);  // the user's SFR page
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_EQ(c.SfrPage(), 3u);
    EXPECT_EQ(h.Ack({0x25}), kOk);
    EXPECT_EQ(c.SfrPage(), 0u);
    EXPECT_EQ(h.Exchange({0x36, 0xA7, 1}, 1), (Bytes{0x00}));
    EXPECT_EQ(h.Exchange({0x28, 0x35, 1}, 1), (Bytes{0x03}));
    EXPECT_EQ(h.Exchange({0x28, 0x40, 0}, 0), Bytes{});  // a read of nothing answers nothing
    EXPECT_TRUE(h.Quiet());
}

TEST_F(RunControl, C2BreakpointEnabledByBit7OfItsHighByte)
{
    Host& h = Open(12, 0x67, "C2");
    Control().WriteCode(0, Bytes(64, 0x00));
    // Breakpoint register 0 (0x85/0x86) on debug page 1: address 0x0009, enabled.
    for (Bytes f : {Bytes{0x37, 0xA7, 1, 1}, Bytes{0x37, 0x85, 1, 0x09}, Bytes{0x37, 0x86, 1, 0x80}, Bytes{0x37, 0xA7, 1, 0}})
        EXPECT_EQ(h.Ack(f), kOk);
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_EQ(h.Exchange({0x27}, 1), (Bytes{1}));
    EXPECT_EQ(h.Exchange({0x28, 0x20, 2}, 2), (Bytes{0x09, 0}));
    // Going on from a breakpoint runs its instruction first.
    EXPECT_EQ(h.Ack({0x37, 0xA7, 1, 1}), kOk);
    EXPECT_EQ(h.Ack({0x37, 0x86, 1, 0x00}), kOk);  // disabled
    EXPECT_EQ(h.Ack({0x37, 0xA7, 1, 0}), kOk);
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_EQ(h.Exchange({0x27}, 1), (Bytes{0}));
}

TEST_F(RunControl, C2BreakpointInCodeBank3ThroughTheEnableRegister)
{
    Host& h = Open(42, 0xD0, "C2");
    // PC 0x8000 with bank 3 in the upper window, restored from the save area on go.
    for (Bytes f : {Bytes{0x29, 0x20, 2, 0x00, 0x80}, Bytes{0x29, 0x36, 1, 0x33}, Bytes{0x37, 0xA7, 1, 1},
                    Bytes{0x37, 0xAB, 1, 0x04}, Bytes{0x37, 0xAC, 1, 0x80}, Bytes{0x37, 0xF4, 1, 0x22},
                    Bytes{0x37, 0xA7, 1, 0}})
        EXPECT_EQ(h.Ack(f), kOk);
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_EQ(h.Exchange({0x27}, 1), (Bytes{1}));
    EXPECT_EQ(h.Exchange({0x28, 0x20, 2}, 2), (Bytes{0x04, 0x80}));
}

TEST_F(RunControl, JtagBreakpointAndOutReadyBit)
{
    Host& h = Open(0, 0, "JTAG");
    auto reg = [](uint8_t r, uint32_t v) {
        return Bytes{13, 5, r, 16, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
    };
    EXPECT_EQ(h.Ack(reg(0x90, 0x0010)), kOk);
    EXPECT_EQ(h.Ack(reg(0x86, 0x0001)), kOk);
    EXPECT_EQ(h.Ack({11, 2, 0, 0}), kOk);
    EXPECT_EQ(h.Ack({9, 0}), kOk);
    EXPECT_EQ(h.Exchange({19, 0}, 1), (Bytes{1}));
    EXPECT_EQ(h.Ack({11, 2, 1, 0}), kOk);
    EXPECT_EQ(h.Exchange({2, 2, 0x20, 2}, 2), (Bytes{0x10, 0}));
}

TEST_F(RunControl, DebugFirmwareXramRouteThroughIndirectAccesses)
{
    Host& h = Open(1, 0x08, "JTAG");
    EXPECT_EQ(h.Ack({3, 2, 0x32, 0x01}), kOk);  // XRAM high address byte
    EXPECT_EQ(h.Ack({3, 2, 0x2D, 0x01}), kOk);  // XRAM bit of the control byte
    EXPECT_EQ(h.Ack({7, 0x10, 2, 0xDE, 0xAD}), kOk);
    EXPECT_EQ(h.Exchange({6, 2, 0x10, 2}, 2), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(h.Ack({3, 2, 0x2D, 0x00}), kOk);
    EXPECT_EQ(h.Exchange({6, 2, 0x10, 2}, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(Control().Xram(0x0110), 0xDE);
    EXPECT_EQ(Control().Xram(0x0111), 0xAD);
}

// The chip's serial port through the test API: bytes fed to the line come in
// one at a time while the program runs, and an interrupt-driven echo sends
// each back plus one.
TEST_F(RunControl, SerialBytesTheTestFeedsReachAnInterruptDrivenProgram)
{
    Host& h = Open(12, 0x67, "C2");
    auto c = Control();
    // 0000 LJMP 0040; 0023: JNB RI,+7; MOV A,SBUF; CLR RI; INC A; MOV SBUF,A;
    // JNB TI,+2; CLR TI; RETI; 0040: timer 1 as the baud clock (mode 2,
    // reload FDh, run); SCON = mode 1, receiver on; IE = EA | ES; SJMP $.
    c.WriteCode(0x0000, Bytes{0x02, 0x00, 0x40});
    c.WriteCode(0x0023, Bytes{0x30, 0x98, 0x07, 0xE5, 0x99, 0xC2, 0x98, 0x04, 0xF5, 0x99, 0x30, 0x99, 0x02, 0xC2,
                              0x99, 0x32});
    c.WriteCode(0x0040, Bytes{0x75, 0x89, 0x20, 0x75, 0x8D, 0xFD, 0x75, 0x8B, 0xFD, 0xD2, 0x8E, 0x75, 0x98, 0x50,
                              0x75, 0xA8, 0x90, 0x80, 0xFE});
    c.FeedSerial({0x01, 0x02, 0x03});
    EXPECT_TRUE(c.SerialOutput().empty());
    EXPECT_EQ(h.Ack({0x24}), kOk);
    EXPECT_EQ(c.SerialOutput(), (Bytes{0x02, 0x03, 0x04}));
    // Every handler returned: main's loop, the stack back at reset's, no flag left.
    EXPECT_EQ(c.Pc(), 0x0051);
    EXPECT_EQ(c.Sfr(0, 0x81), 0x07);
    EXPECT_EQ(c.Sfr(0, 0x98) & 0x03, 0);

    // A byte fed later comes in while the program runs on.
    c.FeedSerial({0x7F});
    EXPECT_TRUE(h.Quiet());
    EXPECT_EQ(c.SerialOutput(), (Bytes{0x02, 0x03, 0x04, 0x80}));
    EXPECT_EQ(c.Sfr(0, 0x81), 0x07);
}

}  // namespace
}  // namespace qlonsim::testing
