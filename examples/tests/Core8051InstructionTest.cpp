// Every opcode, one step each, against hand-computed results. A row gives the
// code bytes, the state before and the state expected after; everything the
// row does not name must stay as it was (the whole RAM, XRAM, SFRs and core
// registers are compared). PC defaults to the byte after the instruction.
//
// State texts are space-separated `name=hex` items: A B PSW SP DPTR PC, R0-R7
// (in the bank PSW selects), [aa] internal RAM, X[aaaa] XRAM, S[aa] a chip
// SFR, C[aaaa] a code byte. A row with 8 variants runs opcode+0..7 with "Rn"
// read as R0..R7; with 2 variants opcode+0..1 with "Ri" read as R0, R1.
// A PSW value includes the parity bit the core must show for A.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core8051.h"
#include "FlatBus.h"

namespace {

// One test case, kept as text that Bytes and Apply parse at run time. Because of this a mistyped
// digit or item name compiles and shows up only when the test runs.
struct Row {
    // Goes into the failure trace together with the opcode, since a row with 8 variants would
    // otherwise not tell which register failed.
    const char* name;
    // Must be 1, 2 or 8, with the first code byte being the lowest opcode of the group: "08" with
    // 8 variants runs 08 to 0F, "06" with 2 runs 06 and 07.
    int variants;
    // Hex bytes with the opcode first. Their count also sets the default PC afterwards: "02 AB CD"
    // at 0100 would give 0103 if the row named no other PC.
    const char* code;
    // Applied over the defaults in State, so only what differs from them is named. An A with an
    // odd number of one bits needs bit 0 of PSW set: A=01 goes with PSW=01, while A=FF needs no
    // PSW item.
    const char* before;
    // Applied over a copy of the before state, so an empty text means that only PC moves. PSW is
    // given as a whole byte, not as changed flags: DIV AB with FB / 12 starts at PSW=85, loses CY
    // and OV, and keeps P because the quotient 0D has three one bits, hence PSW=01.
    const char* after;
};

// clang-format off
const Row kRows[] = {
    {"NOP", 1, "00", "A=01 PSW=01", ""},
    {"AJMP page 0", 1, "01 56", "PC=1234", "PC=1056"},
    {"AJMP page 1", 1, "21 56", "PC=1234", "PC=1156"},
    {"AJMP page 2", 1, "41 56", "PC=1234", "PC=1256"},
    {"AJMP page 3", 1, "61 56", "PC=1234", "PC=1356"},
    {"AJMP page 4", 1, "81 56", "PC=1234", "PC=1456"},
    {"AJMP page 5", 1, "A1 56", "PC=1234", "PC=1556"},
    {"AJMP page 6", 1, "C1 56", "PC=1234", "PC=1656"},
    {"AJMP page 7", 1, "E1 56", "PC=1234", "PC=1756"},
    {"AJMP takes the 2K block of the next instruction", 1, "01 00", "PC=07FE", "PC=0800"},
    {"ACALL page 0", 1, "11 56", "PC=1234", "PC=1056 SP=09 [08]=36 [09]=12"},
    {"ACALL page 1", 1, "31 56", "PC=1234", "PC=1156 SP=09 [08]=36 [09]=12"},
    {"ACALL page 2", 1, "51 56", "PC=1234", "PC=1256 SP=09 [08]=36 [09]=12"},
    {"ACALL page 3", 1, "71 56", "PC=1234", "PC=1356 SP=09 [08]=36 [09]=12"},
    {"ACALL page 4", 1, "91 56", "PC=1234", "PC=1456 SP=09 [08]=36 [09]=12"},
    {"ACALL page 5", 1, "B1 56", "PC=1234", "PC=1556 SP=09 [08]=36 [09]=12"},
    {"ACALL page 6", 1, "D1 56", "PC=1234", "PC=1656 SP=09 [08]=36 [09]=12"},
    {"ACALL page 7 from the next 2K block", 1, "F1 56", "PC=F7FE", "PC=FF56 SP=09 [08]=00 [09]=F8"},
    {"LJMP", 1, "02 AB CD", "", "PC=ABCD"},
    {"RR A", 1, "03", "A=01 PSW=01", "A=80 PSW=01"},
    {"INC A wraps, CY untouched", 1, "04", "A=FF PSW=80", "A=00 PSW=80"},
    {"INC direct RAM", 1, "05 30", "[30]=FF", "[30]=00"},
    {"INC direct chip SFR", 1, "05 90", "S[90]=7F", "S[90]=80"},
    {"INC direct ACC", 1, "05 E0", "A=7F PSW=01", "A=80 PSW=01"},
    {"INC @Ri upper RAM, not SFR", 2, "06", "Ri=90 [90]=10 S[90]=55", "[90]=11"},
    {"INC Rn bank 2", 8, "08", "PSW=10 Rn=FE", "Rn=FF"},
    {"JBC set: clears, jumps", 1, "10 00 05", "[20]=01", "[20]=00 PC=0108"},
    {"JBC clear: falls through", 1, "10 00 05", "[20]=FE", ""},
    {"JBC ACC.7 backwards", 1, "10 E7 FE", "A=80 PSW=01", "A=00 PSW=00 PC=0101"},
    {"LCALL", 1, "12 AB CD", "", "PC=ABCD SP=09 [08]=03 [09]=01"},
    {"RRC A out of bit 0", 1, "13", "A=01 PSW=01", "A=00 PSW=80"},
    {"RRC A carry in", 1, "13", "A=80 PSW=81", "A=C0 PSW=00"},
    {"DEC A wraps", 1, "14", "A=00 PSW=80", "A=FF PSW=80"},
    {"DEC direct", 1, "15 30", "[30]=00", "[30]=FF"},
    {"DEC @Ri", 2, "16", "Ri=A0 [A0]=01", "[A0]=00"},
    {"DEC Rn bank 3", 8, "18", "PSW=18 Rn=00", "Rn=FF"},
    {"JB RAM bit set", 1, "20 0F 05", "[21]=80", "PC=0108"},
    {"JB RAM bit clear", 1, "20 0F 05", "[21]=7F", ""},
    {"JB CY", 1, "20 D7 05", "PSW=80", "PC=0108"},
    {"RET", 1, "22", "SP=09 [08]=34 [09]=12", "PC=1234 SP=07"},
    {"RL A", 1, "23", "A=81", "A=03"},
    {"ADD 7F+1: AC OV", 1, "24 01", "A=7F PSW=01", "A=80 PSW=45"},
    {"ADD FF+1: CY AC", 1, "24 01", "A=FF", "A=00 PSW=C0"},
    {"ADD 80+80: CY OV", 1, "24 80", "A=80 PSW=01", "A=00 PSW=84"},
    {"ADD 08+08: AC", 1, "24 08", "A=08 PSW=01", "A=10 PSW=41"},
    {"ADD ignores and clears CY", 1, "24 00", "PSW=80", "PSW=00"},
    {"ADD direct", 1, "25 30", "A=01 PSW=01 [30]=02", "A=03 PSW=00"},
    {"ADD @Ri carry out", 2, "26", "Ri=50 [50]=F0 A=10 PSW=01", "A=00 PSW=80"},
    {"ADD Rn overflow", 8, "28", "A=40 PSW=01 Rn=40", "A=80 PSW=05"},
    {"JNB clear", 1, "30 00 05", "[20]=00", "PC=0108"},
    {"JNB set", 1, "30 00 05", "[20]=01", ""},
    {"RETI", 1, "32", "SP=0A [09]=CD [0A]=AB", "PC=ABCD SP=08"},
    {"RLC A out of bit 7", 1, "33", "A=80 PSW=01", "A=00 PSW=80"},
    {"RLC A carry in", 1, "33", "A=00 PSW=80", "A=01 PSW=01"},
    {"ADDC FE+1+C: CY AC", 1, "34 01", "A=FE PSW=81", "A=00 PSW=C0"},
    {"ADDC 7F+0+C: AC OV", 1, "34 00", "A=7F PSW=81", "A=80 PSW=45"},
    {"ADDC no carry in", 1, "34 01", "A=01 PSW=01", "A=02 PSW=01"},
    {"ADDC direct", 1, "35 30", "PSW=80 [30]=FF", "A=00 PSW=C0"},
    {"ADDC @Ri half carry from C", 2, "36", "Ri=31 [31]=00 A=0F PSW=80", "A=10 PSW=41"},
    {"ADDC Rn 80+FF+1 no OV", 8, "38", "A=80 PSW=81 Rn=FF", "A=80 PSW=C1"},
    {"JC taken", 1, "40 FE", "PSW=80", "PC=0100"},
    {"JC not taken", 1, "40 FE", "", ""},
    {"ORL direct,A", 1, "42 30", "A=0F [30]=F0", "[30]=FF"},
    {"ORL chip SFR,A", 1, "42 90", "A=0F S[90]=01", "S[90]=0F"},
    {"ORL direct,#", 1, "43 30 81", "[30]=10", "[30]=91"},
    {"ORL PSW,# selects bank 3", 1, "43 D0 18", "", "PSW=18"},
    {"ORL A,#", 1, "44 02", "A=01 PSW=01", "A=03 PSW=00"},
    {"ORL A,direct", 1, "45 30", "A=10 PSW=01 [30]=01", "A=11 PSW=00"},
    {"ORL A,@Ri reads RAM 80, not P0", 2, "46", "Ri=80 [80]=01 S[80]=FF", "A=01 PSW=01"},
    {"ORL A,Rn", 8, "48", "A=01 PSW=01 Rn=80", "A=81 PSW=00"},
    {"JNC taken", 1, "50 05", "", "PC=0107"},
    {"JNC not taken", 1, "50 05", "PSW=80", ""},
    {"ANL direct,A", 1, "52 30", "A=0F [30]=3C", "[30]=0C"},
    {"ANL direct,#", 1, "53 30 F0", "[30]=3C", "[30]=30"},
    {"ANL A,#", 1, "54 0F", "A=FF", "A=0F"},
    {"ANL A,direct", 1, "55 30", "A=F0 [30]=3C", "A=30"},
    {"ANL A,@Ri", 2, "56", "Ri=30 [30]=01 A=FF", "A=01 PSW=01"},
    {"ANL A,Rn", 8, "58", "A=3C Rn=0F", "A=0C"},
    {"JZ taken", 1, "60 05", "", "PC=0107"},
    {"JZ not taken", 1, "60 05", "A=01 PSW=01", ""},
    {"XRL direct,A", 1, "62 30", "A=FF [30]=0F", "[30]=F0"},
    {"XRL direct,#", 1, "63 30 FF", "[30]=0F", "[30]=F0"},
    {"XRL A,#", 1, "64 01", "A=0F", "A=0E PSW=01"},
    {"XRL A,direct", 1, "65 30", "A=AA [30]=55", "A=FF"},
    {"XRL A,@Ri", 2, "66", "Ri=30 [30]=01 A=01 PSW=01", "A=00 PSW=00"},
    {"XRL A,Rn", 8, "68", "Rn=80", "A=80 PSW=01"},
    {"JNZ taken backwards", 1, "70 80", "A=01 PSW=01", "PC=0082"},
    {"JNZ not taken", 1, "70 80", "", ""},
    {"ORL C,bit set", 1, "72 00", "[20]=01", "PSW=80"},
    {"ORL C,bit clear keeps C", 1, "72 00", "PSW=80 [20]=00", ""},
    {"ORL C,bit clear", 1, "72 00", "[20]=FE", ""},
    {"JMP @A+DPTR wraps", 1, "73", "A=10 PSW=01 DPTR=FFF8", "PC=0008"},
    {"MOV A,#", 1, "74 80", "", "A=80 PSW=01"},
    {"MOV direct,#", 1, "75 30 AA", "", "[30]=AA"},
    {"MOV chip SFR,#", 1, "75 90 55", "", "S[90]=55"},
    {"MOV SP,#", 1, "75 81 40", "", "SP=40"},
    {"MOV @Ri,#", 2, "76 AB", "Ri=FF", "[FF]=AB"},
    {"MOV Rn,# bank 1", 8, "78 5A", "PSW=08", "Rn=5A"},
    {"SJMP to itself", 1, "80 FE", "", "PC=0100"},
    {"SJMP +127", 1, "80 7F", "", "PC=0181"},
    {"SJMP -128", 1, "80 80", "", "PC=0082"},
    {"ANL C,bit clear", 1, "82 00", "PSW=80 [20]=00", "PSW=00"},
    {"ANL C,bit set", 1, "82 00", "PSW=80 [20]=01", ""},
    {"MOVC A,@A+PC counts from the next instruction", 1, "83", "A=02 PSW=01 C[0103]=5A", "A=5A PSW=00"},
    {"DIV AB", 1, "84", "A=FB B=12 PSW=85", "A=0D B=11 PSW=01"},
    {"DIV AB by zero sets OV", 1, "84", "A=10 B=00 PSW=81", "PSW=05"},
    {"MOV direct,direct source first", 1, "85 30 40", "[30]=77", "[40]=77"},
    {"MOV direct,chip SFR", 1, "85 90 31", "S[90]=12", "[31]=12"},
    {"MOV direct,@Ri", 2, "86 30", "Ri=40 [40]=99", "[30]=99"},
    {"MOV direct,Rn", 8, "88 30", "Rn=66", "[30]=66"},
    {"MOV DPTR,#", 1, "90 12 34", "", "DPTR=1234"},
    {"MOV bit,C set", 1, "92 00", "PSW=80", "[20]=01"},
    {"MOV bit,C clear", 1, "92 07", "[20]=FF", "[20]=7F"},
    {"MOV ACC.0,C", 1, "92 E0", "PSW=80", "A=01 PSW=81"},
    {"MOVC A,@A+DPTR", 1, "93", "A=01 PSW=01 DPTR=2000 C[2001]=03", "A=03 PSW=00"},
    {"MOVC A,@A+DPTR wraps", 1, "93", "A=01 PSW=01 DPTR=FFFF C[0000]=07", "A=07 PSW=01"},
    {"SUBB 80-1: AC OV", 1, "94 01", "A=80 PSW=01", "A=7F PSW=45"},
    {"SUBB 0-1: CY AC", 1, "94 01", "", "A=FF PSW=C0"},
    {"SUBB 5-5-C: borrow", 1, "94 05", "A=05 PSW=80", "A=FF PSW=C0"},
    {"SUBB 7F-FF-C: no OV", 1, "94 FF", "A=7F PSW=81", "A=7F PSW=C1"},
    {"SUBB direct", 1, "95 30", "A=10 PSW=01 [30]=01", "A=0F PSW=40"},
    {"SUBB @Ri 0-80: CY OV", 2, "96", "Ri=30 [30]=80", "A=80 PSW=85"},
    {"SUBB Rn with borrow", 8, "98", "A=01 PSW=81 Rn=01", "A=FF PSW=C0"},
    {"ORL C,/bit clear", 1, "A0 00", "", "PSW=80"},
    {"ORL C,/bit set", 1, "A0 00", "[20]=01", ""},
    {"MOV C,bit", 1, "A2 00", "[20]=01", "PSW=80"},
    {"MOV C,B.7 clear", 1, "A2 F7", "B=7F PSW=80", "PSW=00"},
    {"INC DPTR carries", 1, "A3", "DPTR=00FF", "DPTR=0100"},
    {"INC DPTR wraps", 1, "A3", "DPTR=FFFF", "DPTR=0000"},
    {"MUL AB overflow", 1, "A4", "A=50 B=A0 PSW=80", "A=00 B=32 PSW=04"},
    {"MUL AB fits", 1, "A4", "A=0F B=0F PSW=84", "A=E1 B=00 PSW=00"},
    {"reserved A5 does nothing", 1, "A5", "A=01 PSW=01", ""},
    {"MOV @Ri,direct", 2, "A6 30", "Ri=C0 [30]=12", "[C0]=12"},
    {"MOV Rn,chip SFR", 8, "A8 90", "S[90]=34", "Rn=34"},
    {"ANL C,/bit set", 1, "B0 00", "PSW=80 [20]=01", "PSW=00"},
    {"ANL C,/bit clear", 1, "B0 00", "PSW=80", ""},
    {"CPL bit", 1, "B2 00", "", "[20]=01"},
    {"CPL CY as a bit", 1, "B2 D7", "PSW=80", "PSW=00"},
    {"CPL chip SFR bit", 1, "B2 90", "S[90]=FF", "S[90]=FE"},
    {"CPL C", 1, "B3", "", "PSW=80"},
    {"CJNE A,# less", 1, "B4 20 05", "A=10 PSW=01", "PSW=81 PC=0108"},
    {"CJNE A,# greater", 1, "B4 10 05", "A=20 PSW=81", "PSW=01 PC=0108"},
    {"CJNE A,# equal", 1, "B4 10 05", "A=10 PSW=81", "PSW=01"},
    {"CJNE A,direct backwards", 1, "B5 30 FB", "A=01 PSW=01 [30]=02", "PSW=81 PC=00FE"},
    {"CJNE @Ri,# less", 2, "B6 01 10", "Ri=40", "PSW=80 PC=0113"},
    {"CJNE @Ri,# equal", 2, "B6 FF 10", "Ri=40 [40]=FF PSW=80", "PSW=00"},
    {"CJNE Rn,# unsigned", 8, "B8 7F 02", "Rn=80 PSW=80", "PSW=00 PC=0105"},
    {"PUSH", 1, "C0 30", "[30]=AB", "SP=08 [08]=AB"},
    {"PUSH into upper RAM", 1, "C0 E0", "A=01 PSW=01 SP=7F", "SP=80 [80]=01"},
    {"PUSH wraps SP", 1, "C0 F0", "B=5A SP=FF", "SP=00 [00]=5A"},
    {"PUSH SP pushes the moved SP", 1, "C0 81", "SP=20", "SP=21 [21]=21"},
    {"CLR bit", 1, "C2 00", "[20]=FF", "[20]=FE"},
    {"CLR ACC.7", 1, "C2 E7", "A=80 PSW=01", "A=00 PSW=00"},
    {"CLR C", 1, "C3", "PSW=80", "PSW=00"},
    {"SWAP A", 1, "C4", "A=12", "A=21"},
    {"XCH A,direct", 1, "C5 30", "A=01 PSW=01 [30]=03", "A=03 PSW=00 [30]=01"},
    {"XCH A,@Ri", 2, "C6", "Ri=90 [90]=80", "A=80 PSW=01 [90]=00"},
    {"XCH A,Rn", 8, "C8", "A=F0 Rn=0F", "A=0F Rn=F0"},
    {"POP", 1, "D0 30", "SP=09 [09]=AB", "[30]=AB SP=08"},
    {"POP PSW switches bank", 1, "D0 D0", "SP=08 [08]=18", "PSW=18 SP=07"},
    {"POP wraps SP", 1, "D0 30", "SP=00 [00]=42", "[30]=42 SP=FF"},
    {"POP SP takes the popped value", 1, "D0 81", "SP=30 [30]=55", "SP=55"},
    {"SETB bit", 1, "D2 00", "", "[20]=01"},
    {"SETB chip SFR bit", 1, "D2 97", "", "S[90]=80"},
    {"SETB C", 1, "D3", "", "PSW=80"},
    {"DA low nibble", 1, "D4", "A=0A", "A=10 PSW=01"},
    {"DA both nibbles carry", 1, "D4", "A=9A", "A=00 PSW=80"},
    {"DA from AC and CY", 1, "D4", "PSW=C0", "A=66 PSW=C0"},
    {"DA valid BCD stays", 1, "D4", "A=99", ""},
    {"DA carry from low step", 1, "D4", "A=FA", "A=60 PSW=80"},
    {"DJNZ direct taken", 1, "D5 30 FD", "[30]=02", "[30]=01 PC=0100"},
    {"DJNZ direct to zero", 1, "D5 30 FD", "[30]=01", "[30]=00"},
    {"DJNZ chip SFR wraps", 1, "D5 90 FD", "", "S[90]=FF PC=0100"},
    {"XCHD A,@Ri", 2, "D6", "Ri=30 [30]=AB A=12", "A=1B [30]=A2"},
    {"DJNZ Rn to zero", 8, "D8 FE", "Rn=01", "Rn=00"},
    {"DJNZ Rn wraps and jumps", 8, "D8 FE", "Rn=00", "Rn=FF PC=0100"},
    {"MOVX A,@DPTR", 1, "E0", "DPTR=1234 X[1234]=5A", "A=5A"},
    {"MOVX A,@Ri takes the page from P2", 2, "E2", "Ri=34 S[A0]=12 X[1234]=01", "A=01 PSW=01"},
    {"CLR A", 1, "E4", "A=7F PSW=01", "A=00 PSW=00"},
    {"MOV A,direct", 1, "E5 30", "[30]=01", "A=01 PSW=01"},
    {"MOV A,B", 1, "E5 F0", "B=07", "A=07 PSW=01"},
    {"MOV A,@Ri bank 3", 2, "E6", "PSW=18 Ri=FF [FF]=03", "A=03"},
    {"MOV A,Rn bank 3", 8, "E8", "PSW=18 Rn=80", "A=80 PSW=19"},
    {"MOVX @DPTR,A", 1, "F0", "DPTR=FFFF A=AA", "X[FFFF]=AA"},
    {"MOVX @Ri,A", 2, "F2", "Ri=00 S[A0]=FF A=55", "X[FF00]=55"},
    {"CPL A", 1, "F4", "A=0F", "A=F0"},
    {"MOV direct,A", 1, "F5 30", "A=42", "[30]=42"},
    {"MOV PSW,A cannot write P", 1, "F5 D0", "A=FE PSW=01", "PSW=FF"},
    {"MOV @Ri,A upper RAM", 2, "F6", "Ri=80 A=11", "[80]=11"},
    {"MOV Rn,A bank 1", 8, "F8", "PSW=08 A=22", "Rn=22"},
};
// clang-format on

struct State {
    // Leaves room on both sides for relative jumps without wrapping: a two-byte jump with offset
    // 80 (-128) goes from the next instruction at 0102 to 0082.
    uint16_t pc = 0x0100;
    // SP starts at the 8051's reset value and is incremented before each write, so the first byte
    // pushed lands in [08]. A=00 has even parity, which makes PSW=00 a consistent default.
    uint8_t a = 0, b = 0, psw = 0, sp = 0x07, dpl = 0, dph = 0;
    // The four register banks are the cells 00 to 1F of this same array, so the default stack
    // grows into bank 1: [08] is also R0 of that bank.
    std::array<uint8_t, 256> ram{};
    // P3's latch high as out of reset: its INT0/INT1 pins low would raise
    // the level-triggered external interrupt flags in TCON.
    std::array<uint8_t, 0x80> sfr = [] {
        // The braces zero all 128 entries first. The index is the SFR address minus 0x80, so P3 at
        // B0 is entry 30 hex.
        std::array<uint8_t, 0x80> s{};
        s[0xB0 - 0x80] = 0xFF;
        return s;
    }();
    // At 64 KB this dominates the size of State, which is why the test creates its states on the
    // heap.
    std::array<uint8_t, 0x10000> xram{};
};

// Turns the placeholder into a real register name: "PSW=10 Rn=FE" with n = 3 becomes "PSW=10
// R3=FE". The name must be exactly two characters long, as that is the length replaced, and n must
// stay a single digit for Apply to recognise the item.
std::string Substitute(std::string text, const char* name, int n)
{
    // Searching again from the same position is enough to move on, because the digit just written
    // there no longer matches the placeholder.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
        text.replace(at, 2, "R" + std::to_string(n));
    return text;
}

// Accepts any number of hex digits; callers cut the result to the width they need. std::stoul
// throws when the text does not start with a number, so a malformed value ends the test with an
// exception instead of being read as zero.
unsigned Hex(const std::string& s) { return static_cast<unsigned>(std::stoul(s, nullptr, 16)); }

// Applies a state text to `s`; register items are resolved after PSW, so
// their bank is the one the text ends up with.
void Apply(const std::string& text, State& s, std::array<uint8_t, 0x10000>* code)
{
    // Splitting on white space makes an empty text leave the state untouched. The function has to
    // return void, since ASSERT_NE and FAIL leave it with a plain return.
    std::istringstream in(text);
    // Holds register number and value until the whole text is read, so "R0=FE PSW=10" and "PSW=10
    // R0=FE" mean the same.
    std::vector<std::pair<unsigned, unsigned>> regs;
    for (std::string item; in >> item;) {
        const size_t eq = item.find('=');
        ASSERT_NE(eq, std::string::npos) << item;
        const std::string key = item.substr(0, eq);
        const unsigned v = Hex(item.substr(eq + 1));
        // Reads the address between the brackets, dropping the closing one: for "X[1234]", from =
        // 2 and the length is 7 - 2 - 1 = 4, giving 1234.
        auto inner = [&](size_t from) { return Hex(key.substr(from, key.size() - from - 1)); };
        // Whole names are compared before the prefixes. An S[aa] address must be 80 or higher, as
        // 0x80 is subtracted to get the index. C[aaaa] is accepted only when a code array is
        // passed, so in an expected state, where code is not compared, it ends in the unknown item
        // failure.
        if (key == "A") s.a = static_cast<uint8_t>(v);
        else if (key == "B") s.b = static_cast<uint8_t>(v);
        else if (key == "PSW") s.psw = static_cast<uint8_t>(v);
        else if (key == "SP") s.sp = static_cast<uint8_t>(v);
        else if (key == "PC") s.pc = static_cast<uint16_t>(v);
        else if (key == "DPTR") { s.dph = static_cast<uint8_t>(v >> 8); s.dpl = static_cast<uint8_t>(v); }
        else if (key.size() == 2 && key[0] == 'R') regs.emplace_back(key[1] - '0', v);
        else if (key[0] == '[') s.ram[inner(1)] = static_cast<uint8_t>(v);
        else if (key.rfind("X[", 0) == 0) s.xram[inner(2)] = static_cast<uint8_t>(v);
        else if (key.rfind("S[", 0) == 0) s.sfr[inner(2) - 0x80] = static_cast<uint8_t>(v);
        else if (key.rfind("C[", 0) == 0 && code) (*code)[inner(2)] = static_cast<uint8_t>(v);
        else FAIL() << "unknown item " << item;
    }
    // Bits 3 and 4 of PSW are the bank number times 8, so the mask yields the bank's base address:
    // with PSW=18, R2 is cell 1A. An after text that names no PSW uses the bank of the before
    // state. These writes come last and win over an [aa] item for the same cell.
    for (auto [n, v] : regs) s.ram[(s.psw & 0x18) + n] = static_cast<uint8_t>(v);
}

// Turns "75 30 AA" into the three bytes 75, 30, AA. An empty text gives an empty vector, while
// both tests read element 0, so each row needs at least an opcode.
std::vector<uint8_t> Bytes(const std::string& text)
{
    std::istringstream in(text);
    std::vector<uint8_t> out;
    for (std::string b; in >> b;) out.push_back(static_cast<uint8_t>(Hex(b)));
    return out;
}

// Sets every field of State, so nothing is left to the core's or the bus's own starting values.
// Internal RAM belongs to the core, chip SFRs and XRAM to the bus. Code bytes are not part of
// State; the caller puts them on the bus.
void Load(const State& s, qlonsim::Core8051& core, qlontest::FlatBus& bus)
{
    core.SetPc(s.pc);
    core.SetAcc(s.a);
    core.SetB(s.b);
    core.SetPsw(s.psw);
    core.SetSp(s.sp);
    core.SetDpl(s.dpl);
    core.SetDph(s.dph);
    // The counter is wider than the uint8_t address, since a uint8_t could never reach 256 and the
    // loop would not end.
    for (unsigned i = 0; i < 256; ++i) core.SetRam(static_cast<uint8_t>(i), s.ram[i]);
    // The entries at the addresses of A, B, PSW, SP and DPTR stay zero here, as those registers go
    // through the setters above. ExpectState compares these entries as well, so a change to one of
    // them on the bus is reported.
    bus.sfr = s.sfr;
    bus.xram = s.xram;
}

// Uses EXPECT checks throughout, so one wrong instruction reports all its differences together,
// for example a bad flag and a bad stack byte.
void ExpectState(const State& want, const qlonsim::Core8051& core, const qlontest::FlatBus& bus)
{
    EXPECT_EQ(core.Pc(), want.pc);
    EXPECT_EQ(core.Acc(), want.a);
    EXPECT_EQ(core.B(), want.b);
    // Compares the whole byte, parity included, so an instruction that changes A is also checked
    // for the P bit that goes with the new value.
    EXPECT_EQ(core.Psw(), want.psw);
    EXPECT_EQ(core.Sp(), want.sp);
    EXPECT_EQ(core.Dpl(), want.dpl);
    EXPECT_EQ(core.Dph(), want.dph);
    // The failure text gives the address in decimal: "RAM 48" is the cell a row writes as [30].
    // The SFR and XRAM messages do the same.
    for (unsigned i = 0; i < 256; ++i) EXPECT_EQ(core.Ram(static_cast<uint8_t>(i)), want.ram[i]) << "RAM " << i;
    for (unsigned i = 0; i < 0x80; ++i) EXPECT_EQ(bus.sfr[i], want.sfr[i]) << "SFR " << (0x80 + i);
    // A plain comparison that reports only mismatches, since this loop visits 65,536 cells for
    // every variant of every row.
    for (unsigned i = 0; i < 0x10000; ++i)
        if (bus.xram[i] != want.xram[i]) ADD_FAILURE() << "XRAM " << i << " is " << int(bus.xram[i]);
}

// Each variant gets its own bus, core and states, so no row depends on what an earlier one left
// behind. The before text is applied, the code placed, the core loaded and stepped once, and the
// result compared with a copy of the start state altered by the after text.
TEST(Core8051Instructions, EveryRowGivesTheStateExpected)
{
    for (const Row& row : kRows) {
        for (int variant = 0; variant < row.variants; ++variant) {
            // Rows with one variant also get "Ri" here, which changes nothing because their state
            // texts contain no placeholder.
            const char* reg = row.variants == 8 ? "Rn" : "Ri";
            const std::string before = Substitute(row.before, reg, variant);
            const std::string after = Substitute(row.after, reg, variant);
            std::vector<uint8_t> code = Bytes(row.code);
            // The register number sits in the low bits of the opcode, so only the first byte
            // moves: "78 5A" in variant 3 runs as 7B 5A, which is MOV R3,#5A.
            code[0] = static_cast<uint8_t>(code[0] + variant);
            SCOPED_TRACE(std::string(row.name) + " opcode " + std::to_string(code[0]));

            auto bus = std::make_unique<qlontest::FlatBus>();
            qlonsim::Core8051 core(*bus);
            auto start = std::make_unique<State>();
            // Has to come before the code bytes are written, because the text may move PC. C[aaaa]
            // items go straight to the bus, and the instruction's own bytes would replace any at
            // the same address.
            Apply(before, *start, &bus->code);
            for (size_t i = 0; i < code.size(); ++i) bus->code[static_cast<uint16_t>(start->pc + i)] = code[i];
            Load(*start, core, *bus);
            // Catches an error in the table before it can look like an error in the instruction:
            // A=01 without PSW=01 stops here. As an ASSERT in the test body it ends the whole
            // test, so later rows do not run.
            ASSERT_EQ(core.Psw(), start->psw) << "the row's PSW has the wrong parity bit for A";

            auto want = std::make_unique<State>(*start);
            // Set before the after text is applied, so that a PC item there overrides it. For a
            // jump not taken, such as JZ with A=01, the row names no PC and this value, 0102, is
            // what is checked.
            want->pc = static_cast<uint16_t>(start->pc + code.size());
            Apply(after, *want, nullptr);
            core.Step();
            ExpectState(*want, core, *bus);
        }
    }
}

// Looks at the table alone and runs no instruction. It shows that an opcode has a row, not that
// its taken and not taken cases or its flag results are all covered.
TEST(Core8051Instructions, TheTableCoversEveryOpcode)
{
    // A set, because several rows may share an opcode, as the ADD A,# rows for 24 do.
    std::set<unsigned> seen;
    for (const Row& row : kRows)
        for (int variant = 0; variant < row.variants; ++variant) seen.insert(Bytes(row.code)[0] + variant);
    // Goes through all 256 values, so the reserved A5 needs a row too. Every gap is reported in
    // one run, with the opcode in decimal.
    for (unsigned op = 0; op < 256; ++op) EXPECT_TRUE(seen.count(op)) << "no row for opcode " << op;
}

}  // namespace
