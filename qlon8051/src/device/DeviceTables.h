// The row types of the device description tables and the small lookups that
// read them. The rows themselves are data in DeviceTables.cpp and
// PartNames.cpp; sets of ids are written as text ("0x16-0x1B, 0x24",
// "any", "all but 0xBB") and checked while compiling.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "QLON8051.h"

namespace devtables {

namespace detail {

constexpr bool IsSpace(char c) { return c == ' ' || c == ','; }

constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One number: "0x" and hex digits, or decimal digits. Advances `pos`.
constexpr int ParseNumber(std::string_view s, size_t& pos) {
    int base = 10;
    if (s.substr(pos, 2) == "0x") {
        base = 16;
        pos += 2;
    }
    int value = 0;
    size_t start = pos;
    while (pos < s.size()) {
        int d = HexDigit(s[pos]);
        if (d < 0 || d >= base) break;
        value = value * base + d;
        ++pos;
    }
    if (pos == start || value > 0xFF) throw "bad id in a device table";
    return value;
}

// Calls f(first, last) for each item of a list such as "0x01-0x03, 0x05".
template <class F>
constexpr void ForEachRange(std::string_view s, F&& f) {
    size_t pos = 0;
    while (pos < s.size()) {
        if (IsSpace(s[pos])) {
            ++pos;
            continue;
        }
        int first = ParseNumber(s, pos);
        int last = first;
        if (pos < s.size() && s[pos] == '-') {
            ++pos;
            last = ParseNumber(s, pos);
        }
        if (last < first) throw "descending range in a device table";
        f(first, last);
    }
}

}  // namespace detail

// A set of derivative ids: "any", "all but <list>" or a list.
struct DerivSet {
    uint64_t bits[4] = {};

    consteval DerivSet(const char* text) {  // implicit: rows write sets as text
        std::string_view s(text);
        bool invert = false;
        if (s == "any") {
            invert = true;
            s = {};
        } else if (s.starts_with("all but ")) {
            invert = true;
            s.remove_prefix(8);
        }
        detail::ForEachRange(s, [this](int first, int last) {
            for (int d = first; d <= last; ++d) bits[d / 64] |= uint64_t{1} << (d % 64);
        });
        if (invert)
            for (auto& b : bits) b = ~b;
    }
    constexpr bool Contains(BYTE d) const { return (bits[d / 64] >> (d % 64)) & 1; }
};

// A set of hardware ids (all below 64): a list in decimal, "8-14, 17".
struct HwSet {
    uint64_t bits = 0;

    consteval HwSet(const char* text) {  // implicit: rows write sets as text
        detail::ForEachRange(text, [this](int first, int last) {
            if (last > 63) throw "hardware id out of range in a device table";
            for (int h = first; h <= last; ++h) bits |= uint64_t{1} << h;
        });
    }
    constexpr bool Contains(int hw) const { return hw >= 0 && hw < 64 && ((bits >> hw) & 1); }
};

// Derivative ids in a given order (at most 16).
struct DerivSeq {
    BYTE ids[16] = {};
    int count = 0;

    consteval DerivSeq(const char* text) {  // implicit: rows write sets as text
        detail::ForEachRange(text, [this](int first, int last) {
            for (int d = first; d <= last; ++d) {
                if (count == 16) throw "too many derivatives in a sequence";
                ids[count++] = static_cast<BYTE>(d);
            }
        });
    }
    std::span<const BYTE> Ids() const { return {ids, static_cast<size_t>(count)}; }
};

// ---- code memory map ----

constexpr int kKept = -1;  // the field is not written

struct CodeMapRow {
    HwSet hw;
    DerivSet derivs;
    DWORD codeSz, scratchSz, pageSz, lockSectorSz;
    DWORD reserveStart, reserveEnd, readLock, writeLock;
    int flashScale;  // or kKept
    BYTE addrBits;
    DWORD scratchStart = 0;
    DWORD protectedFwSz = 0;  // non-zero: protected firmware at the bottom of flash
};

std::span<const CodeMapRow> CodeMemoryMapRows();
// The first row for the pair, or null.
const CodeMapRow* FindCodeMapRow(int hw, BYTE deriv);
// Whether any row names the hardware id (otherwise the database is asked).
bool HasCodeMapRows(int hw);

// ---- identity check and one-time-programmable ids ----

struct ValidIdRow {
    HwSet hw;
    DerivSet derivs;
};
std::span<const ValidIdRow> ValidIdRows();
bool IsOTPHardwareId(int hw);

// ---- save addresses ----

enum class SaveReg : uint8_t {
    None,  // ends a row's writes
    PC, ACC, PSW, R0, R1, R2, DPTR, DSRCntl, ExtrnAddrHigh,
    SFRPage, PSCtl, PSCtlMask, FLKey, FLSCL, CLKSEL, CLKSELMask, CLKMODE, PSPAGE, PCON1, CAN0CN, CCH0LC,
};

struct SaveWrite {
    SaveReg reg;
    BYTE value;
};

struct SaveAddrRow {
    HwSet hw;
    SaveWrite writes[8];  // up to the first SaveReg::None
};

// Written first for every hardware id.
std::span<const SaveWrite> SaveAddrDefaults();
const SaveAddrRow* FindSaveAddrRow(int hw);
// Written over the row on a C2 connection to a chip not marked one-time-programmable.
std::span<const SaveWrite> SaveAddrC2Flash();

// ---- RAM sizes ----

struct RamRow {
    HwSet hw;
    DerivSet derivs;
    DWORD xramSz;
};
std::span<const RamRow> RamSizeRows();
const RamRow* FindRamRow(int hw, BYTE deriv);
bool HasRamRows(int hw);

// ---- C2 debug-register addresses ----

constexpr int kNotWritten = -1;

struct C2SfrRow {
    HwSet hw;
    int bp0, bp1, bp2, bp3, xadrh, xadrl, xdata;  // SFR address or kNotWritten
};
std::span<const C2SfrRow> C2SfrRows();
const C2SfrRow* FindC2SfrRow(int hw);

// ---- code banking ----

// A part whose code runs past 64 KB in 32 KB banks: the upper half of the
// CPU's view shows the bank its bank register selects.
struct CodeBankingRow {
    HwSet hw;
    BYTE bankSfr;
    // The bank register is reached with C2 SFR accesses: to read the active
    // bank and to switch banks around flash access (the JTAG part's flash
    // path selects its banks its own way).
    bool bankedOverC2;
};
// The row of a banked hardware id, or null.
const CodeBankingRow* FindCodeBankingRow(int hw);

// ---- breakpoint count ----

struct BreakpointCountRow {
    BYTE sfrValue;  // what SFR 0xF2 reads
    int count;
};
std::span<const BreakpointCountRow> BreakpointCountRows();

}  // namespace devtables
