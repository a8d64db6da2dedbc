// Interrupts and timers of the core on a flat bus. The interrupt table runs
// a main loop that counts in R7 while handlers at every vector log their
// entry and exit with the count they saw, so priority, nesting, RETI and the
// one-instruction rule all show as the order of the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Core8051.h"
#include "ExampleImage.h"
#include "FlatBus.h"
#include "QlonExamples.h"
#include "SerialExample.h"

namespace {

using qlonsim::BreakpointSet;
using qlonsim::Core8051;
using qlontest::FlatBus;

std::vector<uint8_t> Bytes(const std::string& text)
{
    std::istringstream in(text);
    std::vector<uint8_t> out;
    for (std::string b; in >> b;) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

void Put(FlatBus& bus, uint16_t at, const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes) bus.code[at++] = b;
}

// A classic part out of reset: port latches (and so the pins) high.
void ResetPorts(FlatBus& bus)
{
    for (uint8_t port : {0x80, 0x90, 0xA0, 0xB0}) bus.sfr[port - 0x80] = 0xFF;
}

constexpr const char* kSourceNames[] = {"X0", "T0", "X1", "T1", "S", "T2"};
constexpr uint16_t kVectors[] = {0x03, 0x0B, 0x13, 0x1B, 0x23, 0x2B};
constexpr uint16_t kMain = 0x0100, kLog = 0x40;
// What each handler clears before it returns: the flags the hardware leaves
// set (serial, timer 2) and the level of external 1.
constexpr const char* kHandlerClears[] = {"", "", "D2 B3", "", "C2 99 C2 98", "C2 CF C2 CE"};

struct InterruptCase {
    const char* name;
    const char* setup;         // main's code before its loop
    const char* handlerExtra[6];  // spliced into a handler after its entry record
    const char* log;           // entries "T0@3" and exits "/T0@3": the source and R7 then
    uint64_t instructions;
    std::vector<uint8_t> serialIn;
};

// 0000 jumps to main; each vector jumps to its handler at 0x200 + 0x40 k.
// A handler logs (k, R7), runs its extra code, clears, logs (0x80 | k, R7)
// and returns. Main points R0 at the log, moves SP out of its way, runs the
// case's set-up, then loops INC R7; SJMP back.
void LoadProgram(FlatBus& bus, const InterruptCase& c)
{
    Put(bus, 0, {0x02, kMain >> 8, kMain & 0xFF});
    for (unsigned k = 0; k < 6; ++k) {
        const uint16_t handler = static_cast<uint16_t>(0x200 + 0x40 * k);
        Put(bus, kVectors[k], {0x02, static_cast<uint8_t>(handler >> 8), static_cast<uint8_t>(handler)});
        std::vector<uint8_t> code = {0x76, static_cast<uint8_t>(k), 0x08, 0xA6, 0x07, 0x08};
        for (const char* part : {c.handlerExtra[k] ? c.handlerExtra[k] : "", kHandlerClears[k]})
            for (uint8_t b : Bytes(part)) code.push_back(b);
        for (uint8_t b : {0x76, static_cast<int>(0x80 | k), 0x08, 0xA6, 0x07, 0x08, 0x32}) code.push_back(b);
        Put(bus, handler, code);
    }
    std::vector<uint8_t> main = {0x78, kLog, 0x75, 0x81, 0x70};
    for (uint8_t b : Bytes(c.setup)) main.push_back(b);
    Put(bus, kMain, main);
    Put(bus, static_cast<uint16_t>(kMain + main.size()), {0x0F, 0x80, 0xFD});
}

std::string ReadLog(const Core8051& core)
{
    std::string log;
    for (unsigned at = kLog; at < core.Ram(0); at += 2) {
        const uint8_t tag = core.Ram(static_cast<uint8_t>(at));
        if (!log.empty()) log += ' ';
        log += (tag & 0x80) ? "/" : "";
        log += (tag & 0x7F) < 6 ? kSourceNames[tag & 0x7F] : "?";
        log += "@" + std::to_string(core.Ram(static_cast<uint8_t>(at + 1)));
    }
    return log;
}

// TCON bits set with MOV TCON,#AF: TF1 TF0 IE1 IE0 with both external
// interrupts edge-triggered.
const InterruptCase kInterruptCases[] = {
    // A pin is sampled in the cycle after the write; a request the sample
    // raises is taken at the end of an instruction whose last cycle is later:
    // after a two-cycle one, but not after INC R7 (one cycle).
    {"external 0 on a falling edge of P3.2", "D2 88 75 A8 81 C2 B2", {}, "X0@1 /X0@1", 40, {}},
    {"external 0 after a two-cycle instruction that sampled the edge", "D2 88 75 A8 81 C2 B2 A3", {}, "X0@0 /X0@0", 40,
     {}},
    {"external 1 while P3.3 is low, once the handler lets the pin go", "75 A8 84 C2 B3", {}, "X1@1 /X1@1", 40, {}},
    {"timer 0 overflow in mode 1", "75 89 01 75 8A FE 75 8C FF 75 A8 82 D2 8C", {}, "T0@1 /T0@1", 60, {}},
    // Reloading every three cycles keeps TF1 set by each RETI: one main
    // instruction runs between handlers, every time.
    {"timer 1 in mode 2 interrupts again one instruction after each RETI", "75 89 20 75 8B FD 75 8D FD 75 A8 88 D2 8E",
     {}, "T1@1 /T1@1 T1@2 /T1@2 T1@2 /T1@2 T1@3 /T1@3", 53, {}},
    // Mode 0: eight bits, one a machine cycle, after the write or the
    // receiver's start; main's INC R7 counts once every three cycles.
    {"serial port: a byte written to SBUF raises TI", "75 98 00 75 A8 90 75 99 41", {}, "S@3 /S@3", 40, {}},
    {"serial port: a byte on the line raises RI", "75 A8 90 75 98 10", {}, "S@3 /S@3", 40, {0x5A}},
    {"timer 2 overflow in auto-reload mode", "75 CC FE 75 CD FF 75 A8 A0 D2 CA", {}, "T2@1 /T2@1", 40, {}},
    {"timer 2 external flag on a falling edge of T2EX", "75 A8 A0 75 C8 08 C2 91", {}, "T2@1 /T2@1", 40, {}},
    {"requests of one level go in natural order", "75 A8 8F 75 88 AF", {},
     "X0@0 /X0@0 T0@1 /T0@1 X1@1 /X1@1 T1@2 /T1@2", 80, {}},
    {"a high-level request goes first", "75 B8 08 75 A8 8F 75 88 AF", {},
     "T1@0 /T1@0 X0@1 /X0@1 T0@1 /T0@1 X1@2 /X1@2", 80, {}},
    {"a high-level request interrupts a low-level handler", "75 B8 08 D2 88 75 A8 89 C2 B2", {"D2 8F"},
     "X0@1 T1@1 /T1@1 /X0@1", 60, {}},
    {"RETI of the high-level handler lets the next high-level request nest again",
     "75 B8 08 D2 88 75 A8 89 C2 B2", {"D2 8F 00 D2 8F"}, "X0@1 T1@1 /T1@1 T1@1 /T1@1 /X0@1", 80, {}},
    {"a low-level request waits for the low-level handler's RETI", "D2 88 75 A8 89 C2 B2", {"D2 8F"},
     "X0@1 /X0@1 T1@2 /T1@2", 60, {}},
    {"a high-level request waits for another high-level handler", "75 B8 09 D2 88 75 A8 89 C2 B2", {"D2 8F"},
     "X0@1 /X0@1 T1@2 /T1@2", 60, {}},
    {"a low-level request waits for a high-level handler", "75 B8 01 D2 88 75 A8 89 C2 B2", {"D2 8F"},
     "X0@1 /X0@1 T1@2 /T1@2", 60, {}},
    {"after a write to IE one more instruction runs first", "D2 88 D2 89 D2 A8 D2 AF", {}, "X0@1 /X0@1", 40, {}},
    {"after a write to IP one more instruction runs first", "D2 88 D2 89 75 A8 81 75 B8 01", {}, "X0@1 /X0@1", 40, {}},
    {"nothing is taken while EA is clear", "75 A8 3F 75 88 AF D2 99 D2 CF", {}, "", 60, {}},
    {"nothing is taken from a source whose enable bit is clear", "75 A8 BE 75 88 03", {}, "", 40, {}},
};

class InterruptTable : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptTable, HandlersRunInTheOrderTheHardwareTakesThem)
{
    const InterruptCase& c = GetParam();
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    LoadProgram(*bus, c);
    bus->serialIn.assign(c.serialIn.begin(), c.serialIn.end());
    Core8051 core(*bus);
    const auto result = core.Run(c.instructions, BreakpointSet{});
    EXPECT_EQ(result.executed, c.instructions);
    const std::string log = ReadLog(core);
    // The log may go on past what the case names; its start must match.
    if (*c.log == '\0')
        EXPECT_EQ(log, "");
    else
        EXPECT_EQ(log.substr(0, std::string(c.log).size()), c.log) << "whole log: " << log;
    EXPECT_EQ(core.Interrupts().inService, 0) << "every handler returned; log: " << log;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sources, InterruptTable, ::testing::ValuesIn(kInterruptCases), CaseName<InterruptCase>);

// Timer 1 in mode 2 reloading FDh (a tick of mode 1 every six cycles).
constexpr const char* kBaudTimer1 = "75 89 20 75 8D FD 75 8B FD D2 8E";

TEST(CoreSerialPort, SentBytesLeaveAndReceivedBytesComeInOneAtATime)
{
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    // SCON = mode 1 with the receiver on; send 'H', wait for TI, send 'i';
    // then twice: wait for RI, store SBUF at @R0, clear RI.
    Put(*bus, 0, Bytes(std::string(kBaudTimer1) + " 78 30 75 98 50 75 99 48 30 99 FD C2 99 75 99 69"
                       " 30 98 FD E5 99 F6 08 C2 98 30 98 FD E5 99 F6 08 C2 98 80 FE"));
    bus->serialIn = {0x11, 0x22, 0x33};
    Core8051 core(*bus);
    core.Run(3000, BreakpointSet{});
    EXPECT_EQ(bus->serialOut, (std::vector<uint8_t>{0x48, 0x69}));
    EXPECT_EQ(core.Ram(0x30), 0x11);
    EXPECT_EQ(core.Ram(0x31), 0x22);
    // The third frame came in a frame after the second; 'i' is out.
    EXPECT_EQ(bus->sfr[0x98 - 0x80] & 0x03, 0x03) << "TI from the send, RI from the third byte";
    EXPECT_TRUE(bus->serialIn.empty());
}

// The serial example compiled by SDCC on the core: see SerialExample.h.
TEST(CoreSerialPort, TheSerialExampleReceivesEveryByteLosesAnOverrunAndTimesTi)
{
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    std::string error;
    ASSERT_TRUE(qlontest::LoadBinaryImage(qlonexamples::kSerialBin, bus->code, &error)) << error;
    const auto finished = qlontest::MapSymbol(qlonexamples::kSerialMap, "_finished");
    ASSERT_TRUE(finished);
    for (char c : qlontest::kSerialExampleLine) bus->serialIn.push_back(static_cast<uint8_t>(c));
    Core8051 core(*bus);
    BreakpointSet bps;
    bps.Add(static_cast<uint16_t>(*finished));
    ASSERT_EQ(core.Run(1'000'000, bps).reason, qlonsim::StopReason::Breakpoint);
    qlontest::ExpectSerialExampleResults([&core](uint32_t address, unsigned length) {
        std::string bytes;
        for (unsigned i = 0; i < length; ++i) bytes += static_cast<char>(core.Ram(static_cast<uint8_t>(address + i)));
        return bytes;
    });
    EXPECT_EQ(bus->serialOut, (std::vector<uint8_t>{'!', '?'}));
}

// Each mode's frame time: timer 0 counts from the write of SBUF to TI, and
// from turning the receiver on (a frame waits on the line) to RI.
struct FrameCase {
    const char* name;
    uint8_t scon;           // the mode bits
    uint8_t pcon;           // SMOD
    uint8_t reload1;        // timer 1's reload
    uint16_t rcap2;         // timer 2 as the baud clock when T2CON is set
    uint8_t t2con;
    double bitCycles;       // machine cycles a bit
    double tickCycles;      // a baud tick: the phase a frame may start at
    double txBits, rxBits;  // TI at the stop bit's start, RI at its middle
};

const FrameCase kFrameCases[] = {
    {"mode 0 shifts a bit a machine cycle", 0x00, 0x00, 0, 0, 0x00, 1, 1, 8, 8},
    {"mode 1 from timer 1 at 9600 baud", 0x40, 0x00, 0xFD, 0, 0x00, 96, 6, 9, 9.5},
    {"mode 1 from timer 1 at 2400 baud", 0x40, 0x00, 0xF4, 0, 0x00, 384, 24, 9, 9.5},
    {"mode 1 with SMOD set doubles the rate", 0x40, 0x80, 0xFD, 0, 0x00, 48, 3, 9, 9.5},
    {"mode 2 at a 64th of the oscillator", 0x80, 0x00, 0, 0, 0x00, 64.0 / 12, 1, 10, 10.5},
    {"mode 2 with SMOD set at a 32nd", 0x80, 0x80, 0, 0, 0x00, 32.0 / 12, 1, 10, 10.5},
    {"mode 3 from timer 2 overflowing every six cycles", 0xC0, 0x00, 0, 0xFFDC, 0x34, 96, 6, 10, 10.5},
};

class SerialFrameTime : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SerialFrameTime, TiAndRiRiseAFrameAfterTheByteStarted)
{
    const FrameCase& c = GetParam();
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    char setup[200];
    std::snprintf(setup, sizeof setup,
                  "75 89 21 75 8D %02X 75 8B %02X 75 87 %02X 75 CB %02X 75 CA %02X 75 CD %02X 75 CC %02X "
                  "75 C8 %02X 75 98 %02X D2 8E",
                  c.reload1, c.reload1, c.pcon, c.rcap2 >> 8, c.rcap2 & 0xFF, c.rcap2 >> 8, c.rcap2 & 0xFF, c.t2con,
                  c.scon);
    // SETB TR0; MOV SBUF,#55h; JNB TI,$; CLR TR0; TL0/TH0 to 30h/31h; clear
    // timer 0; SETB TR0; SCON with REN; JNB RI,$; CLR TR0; to 32h/33h.
    char measure[200];
    std::snprintf(measure, sizeof measure,
                  " D2 8C 75 99 55 30 99 FD C2 8C 85 8A 30 85 8C 31 75 8A 00 75 8C 00 D2 8C 75 98 %02X 30 98 FD C2 8C"
                  " 85 8A 32 85 8C 33 80 FE",
                  c.scon | 0x10);
    const auto code = Bytes(std::string(setup) + measure);
    Put(*bus, 0, code);
    bus->serialIn = {0x1A5};
    Core8051 core(*bus);
    BreakpointSet bps;
    bps.Add(static_cast<uint16_t>(code.size() - 2));
    ASSERT_EQ(core.Run(100'000, bps).reason, qlonsim::StopReason::Breakpoint);
    const double sent = core.Ram(0x30) | core.Ram(0x31) << 8;
    const double received = core.Ram(0x32) | core.Ram(0x33) << 8;
    // The measurement itself adds the write's and the polling loop's cycles.
    EXPECT_GE(sent, c.txBits * c.bitCycles - c.tickCycles);
    EXPECT_LE(sent, c.txBits * c.bitCycles + 8);
    EXPECT_GE(received, c.rxBits * c.bitCycles - c.tickCycles);
    EXPECT_LE(received, c.rxBits * c.bitCycles + 8);
    EXPECT_EQ(bus->serialOut, (std::vector<uint8_t>{0x55}));
    EXPECT_EQ(core.Interrupts().peripherals.serial.receiveBuffer, 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Modes, SerialFrameTime, ::testing::ValuesIn(kFrameCases), CaseName<FrameCase>);

// The receiver loads a frame only while RI is clear, and in modes 2 and 3
// with SM2 set only a frame whose ninth bit is 1; RB8 takes the ninth bit.
struct ReceiveCase {
    const char* name;
    uint8_t scon;
    std::vector<uint16_t> line;  // frames, the ninth bit in bit 8
    uint8_t received;            // what the program read from SBUF at RI (0: RI never rose)
    uint8_t sconFlags;           // RB8 and RI at the end
};

const ReceiveCase kReceiveCases[] = {
    {"mode 2 with SM2 skips a frame whose ninth bit is 0", 0xB0, {0x041, 0x142}, 0x42, 0x05},
    {"mode 2 with SM2 takes no frame whose ninth bit is 0", 0xB0, {0x041}, 0x00, 0x00},
    {"mode 2 without SM2 takes the first frame; the second ends while RI is set", 0x90, {0x041, 0x142}, 0x41, 0x01},
    {"mode 1 with SM2 takes a frame with its stop bit", 0x70, {0x033}, 0x33, 0x05},
};

class SerialReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(SerialReceive, SbufAndRb8LoadAsTheReceiverDecides)
{
    const ReceiveCase& c = GetParam();
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    // MOV SCON,#s; JNB RI,$; MOV 30h,SBUF; SJMP $ (with timer 1 for mode 1).
    char program[120];
    std::snprintf(program, sizeof program, "%s 75 98 %02X 30 98 FD 85 99 30 80 FE", kBaudTimer1, c.scon);
    Put(*bus, 0, Bytes(program));
    bus->serialIn.assign(c.line.begin(), c.line.end());
    Core8051 core(*bus);
    core.Run(6000, BreakpointSet{});
    EXPECT_EQ(core.Ram(0x30), c.received);
    EXPECT_EQ(bus->sfr[0x98 - 0x80] & 0x05, c.sconFlags);
    EXPECT_TRUE(bus->serialIn.empty()) << "every frame came down the line";
}

INSTANTIATE_TEST_SUITE_P(Frames, SerialReceive, ::testing::ValuesIn(kReceiveCases), CaseName<ReceiveCase>);

struct TimerCase {
    const char* name;
    const char* code;  // run one instruction per entry of `instructions`
    uint64_t instructions;
    const char* expect;  // "aa=vv" SFR values, "[aa]=vv" RAM bytes after the run
};

const TimerCase kTimerCases[] = {
    {"mode 0 counts 13 bits and keeps TL0's upper bits", "75 89 00 75 8A FE 75 8C FF D2 8C 80 FE", 5,
     "8A=E0 8C=00 88=30"},
    {"mode 1 counts 16 bits", "75 89 01 75 8A FF 75 8C FE D2 8C 80 FE", 5, "8A=01 8C=FF 88=10"},
    {"mode 2 reloads TL0 from TH0", "75 89 02 75 8A FF 75 8C 80 D2 8C 80 FE", 5, "8A=81 8C=80 88=30"},
    {"mode 3 splits timer 0: TH0 runs on TR1 and raises TF1", "75 89 03 75 8A FF 75 8C FF D2 8C D2 8E 80 FE", 6,
     "8A=02 8C=01 88=F0"},
    {"GATE holds timer 1 while INT1 is low", "75 89 90 C2 B3 D2 8E 00 D2 B3 00 80 FE", 7, "8B=03 8D=00 88=40"},
    {"a counter counts falling edges of T0, not cycles", "75 89 05 D2 8C C2 B4 D2 B4 C2 B4 80 FE", 7,
     "8A=02 8C=00 88=10"},
    {"timer 2 captures into RCAP2 on T2EX", "75 C8 09 75 CC 34 75 CD 12 C2 91 80 FE", 5,
     "CA=34 CB=12 C8=49"},
    {"timer 2 as a baud-rate generator counts six a cycle and raises no flag",
     "75 CA F0 75 CB FF 75 CC F0 75 CD FF 75 C8 14 80 FE", 7, "CC=FE CD=FF C8=14"},
    {"timer 2 in auto-reload mode reloads from RCAP2 and raises TF2",
     "75 CA 10 75 CB 20 75 CC FF 75 CD FF 75 C8 04 80 FE", 6, "CC=12 CD=20 C8=84"},
    // The run bit is written after an instruction's first cycle, a timer is
    // read after it: MOV TCON,#10 counts one, MOV 30h,TL0 reads one more
    // than before it, MUL AB counts four.
    {"a two-cycle start counts its second cycle; reads see the first cycle of their instruction",
     "75 89 01 75 88 10 00 85 8A 30 A4 85 8A 31 80 FE", 6, "8A=0A [30]=03 [31]=09"},
};

class TimerTable : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerTable, CountsMachineCyclesInItsMode)
{
    const TimerCase& c = GetParam();
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    Put(*bus, 0, Bytes(c.code));
    Core8051 core(*bus);
    core.Run(c.instructions, BreakpointSet{});
    std::istringstream in(c.expect);
    for (std::string item; in >> item;) {
        const bool ram = item[0] == '[';
        const unsigned address = std::stoul(item.substr(ram ? 1 : 0, 2), nullptr, 16);
        const unsigned value = std::stoul(item.substr(item.find('=') + 1), nullptr, 16);
        if (ram)
            EXPECT_EQ(core.Ram(static_cast<uint8_t>(address)), value) << item;
        else
            EXPECT_EQ(bus->sfr[address - 0x80], value) << item;
    }
}

std::string TimerName(const ::testing::TestParamInfo<TimerCase>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Modes, TimerTable, ::testing::ValuesIn(kTimerCases), TimerName);

// Timer 0 in mode 2 overflowing every 100 cycles, its handler counting in R7.
// 0000 LJMP 0040; 000B INC R7, RETI; 0040 TMOD=2, TH0=TL0=9C, IE=82, SETB TR0,
// then a loop of one- and two-cycle instructions.
constexpr const char* kTickProgram = "02 00 40";
constexpr const char* kTickHandler = "0F 32";
constexpr const char* kTickMain = "75 89 02 75 8C 9C 75 8A 9C 75 A8 82 D2 8C 04 A3 00 0E 80 FA";

std::unique_ptr<FlatBus> TickBus()
{
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    Put(*bus, 0, Bytes(kTickProgram));
    Put(*bus, 0x0B, Bytes(kTickHandler));
    Put(*bus, 0x40, Bytes(kTickMain));
    return bus;
}

TEST(CoreInterrupts, RunsCutAnywhereTakeTheSameInterruptsAtTheSameInstructions)
{
    auto whole = TickBus();
    Core8051 one(*whole);
    one.Run(5000, BreakpointSet{});
    ASSERT_GT(one.Ram(7), 20) << "the timer interrupt ran";

    // Runs of 1, 2, 3, ... instructions, as the adapter's transactions might cut them.
    auto cut = TickBus();
    Core8051 other(*cut);
    uint64_t done = 0;
    for (uint64_t n = 1; done < 5000; ++n) done += other.Run(std::min<uint64_t>(n % 7 + 1, 5000 - done), BreakpointSet{}).executed;
    EXPECT_EQ(other.Pc(), one.Pc());
    EXPECT_EQ(other.Sp(), one.Sp());
    EXPECT_EQ(other.Acc(), one.Acc());
    EXPECT_EQ(other.RamImage(), one.RamImage());
    EXPECT_EQ(cut->sfr, whole->sfr);
    EXPECT_EQ(other.Interrupts().inService, one.Interrupts().inService);
}

TEST(CoreInterrupts, ABreakpointInAHandlerStopsThereWithTheReturnAddressStacked)
{
    auto bus = TickBus();
    Core8051 core(*bus);
    BreakpointSet bps;
    bps.Add(0x000B);
    const auto r = core.Run(10'000, bps);
    EXPECT_EQ(r.reason, qlonsim::StopReason::Breakpoint);
    EXPECT_EQ(core.Pc(), 0x000B);
    EXPECT_EQ(core.Sp(), 0x09);
    const uint16_t back = static_cast<uint16_t>(core.Ram(0x09) << 8 | core.Ram(0x08));
    EXPECT_GE(back, 0x004E);  // inside main's loop
    EXPECT_LE(back, 0x0053);
    EXPECT_EQ(core.Interrupts().inService, 0x01);
    // On from there: the handler returns and the next tick comes round.
    EXPECT_EQ(core.Run(10'000, bps).reason, qlonsim::StopReason::Breakpoint);
    EXPECT_EQ(core.Ram(7), 1);
}

TEST(CoreInterrupts, AStepWithAnInterruptDueEntersItsVector)
{
    auto bus = std::make_unique<FlatBus>();
    ResetPorts(*bus);
    // IE = EA | ET0; NOP; SETB TF0; NOP.
    Put(*bus, 0, Bytes("75 A8 82 00 D2 8D 00"));
    Core8051 core(*bus);
    core.Step();
    core.Step();
    EXPECT_EQ(core.Pc(), 0x0004);
    core.Step();  // SETB TF0 leaves the request due: the step ends at the vector
    EXPECT_EQ(core.Pc(), 0x000B);
    EXPECT_EQ(core.Sp(), 0x09);
    EXPECT_EQ(core.Ram(0x08), 0x06);
    EXPECT_EQ(bus->sfr[0x88 - 0x80] & 0x20, 0) << "vectoring clears TF0";

    // A request the debugger sets while the core stands is the next step.
    auto bus2 = std::make_unique<FlatBus>();
    ResetPorts(*bus2);
    Put(*bus2, 0, Bytes("00 00 00"));
    Core8051 core2(*bus2);
    core2.Step();
    bus2->sfr[0xA8 - 0x80] = 0x81;
    bus2->sfr[0x88 - 0x80] = 0x03;  // IT0 and IE0
    core2.Step();
    EXPECT_EQ(core2.Pc(), 0x0003);
    EXPECT_EQ(core2.Ram(0x08), 0x01);
}

}  // namespace
