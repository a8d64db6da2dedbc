// Hardware breakpoints through SetClrBP against simulated adapters: slots and
// the limit, the C2 breakpoint SFRs of each family, the JTAG indirect
// registers, failures, and an SDCC-built program halting at a breakpoint.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "BPIF.h"
#include "DeviceConfig.h"
#include "QlonExamples.h"
#include "SimConnection.h"

namespace {

using namespace conntest;

// The C2 part of these tests whose slots are switched through a separate enable register, 0xF4 on
// page 1. kPagedC2 instead carries the enable in bit 7 of each address high byte, so the two take
// different paths through the breakpoint code.
const SimChip kEnableRegisterC2{"C2", 41, 0xF0};

CBPIF& Bps(SimConnection& c) { return *c.frame().pBPIF; }
// Gives the hardware slot of the breakpoint at an address, or -1 when the table has no entry for
// it; the tests use -1 to show that a refused breakpoint left nothing behind.
int SlotOf(SimConnection& c, DWORD address) {
    const BPstruct* bp = Bps(c).GetBPstruct(static_cast<long>(address));
    return bp ? bp->nHardwareRegID : -1;
}

TEST(Breakpoints, SlotsInOrderUpToTheLimit) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    // The limit comes from the device description. The four addresses below fill it exactly, so
    // the fifth request must be the one that is refused.
    ASSERT_EQ(c.frame().m_pMCU->nHardwareBP, 4);
    const DWORD addresses[] = {0x100, 0x200, 0x300, 0x400};
    for (DWORD a : addresses) ASSERT_EQ(SetClrBP(1, a), 0) << a;
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(SlotOf(c, addresses[slot]), slot);

    // The refusal is printed on stderr as well as returned, so the output is captured around the
    // call and searched for the text.
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetClrBP(1, 0x500), 128);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Maximum number of breakpoints reached.\r\nNo more may be added."), std::string::npos) << err;
    EXPECT_STREQ(GetErrorMsg(128), "Maximum number of breakpoints reached.");
    EXPECT_EQ(Bps(c).m_nBP, 4);
    EXPECT_EQ(SlotOf(c, 0x500), -1);

    // An enabled breakpoint set again is left as it is; a freed slot is taken again.
    EXPECT_EQ(SetClrBP(1, 0x300), 0);
    // Setting 0x300 again answers 0 rather than 128 although the table is full: an address already
    // present is recognised before the limit is applied, and it takes no second slot.
    EXPECT_EQ(Bps(c).m_nBP, 4);
    ASSERT_EQ(SetClrBP(0, 0x200), 0);
    ASSERT_EQ(SetClrBP(1, 0x500), 0);
    // Removing 0x200 freed slot 1, and the new breakpoint goes there instead of behind slot 3. The
    // slots now hold 0x100, 0x500, 0x300 and 0x400, which makes the enable mask 0x0F again.
    EXPECT_EQ(SlotOf(c, 0x500), 1);
    EXPECT_EQ(Bps(c).m_dBPEnableMask, 0x0F);
}

TEST(Breakpoints, C2RegistersOfEachFamily) {
    {
        SCOPED_TRACE("no enable register: bit 7 of the high byte");
        SimConnection c(kPagedC2);
        c.ConnectQuietly();
        ASSERT_EQ(SetClrBP(1, 0x1234), 0);
        // The frame holds the SFR address of the low byte; the high byte is in the SFR after it.
        const BYTE low = c.frame().m_C2_BP0;
        EXPECT_EQ(c.sim->Sfr(1, low), 0x34);
        // High byte 0x12 with the enable bit 0x80 gives 0x92. Removing the breakpoint later clears
        // the whole high byte, address bits included.
        EXPECT_EQ(c.sim->Sfr(1, low + 1), 0x92);
        ASSERT_EQ(SetClrBP(0, 0x1234), 0);
        EXPECT_EQ(c.sim->Sfr(1, low + 1), 0x00);
    }
    {
        SCOPED_TRACE("enable register 0xF4 on page 1");
        SimConnection c(kEnableRegisterC2);
        c.ConnectQuietly();
        for (DWORD a : {0x100u, 0x200u, 0x300u}) ASSERT_EQ(SetClrBP(1, a), 0);
        ASSERT_EQ(SetClrBP(0, 0x200), 0);
        // Slots 0, 1 and 2 were taken and slot 1 was given up, leaving binary 101, or 0x05.
        EXPECT_EQ(c.sim->Sfr(1, 0xF4), 0x05);
        EXPECT_EQ(c.sim->Sfr(1, c.frame().m_C2_BP2), 0x00);
        // 0x300 keeps its plain high byte 0x03 here. Bit 7 stays clear because this part enables
        // the slot in 0xF4.
        EXPECT_EQ(c.sim->Sfr(1, c.frame().m_C2_BP2 + 1), 0x03);
    }
    {
        SCOPED_TRACE("banked: the bank flag of a breakpoint in bank 3");
        SimConnection c(kBankedC2);
        c.ConnectQuietly();
        // This breakpoint is there to take slot 0, so that the banked one lands in slot 1. It is
        // removed again before the registers are checked, leaving slot 1 as the single active
        // slot.
        ASSERT_EQ(SetClrBP(1, 0x100), 0);
        ASSERT_EQ(SetClrBP(1, 0x18000), 0);
        ASSERT_EQ(SetClrBP(0, 0x100), 0);
        ASSERT_EQ(SlotOf(c, 0x18000), 1);
        // 0x22 has bits 1 and 5 set: slot 1 appears once in the low half and once in the high half
        // of the register.
        EXPECT_EQ(c.sim->Sfr(1, 0xD6), 0x22);
        EXPECT_EQ(c.sim->Sfr(1, c.frame().m_C2_BP1), 0x00);
        // Linear 0x18000 is bank 3 (0x18000 / 0x8000) at window address 0x8000, so the registers
        // hold 0x00 and 0x80. This 0x80 is address bit 15, not an enable flag as on the paged
        // part.
        EXPECT_EQ(c.sim->Sfr(1, c.frame().m_C2_BP1 + 1), 0x80);
    }
}

TEST(Breakpoints, JtagIndirectRegisters) {
    SimConnection c(kPlainJtag);
    c.ConnectQuietly();
    ASSERT_EQ(SetClrBP(1, 0x100), 0);
    ASSERT_EQ(SetClrBP(1, 0x200), 0);
    ASSERT_EQ(SetClrBP(1, 0x1234), 0);
    // The frame names the indirect register 0x92 and its width of 16 bits, then the value low byte
    // first: 0x1234 travels as 0x34, 0x12, 0x00.
    EXPECT_TRUE(Contains(c.HostFrames(), {13, 5, 0x92, 16, 0x34, 0x12, 0x00}));
    // Drops the frames of the three settings, so the comparison below sees the removals alone.
    c.sim->ClearWireLog();
    ASSERT_EQ(SetClrBP(0, 0x100), 0);
    ASSERT_EQ(SetClrBP(0, 0x200), 0);
    // With slots 0 to 2 active the mask was 0x07. Giving up slot 0 leaves 0x06, then slot 1 leaves
    // 0x04. A removal rewrites the mask in one frame and does not touch the address registers.
    EXPECT_EQ(c.HostFrames(), (Frames{{13, 5, 0x86, 16, 0x06, 0, 0}, {13, 5, 0x86, 16, 0x04, 0, 0}}));
}

TEST(Breakpoints, AFailedProgrammingKeepsNothing) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    // Loses one answer to command 0x29, the C2 direct-block write that carries the breakpoint
    // registers.
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x29, 1});
    testing::internal::CaptureStderr();
    EXPECT_NE(SetClrBP(1, 0x1234), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to enable breakpoint:"), std::string::npos) << err;
    EXPECT_EQ(Bps(c).m_nBP, 0);
    EXPECT_EQ(SlotOf(c, 0x1234), -1);
    EXPECT_EQ(Bps(c).m_dBPEnableMask, 0);
    // 0xFF means that no slot is taken. The mask is not narrowed to the chip's four slots;
    // nHardwareBP sets that limit.
    EXPECT_EQ(Bps(c).m_dBPAvailableMask, 0xFF);

    // The injected failure is used up, so the same address now succeeds. Getting slot 0 shows that
    // the failed attempt did not keep it.
    ASSERT_EQ(SetClrBP(1, 0x1234), 0);
    EXPECT_EQ(SlotOf(c, 0x1234), 0);
    // A removal the target refuses says so; the breakpoint is gone all the same.
    c.sim->InjectFault({qlonsim::FaultKind::NoAnswer, 0x29, 1});
    testing::internal::CaptureStderr();
    EXPECT_NE(SetClrBP(0, 0x1234), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bps(c).m_nBP, 0);
}

TEST(Breakpoints, RegistersTheDescriptionDoesNotNameAreNeverWritten) {
    SimConnection c(kPagedC2);
    c.ConnectQuietly();
    // A register address of 0 stands for a slot the device description does not name. Slot 0 keeps
    // its register, so the first breakpoint still works and the second meets the gap.
    c.frame().m_C2_BP1 = 0;
    c.frame().m_C2_BP2 = 0;
    c.frame().m_C2_BP3 = 0;
    ASSERT_EQ(SetClrBP(1, 0x1234), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetClrBP(1, 0x2345), 50);  // slot 1 has no register
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bps(c).m_nBP, 1);
    EXPECT_EQ(SlotOf(c, 0x2345), -1);
    // Direct addresses 0 and 1 are R0 and R1, not breakpoint registers.
    for (const auto& f : c.HostFrames()) EXPECT_FALSE(f.size() > 1 && f[0] == 0x29 && f[1] <= 0x01) << int{f[1]};
}

TEST(Breakpoints, ChecksAndTheNextConnect) {
    SimConnection c(kPagedC2);
    const MCUstruct& before = *c.frame().m_pMCU;
    // The address checks come before the connection check: the reserved area answers 129 and the
    // end of code 130 while nothing is connected. An acceptable address then gets as far as 112.
    EXPECT_EQ(SetClrBP(1, before.dwReserveStart), 129);
    EXPECT_EQ(SetClrBP(1, before.dwCodeSz), 130);
    EXPECT_EQ(SetClrBP(1, 0x100), 112);
    c.ConnectQuietly();
    for (DWORD a : {0x100u, 0x200u, 0x300u, 0x400u}) ASSERT_EQ(SetClrBP(1, a), 0);
    ASSERT_EQ(DisconnectUSB(false), 0);
    EXPECT_EQ(Bps(c).m_nBP, 4);  // they outlive the connection
    ASSERT_EQ(c.Connect(), 0);
    // Connecting empties the table and frees the slots. It also switches the slot off on the chip,
    // which the bit 7 check below confirms; otherwise a breakpoint of the last session could still
    // stop the core.
    EXPECT_EQ(Bps(c).m_nBP, 0);
    EXPECT_EQ(Bps(c).m_dBPAvailableMask, 0xFF);
    EXPECT_EQ(c.sim->Sfr(1, c.frame().m_C2_BP0 + 1) & 0x80, 0);
    ASSERT_EQ(SetTargetGo(), 0);
    // A valid address with free slots is still refused with 113 while the target runs.
    EXPECT_EQ(SetClrBP(1, 0x100), 113);
}

// ---- a program halting at a breakpoint ----

Bytes ReadFile(const char* path) {
    // Binary mode keeps the image byte for byte. A file that cannot be opened gives an empty
    // result, which the caller has to check.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The address of a symbol in an SDCC linker map ("C:   00000062  _tick ...").
DWORD MapAddress(const char* mapPath, const std::string& symbol) {
    std::ifstream in(mapPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // Starts at the second word because the address is the word before the symbol. The symbol
        // must match a whole word, and the word before it must be hexadecimal for stoul to accept
        // it.
        for (size_t i = 1; i < w.size(); ++i)
            if (w[i] == symbol) return static_cast<DWORD>(std::stoul(w[i - 1], nullptr, 16));
    }
    // Marks the test as failed without ending it, so the caller goes on with address 0.
    ADD_FAILURE() << symbol << " is not in " << mapPath;
    return 0;
}

// Returns 1 once the core has halted, 0 when it still runs after 200 polls and -1 when the status
// query itself fails. The bound lets tests expect 0 from a program that never stops.
int RunUntilHalted() {
    int state = 0;
    for (int polls = 0; polls < 200 && state != 1; ++polls)
        if (GetTargetStatus(&state) != 0) return -1;
    return state;
}

Bytes Ram(DWORD address, unsigned length) {
    Bytes b(length, 0);
    EXPECT_EQ(GetRAMMemory(b.data(), address, length), 0);
    return b;
}

TEST(BreakpointRun, AnSdccProgramHaltsAtItsFunctions) {
    const Bytes program = ReadFile(qlonexamples::kCounterBin);
    ASSERT_FALSE(program.empty());
    const DWORD tick = MapAddress(qlonexamples::kCounterMap, "_tick");
    const DWORD finished = MapAddress(qlonexamples::kCounterMap, "_finished");
    const DWORD counter = MapAddress(qlonexamples::kCounterMap, "_counter");
    const DWORD sum = MapAddress(qlonexamples::kCounterMap, "_sum");
    for (const SimChip& chip : {kPagedC2, kPlainJtag}) {
        SCOPED_TRACE(testing::Message() << chip.interface << " hardware id " << chip.hardwareId);
        SimConnection c(chip);
        c.ConnectQuietly();
        Bytes image = program;
        ASSERT_EQ(SetCodeMemory(image.data(), 0, static_cast<unsigned>(image.size())), 0);
        // Looks into the simulated flash directly before reading back through the library, so that
        // a write error and a matching read error cannot hide each other.
        EXPECT_EQ(c.sim->ReadCode(0, program.size()), program);
        Bytes back(program.size(), 0);
        ASSERT_EQ(GetCodeMemory(back.data(), 0, static_cast<unsigned>(back.size())), 0);
        EXPECT_EQ(back, program);

        ASSERT_EQ(WritePC(0), 0);
        ASSERT_EQ(SetClrBP(1, tick), 0);
        DWORD pc = 0;
        // First round: counter 1, sum 1; second round: counter 2, sum 1 + 4 - 1.
        for (const auto& [count, total] : {std::pair{1, 1}, std::pair{2, 4}}) {
            // The second round starts with the PC on the breakpoint itself. The core has to leave
            // it, run a round and come back, which the counter going from 1 to 2 proves.
            ASSERT_EQ(SetTargetGo(), 0);
            ASSERT_EQ(RunUntilHalted(), 1);
            ASSERT_EQ(ReadPC(&pc), 0);
            EXPECT_EQ(pc, tick);
            EXPECT_EQ(Ram(counter, 2), (Bytes{static_cast<uint8_t>(count), 0}));
            EXPECT_EQ(Ram(sum, 4), (Bytes{static_cast<uint8_t>(total), 0, 0, 0}));
        }
        // The breakpoint at tick has to go first, or the run would stop there in the next round
        // and never reach the end.
        ASSERT_EQ(SetClrBP(0, tick), 0);
        ASSERT_EQ(SetClrBP(1, finished), 0);
        ASSERT_EQ(SetTargetGo(), 0);
        ASSERT_EQ(RunUntilHalted(), 1);
        ASSERT_EQ(ReadPC(&pc), 0);
        EXPECT_EQ(pc, finished);
        // Forty rounds: the sum of i * i - i / 2 for i = 1 to 40 is 21740.
        EXPECT_EQ(Ram(counter, 2), (Bytes{40, 0}));
        // 21740 is 0x54EC, stored low byte first as 0xEC, 0x54.
        EXPECT_EQ(Ram(sum, 4), (Bytes{0xEC, 0x54, 0, 0}));
    }
}


// A breakpoint change that fails half-way, not retried, and then a run: the
// core stops at every breakpoint the caller still has and at none it
// removed, whatever answer the failure met.
TEST(BreakpointRun, AChangeThatFailedHalfWayLeavesTheRunToTheBreakpointsTheCallerHas) {
    constexpr DWORD kLoop = 3;  // three NOPs, then a jump to itself
    constexpr DWORD kOther = 0x200;  // never reached
    struct Change {
        const char* name;
        bool remove;  // remove the breakpoint at the loop, else add another one
    };
    for (const SimChip& chip : {kPagedC2, kEnableRegisterC2, kBankedC2, kPlainJtag}) {
        for (const Change& change : {Change{"add another", false}, Change{"remove the loop's", true}}) {
            SCOPED_TRACE(testing::Message() << chip.interface << " hardware id " << chip.hardwareId << ", "
                                            << change.name);
            SimConnection c(chip);
            c.ConnectQuietly();
            // The jump 0x80 0xFE sits at address 3 and counts from the address after it: 5 - 2 =
            // 3, so it loops on itself.
            Bytes program{0x00, 0x00, 0x00, 0x80, 0xFE};
            ASSERT_EQ(SetCodeMemory(program.data(), 0, static_cast<unsigned>(program.size())), 0);
            auto apply = [&] { return change.remove ? SetClrBP(0, kLoop) : SetClrBP(1, kOther); };
            ASSERT_EQ(SetClrBP(1, kLoop), 0);
            c.sim->ClearWireLog();
            // A run without failures, whose answers from the adapter are counted below. That count
            // is the number of places at which an answer can be lost.
            ASSERT_EQ(apply(), 0);
            size_t answers = 0;
            for (const auto& frame : c.sim->WireLog()) answers += frame.direction == qlonsim::WireDirection::ToHost;
            bool reached = false;
            for (unsigned k = 0; k < answers; ++k) {
                SCOPED_TRACE(testing::Message() << "no answer at " << k);
                // The breakpoints as they were before the change.
                ASSERT_EQ(SetClrBP(0, kOther), 0);
                // Restoring relies on both calls answering 0 when there is nothing to change, such
                // as removing kOther where it was never set.
                ASSERT_EQ(SetClrBP(1, kLoop), 0);
                ASSERT_EQ(WritePC(0), 0);
                // Lets k answers through and loses the next one, so successive rounds break the
                // change one answer later each time.
                c.sim->InjectFault({.kind = qlonsim::FaultKind::NoAnswer, .count = 1, .skip = k});
                testing::internal::CaptureStderr();
                const QLON8051_STATUS failed = apply();
                // A failure that was not met during the change must not hit the go command or the
                // status polls that follow.
                c.sim->ClearFaults();
                ASSERT_EQ(SetTargetGo(), 0);
                const int state = RunUntilHalted();
                const std::string err = testing::internal::GetCapturedStderr();
                reached = reached || failed != 0;
                if (change.remove) {
                    // State 0 means that the core was still looping after the last poll. It has to
                    // be halted before the next round can change breakpoints.
                    EXPECT_EQ(state, 0) << "stopped at a removed breakpoint; the change answered " << failed << "\n"
                                        << err;
                    ASSERT_EQ(SetTargetHalt(), 0);
                } else {
                    // The loop's breakpoint must still hold whether or not adding the other one
                    // worked. kOther is never reached, so a stop can come from kLoop alone.
                    ASSERT_EQ(state, 1) << "ran past the breakpoint; the change answered " << failed << "\n" << err;
                    DWORD pc = 0;
                    ASSERT_EQ(ReadPC(&pc), 0);
                    EXPECT_EQ(pc, kLoop);
                }
                // Ends the test at the first broken combination, since an EXPECT alone would carry
                // on with the next round.
                if (testing::Test::HasFailure()) return;
            }
            // Guards against an empty success: if no lost answer ever made the change fail, the
            // checks above would prove nothing.
            EXPECT_TRUE(reached) << "the failure never reached the change";
        }
    }
}

}  // namespace
