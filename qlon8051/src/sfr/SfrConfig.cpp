// The SFR tables of every device as rows, and the small code that reads them.
#include "SfrConfig.h"

#include <iterator>

namespace {

using devtables::DerivSet;
using devtables::HwSet;

// The fields a configuration rule sets. Flags take 1 or 0; C2 port reads and
// writes take the port's SFR address (or kOff to clear the flag); the
// address fields take an address.
enum class F : uint8_t {
    // The names from here to PCON1 each stand for one save flag of CSfrConfig, which says whether
    // that register is handled through the save area. PSCTL must be given on purpose even though
    // it has the value 0: an unused slot in a rule's array also reads as PSCTL.
    PSCTL, CLKSEL, FLKEY, Page, PSPAGE, TracePtr, CAN0CN, CAN0ADR, ADC0PTR, DMA0IPT, CCH0LC, CLKMODE, FLSCL, PCON1,
    // USB and MaskCLKSELMSB are plain flags too. The three C2 names set a flag and an address
    // together, and the Addr names only replace an address, so the kind of value a rule must give
    // depends on the field.
    USB, MaskCLKSELMSB, C2P2, C2P3, C2PIDA3CN, AddrCLKSEL, AddrSFRPage, AddrPSPAGE,
};
// Meant for the C2 port fields only. Apply tests plain flags against 0, so kOff given to a flag
// would switch it on; in the other direction, 0 given to a port field would leave the port enabled
// with address 0.
constexpr int kOff = -1;

struct Set {
    F field;
    // The default lets a row write {F::PSCTL} to switch a flag on. Port and address fields need an
    // explicit value, or they would take the address 1.
    int value = 1;
};

// Which pages a rule applies to.
struct Pages {
    enum Kind : uint8_t { Any, On, NotOn } kind = Any;
    // Read only for On and NotOn; with Any it has no effect.
    int page = 0;
};
constexpr Pages kAny{};
constexpr Pages On(int p) { return {Pages::On, p}; }
// Page 256, the unpaged image, counts as "not on" every real page. NotOn(0) therefore applies to
// it while On(0) does not.
constexpr Pages NotOn(int p) { return {Pages::NotOn, p}; }

// A rule applies only if the device, the derivative and the page all match. It changes just the
// fields it names, so whatever it leaves out keeps the value from earlier rules or from the
// object's defaults.
struct Rule {
    HwSet hw;
    DerivSet derivs;
    Pages pages;
    // Fixed room for six settings, so that rows of different length share one type. Entries past
    // count are not neutral: they hold PSCTL with value 1, and applying them would switch
    // savePSCTL on.
    Set sets[6];
    int count;
};

// Builds a row from a braced list and takes the count from the list's length, so the two can't
// disagree. A seventh setting fails to compile; a device that needs more gets a second row with
// the same conditions, as device 42 does with its five and four settings.
template <size_t N>
constexpr Rule R(HwSet hw, DerivSet d, Pages p, const Set (&s)[N]) {
    static_assert(N <= 6);
    Rule r{hw, d, p, {}, static_cast<int>(N)};
    for (size_t i = 0; i < N; ++i) r.sets[i] = s[i];
    return r;
}

// For plain flags only; a C2 port is switched off with kOff instead. Rows use it to undo what an
// earlier matching row may have set.
constexpr Set Off(F f) { return {f, 0}; }

// Read configuration. Every matching rule applies, in order.
const Rule kReadRules[] = {
    R("3", "any", kAny, {{F::PSCTL}}),
    R("5", "any", kAny, {{F::Page}}),
    R("5", "any", On(0), {{F::PSCTL}}),
    R("5", "any", On(1), {{F::CAN0CN}, {F::CAN0ADR}}),
    R("5", "any", On(255), {{F::TracePtr}}),
    R("6", "0x40-0x47", kAny, {{F::Page}}),
    R("6", "0x40-0x47", On(0), {{F::PSCTL}}),
    R("6", "0x40-0x43", On(1), {{F::CAN0CN}, {F::CAN0ADR}}),
    R("6", "0x40-0x47", On(3), {{F::DMA0IPT}}),
    R("6", "0x40-0x47", On(15), {{F::ADC0PTR}}),
    R("6", "0x40-0x47", On(255), {{F::TracePtr}}),
    R("7", "any", kAny, {{F::Page}, {F::PSPAGE}}),
    R("7", "any", On(0), {{F::PSCTL}}),
    R("7", "any", On(255), {{F::TracePtr}}),
    R("8", "any", kAny, {{F::PSCTL}, {F::C2P2, 0xA0}}),
    R("9, 13", "any", kAny, {{F::PSCTL}, {F::USB}, {F::MaskCLKSELMSB}, {F::C2P2, 0xA0}}),
    R("10, 20, 29", "any", kAny, {{F::PSCTL}, {F::CLKSEL}}),
    R("11", "any", On(0), {{F::PSCTL}, {F::CLKSEL}}),
    R("11", "any", NotOn(0), {Off(F::PSCTL), Off(F::CLKSEL)}),
    R("12, 17", "any", kAny, {{F::CLKSEL}}),
    R("12, 17", "any", On(0), {{F::PSCTL}, {F::C2P2, 0xE0}}),
    R("12, 17", "any", NotOn(0), {Off(F::PSCTL)}),
    R("14", "any", kAny, {{F::PSCTL}, {F::CLKSEL}, {F::C2P2, 0xE0}, {F::C2PIDA3CN, 0x81}}),
    R("15", "any", kAny, {{F::PSCTL}, {F::CLKSEL}}),
    R("15", "any", On(0), {{F::USB}, {F::MaskCLKSELMSB}, {F::C2P2, kOff}}),
    R("15", "0xC1", kAny, {Off(F::USB)}),
    R("18", "any", kAny, {{F::AddrCLKSEL, 0x8F}, {F::AddrSFRPage, 0xA7}, {F::Page}}),
    R("18", "any", On(0), {{F::PSCTL}, {F::FLKEY}}),
    R("18", "any", NotOn(0), {Off(F::PSCTL), Off(F::FLKEY)}),
    R("18", "any", On(15), {{F::CLKSEL}, {F::CCH0LC}}),
    R("18", "any", NotOn(15), {Off(F::CLKSEL), Off(F::CCH0LC)}),
    R("19, 38", "any", kAny, {{F::C2P2, 0xA0}}),
    R("19, 21, 23, 38", "any", On(0), {{F::PSCTL}}),
    R("19, 21, 23, 38", "any", NotOn(0), {Off(F::PSCTL)}),
    R("21, 23", "any", kAny, {{F::C2P2, 0xE0}}),
    R("21", "any", kAny, {{F::CLKSEL}}),
    R("22, 31, 37", "any", kAny, {{F::AddrSFRPage, 0xA7}, {F::Page}, {F::CLKSEL}}),
    R("22, 31, 37", "any", On(0), {{F::PSCTL}, {F::C2P2, 0xE0}}),
    R("22, 31, 37", "any", NotOn(0), {Off(F::PSCTL)}),
    R("24-26, 44", "any", kAny, {{F::AddrSFRPage, 0xBF}, {F::Page}, Off(F::PSCTL), Off(F::CLKSEL), {F::C2P2, 0xE0}}),
    R("28, 32-34", "any", kAny, {{F::AddrCLKSEL, 0x8F}, {F::FLKEY}}),
    R("28, 32-34", "any", On(0), {{F::PSCTL}, {F::C2P3, 0xE0}}),
    R("28, 32-34", "any", NotOn(0), {Off(F::PSCTL)}),
    R("28, 32-34", "any", On(15), {{F::CLKSEL}}),
    R("28, 32-34", "any", NotOn(15), {Off(F::CLKSEL)}),
    R("32", "any", kAny, {{F::PSPAGE}, {F::AddrPSPAGE, 0xF5}}),
    R("30", "any", kAny, {{F::PSCTL}, {F::FLKEY}, Off(F::PSPAGE)}),
    R("30", "any", On(15), {{F::CLKSEL}, {F::AddrCLKSEL, 0xBD}}),
    R("30", "any", NotOn(15), {Off(F::CLKSEL)}),
    R("30", "any", On(0), {{F::C2P2, 0xE0}}),
    R("35", "any", kAny, {{F::PSCTL}, {F::FLKEY}, Off(F::PSPAGE), {F::C2P2, kOff}}),
    R("40", "any", kAny, {{F::AddrSFRPage, 0xBF}, {F::Page}, {F::PSCTL}, {F::CLKSEL}}),
    R("40", "any", On(0), {{F::C2P2, 0xE0}}),
    R("41, 46", "any", kAny, {{F::PSCTL}, {F::FLKEY}}),
    R("41, 46", "any", On(0), {{F::CLKMODE}, {F::C2P2, 0xE0}}),
    R("42", "any", kAny,
      {{F::AddrPSPAGE, 0x84}, {F::AddrSFRPage, 0xA7}, {F::AddrCLKSEL, 0xA9}, {F::Page}, {F::PSPAGE}}),
    R("42", "any", kAny, {{F::PSCTL}, {F::CLKSEL}, {F::FLKEY}, {F::C2P2, 0xE0}}),
    R("42", "any", On(15), {{F::FLSCL}}),
    R("42", "any", NotOn(15), {Off(F::FLSCL)}),
    R("43, 47, 48, 50, 52, 54, 57-60", "any", kAny, {{F::PSCTL}, {F::CLKSEL}, {F::FLKEY}}),
    R("50, 52, 57-60", "any", kAny, {{F::C2P3, 0xE0}}),
    R("54", "any", kAny, {{F::PCON1}}),
};

// Write configuration: only the fields the write routes read.
const Rule kWriteRules[] = {
    R("3", "any", kAny, {{F::PSCTL}}),
    R("5", "any", kAny, {{F::Page}}),
    R("5", "any", On(0), {{F::PSCTL}}),
    R("5", "any", On(1), {{F::CAN0CN}}),
    R("6", "any", kAny, {{F::Page}}),
    R("6", "any", On(0), {{F::PSCTL}}),
    R("6", "all but 0x44-0x47", On(1), {{F::CAN0CN}}),
    R("7", "any", kAny, {{F::Page}, {F::PSPAGE}}),
    R("7", "any", On(0), {{F::PSCTL}}),
    R("8, 9, 13", "any", kAny, {{F::PSCTL}, {F::C2P2, 0xA0}}),
    R("10, 15, 20, 29", "any", kAny, {{F::PSCTL}, {F::CLKSEL}}),
    R("11", "any", On(0), {{F::PSCTL}, {F::CLKSEL}}),
    R("12, 14, 17, 21, 23", "any", kAny, {{F::CLKSEL}, {F::C2P2, 0xE0}}),
    R("12, 14, 17, 21, 23", "any", On(0), {{F::PSCTL}}),
    R("14", "any", kAny, {{F::C2PIDA3CN, 0x81}}),
    R("18", "any", kAny, {{F::Page}}),
    R("18", "any", On(0), {{F::PSCTL}, {F::C2P2, 0xA0}}),
    R("18", "any", On(15), {{F::CLKSEL}, {F::CCH0LC}}),
    R("19, 38", "any", kAny, {{F::CLKSEL}, {F::C2P2, 0xA0}}),
    R("19, 38", "any", On(0), {{F::PSCTL}}),
    R("22, 31, 37", "any", kAny, {{F::Page}, {F::CLKSEL}}),
    R("22, 31, 37", "any", On(0), {{F::PSCTL}, {F::C2P2, 0xE0}}),
    R("24-26, 44", "any", kAny, {{F::Page}, {F::C2P2, 0xE0}}),
    R("28, 32-34", "any", kAny, {{F::C2P3, 0xE0}}),
    R("28, 32-34", "any", On(0), {{F::PSCTL}}),
    R("28, 32-34", "any", On(15), {{F::CLKSEL}}),
    R("32", "any", kAny, {{F::PSPAGE}}),
    R("30", "any", kAny, {{F::PSCTL}}),
    R("30", "any", On(15), {{F::CLKSEL}}),
    R("30", "any", On(0), {{F::C2P2, 0xE0}}),
    R("35, 41, 46", "any", kAny, {{F::PSCTL}}),
    R("40", "any", kAny, {{F::Page}, {F::PSCTL}, {F::CLKSEL}}),
    R("40", "any", On(0), {{F::C2P2, 0xE0}}),
    R("42", "any", kAny, {{F::Page}, {F::PSPAGE}, {F::PSCTL}, {F::CLKSEL}, {F::C2P2, 0xE0}}),
    R("42", "any", On(15), {{F::FLSCL}}),
    R("43, 47, 48, 50, 52, 54, 57-60", "any", kAny, {{F::PSCTL}, {F::CLKSEL}}),
    R("54", "any", kAny, {{F::PCON1}}),
};

bool PageMatches(const Pages& p, int page) {
    switch (p.kind) {
        case Pages::Any: return true;
        case Pages::On: return page == p.page;
        case Pages::NotOn: return page != p.page;
    }
    // Reached only if kind holds none of the three named values; such a rule then applies to no
    // page.
    return false;
}

// Carries out one setting. The reading argument matters only to the C2 ports, which have separate
// read and write flags; the save flags, the mask flag and the addresses are the same members in
// both directions.
void Apply(CSfrConfig& c, const Set& s, bool reading) {
    const bool on = s.value != 0;
    // Picks the flag for the current direction and leaves the other one alone. With {F::C2P2,
    // 0xA0} while reading, C2readP2 becomes true and C2addrP2 becomes 0xA0; with kOff, C2readP2
    // becomes false and the address stays as it was. The address member is shared by both
    // directions, so the last rule applied decides it.
    auto port = [&](bool& readFlag, bool& writeFlag, BYTE& address) {
        bool& flag = reading ? readFlag : writeFlag;
        flag = s.value != kOff;
        if (flag) address = static_cast<BYTE>(s.value);
    };
    switch (s.field) {
        case F::PSCTL: c.savePSCTL = on; break;
        case F::CLKSEL: c.saveCLKSEL = on; break;
        case F::FLKEY: c.saveFLKEY = on; break;
        case F::Page: c.savePage = on; break;
        case F::PSPAGE: c.savePSPAGE = on; break;
        case F::TracePtr: c.saveTracePtr = on; break;
        case F::CAN0CN: c.saveCAN0CN = on; break;
        case F::CAN0ADR: c.saveCAN0ADR = on; break;
        case F::ADC0PTR: c.saveADC0PTR = on; break;
        case F::DMA0IPT: c.saveDMA0IPT = on; break;
        case F::CCH0LC: c.saveCCH0LC = on; break;
        case F::CLKMODE: c.saveCLKMODE = on; break;
        case F::FLSCL: c.saveFLSCL = on; break;
        case F::PCON1: c.savePCON1 = on; break;
        case F::USB: c.saveUSBsfrs = on; break;
        case F::MaskCLKSELMSB: c.maskCLKSELMSB = on; break;
        case F::C2P2: port(c.C2readP2, c.C2writeP2, c.C2addrP2); break;
        case F::C2P3: port(c.C2readP3, c.C2writeP3, c.C2addrP3); break;
        case F::C2PIDA3CN: port(c.C2readPIDA3CN, c.C2writePIDA3CN, c.C2addrPIDA3CN); break;
        // The address fields have no "off" value: kOff would be cut down to 0xFF and stored as an
        // address.
        case F::AddrCLKSEL: c.addrCLKSEL = static_cast<BYTE>(s.value); break;
        case F::AddrSFRPage: c.addrSFRPage = static_cast<BYTE>(s.value); break;
        case F::AddrPSPAGE: c.addrPSPAGE = static_cast<BYTE>(s.value); break;
    }
}

// Walks the whole table without stopping at a match, so row order is part of the data: later rows
// override earlier ones. For device 15, derivative 0xC1, page 0, the On(0) row sets saveUSBsfrs
// and maskCLKSELMSB, then the 0xC1 row clears saveUSBsfrs again and the mask stays on. Moving the
// 0xC1 row up would lose that exception.
template <size_t N>
void ApplyRules(CSfrConfig& c, const Rule (&rules)[N], WORD hw, int derivative, int page, bool reading) {
    for (const Rule& r : rules) {
        // The range tests must come before the cast to BYTE. Otherwise 0x140 would wrap to 0x40
        // and pick up the rows of device 6 for that derivative, and -1 would become 0xFF. A
        // derivative out of range matches no rule at all, not even those marked "any".
        if (!r.hw.Contains(hw) || derivative < 0 || derivative > 0xFF ||
            !r.derivs.Contains(static_cast<BYTE>(derivative)) || !PageMatches(r.pages, page))
            continue;
        for (int i = 0; i < r.count; ++i) Apply(c, r.sets[i], reading);
    }
}

// ---- page register, debug page, reserved SFRs ----

struct PageRegisterRow {
    // No device id appears in two rows, so the order of this table doesn't matter. Keep it that
    // way when adding ids, because the lookup stops at the first hit.
    HwSet hw;
    int sfr;
};
const PageRegisterRow kPageRegisters[] = {
    {"5-7", 0x84},
    {"11", 0x97},
    {"15, 24-26, 40, 44", 0xBF},
    {"16, 19, 23, 27, 38", 0xCF},
    {"12, 14, 17, 18, 21, 22, 28, 30-35, 37, 39, 41-43, 45-48, 50, 52, 54, 57-60", 0xA7},
};

struct DebugPageRow {
    HwSet hw;
    // A page number, or kNoSfrPage for a device without a debug page.
    int page;
};
// First match wins; ids 12 to 60 not named have page 1.
const DebugPageRow kDebugPages[] = {
    {"13, 20, 29, 36, 49, 51, 53, 55, 56", kNoSfrPage},
    {"11", 15},
    {"16, 27", 0},
    {"12-60", 1},
};

struct ReservedRow {
    HwSet hw;
    int page;  // kNoSfrPage: the unpaged image
    SfrSet sfrs;
};
// Devices 5 to 7 have one row for each of the pages 0, 1, 2, 3 and 15; the other devices listed
// have a single row for the unpaged image. The addresses are written in hex without a prefix.
const ReservedRow kReserved[] = {
    {"0, 2", kNoSfrPage, "84-86, 96-97, 9C, A1-A3, A9-AC, AE, B3-B5, B9, BD, C9, CE, DF, E4-E5, F1-F5"},
    {"1", kNoSfrPage,
     "84-86, 91-97, 9C, A1-A3, A9-AC, AE, B3-B5, B9-BA, BD, C0-C3, C9, CE-CF, D2-DF, E4-E5, E9-EE, F5, F9-FE"},
    {"3", kNoSfrPage, "97, A2, B3-B4, CE, DF"},
    {"4", kNoSfrPage,
     "84-86, 90-97, 9A-9C, 9E, A0-A3, A5-A7, A9-B0, B4-B5, B9-BA, BD, BF, C3, C5, C7, C9, CE-CF, D2-D7, DD-DF, E5, "
     "E7, ED-EE, F2-F5, F7, FD-FF"},
    {"8", kNoSfrPage, "84-86, 96-97, AB-AF, B4-B5, B9, BF, C7, C9, CE-CF, D2-D3, D7, DF, E3, E5, E7, F5, F7"},
    {"9", kNoSfrPage, "84-86, AB-AF, B4-B5, BF, C7, CE-CF, D2-D3, DF, E3, E5, F5"},
    {"10", kNoSfrPage,
     "84-86, 9A, 9C, 9E, A7, AB-B0, B4-B5, BF, C7, C9, CE-CF, D2-D3, D6-D7, DD-DF, E5, E7, ED-EE, F3-F5, F7, FD-FE"},
    {"13", kNoSfrPage,
     "84-86, 90, 92, 95, 9B-9F, A1-A3, A5, AB-AF, B1, B4-B5, BA-C8, CA-CF, D1-D6, D8-DF, E1, E4-E5, E8-EE, F1-F5, "
     "F8-FE"},
    {"5", 0, "92-97, 9C, 9E-9F, A4-A7, AA-AF, B1-B6, CE, D5, D7, E3-E5, F1-F5"},
    {"5", 1,
     "8A-8F, 91-97, 9A-9F, A1-A7, A9-AF, B1-B7, B9-BF, C1-C7, CE-CF, D1, D5-D7, DC-DF, E1-E5, E9-EF, F1-F5, F9-FE"},
    {"5", 2, "8A-8F, 91-9F, A1-A7, A9-AF, B1-B7, B9, BD, BF-C3, C5, C7, CE-CF, D1-DF, E1-E5, E8-EF, F1-F5, F8-FE"},
    {"5", 3, "8A-8F, 91-9F, A1-A7, A9-AF, B1-B7, B9-CF, D1-DF, E1-E5, E8-EF, F1-F5, F8-FE"},
    {"5", 15, "88-89, 8D-8F, 91-95, 98-9B, A1-A3, A9-AC, B1-B6, B9-C7, C9-CF, D1-D7, D9-DF, E5, E9-EF, F1-F5, F9-FE"},
    {"6", 0, "92-97, 9C, 9E-9F, A4-A7, AA-AF, B1-B6, BA, BD, CE, D5-D7, E3-E5, F1-F5"},
    {"6", 1,
     "8A-8F, 91-97, 9A-9F, A1-A7, A9-AF, B1-B7, B9-BB, BD, C1-C7, CE-CF, D5-D7, DC-DF, E1-E5, E9-EF, F1-F5, F9-FE"},
    {"6", 2, "8A-8F, 91-9F, A1-A7, A9-AF, B1-B7, B9, BD, C0-C3, CE-CF, D2-DF, E1-E5, E9-EF, F1-F5, F8-FE"},
    {"6", 3, "8A-8F, 91-9F, A1-A7, A9-AF, B1-B7, B9-CF, D1-D7, DF, E1-E5, E8-EF, F1-F5"},
    {"6", 15,
     "88-89, 8D-8F, 91-95, 98-9B, A1-A3, A9-AC, AF, B1-B6, B9, BC-C7, C9-CF, D1-D7, D9-DF, E5, E9-EF, F1-F5, F9-FE"},
    {"7", 0, "92-97, 9C, 9E-9F, A4-A7, AA-AF, B2-B6, BD, CE, D5-D7, E3-E5, F1-F5"},
    {"7", 1, "8A-8F, 91-97, 9A-9F, A1-A7, A9-AF, B2-B7, B9-C7, CE-CF, D1, D5-DF, E1-E5, E8-EF, F1-F5, F8-FE"},
    {"7", 2, "8A-8F, 91-9F, A1-A7, A9-AF, B2-B7, B9, BD, BF-C3, C5, C7, CE-CF, D1-DF, E1-E5, E9-EF, F1-F5, F8-FE"},
    {"7", 3, "88-8F, 98-9F, A1-A7, A9-AF, B2-B7, B9-BF, C4-C5, C8-CF, D1-DF, E1-E5, E8-EF, F1-F5, F8-FE"},
    {"7", 15, "91-95, 98-99, 9B, A9-AC, AE-AF, B2-B6, B9-C7, C9-CF, D1-D7, D9-DF, E4-E5, E9-EF, F1-F5, F9-FE"},
};

// ---- write routes ----

using sfrtables::RouteAction;
using sfrtables::RouteCond;
using sfrtables::RouteStep;
using sfrtables::SaveSlot;
using sfrtables::WriteRoute;

// Shorthand for the common step with the plain Save action. Steps that need SaveLive, C2Direct or
// a device list of their own are written out in full in the table.
constexpr RouteStep Save(RouteCond c, SaveSlot s, bool masked = false) { return {c, RouteAction::Save, s, masked}; }

// Each SFR address may have only one row, since the lookup compares nothing but the address and a
// second row would never be found. Alternatives for one register go into the same row as further
// steps, as for 0x8F, which can stand for PSCtl or CLKSEL. The key is not always the address used
// over C2: port 2 is looked up as 0xA0, while the rules for device 12 put 0xE0 into C2addrP2.
const WriteRoute kWriteRoutes[] = {
    {0x82, "", "", {Save(RouteCond::Always, SaveSlot::DPL)}},
    {0x83, "", "", {Save(RouteCond::Always, SaveSlot::DPH)}},
    {0xE0, "", "", {Save(RouteCond::Always, SaveSlot::ACC)}},
    {0xD0, "", "", {Save(RouteCond::Always, SaveSlot::PSW)}},
    {0x84, "42", "",
     {{RouteCond::SavePage, RouteAction::SaveLive, SaveSlot::SFRPage}, Save(RouteCond::SavePSPAGE, SaveSlot::PSPAGE)}},
    {0xA7, "", "", {{RouteCond::SavePage, RouteAction::SaveLive, SaveSlot::SFRPage, false, "22, 31, 37, 42"}},
     "50, 52, 54, 57-60"},
    {0xBF, "", "15, 24-26, 44", {{RouteCond::SavePage, RouteAction::SaveLive, SaveSlot::SFRPage, false, "40"}}},
    {0x8F, "", "", {Save(RouteCond::SavePSCTL, SaveSlot::PSCtl, true), Save(RouteCond::SaveCLKSEL, SaveSlot::CLKSEL)}},
    {0xA9, "", "", {Save(RouteCond::SaveCLKSEL, SaveSlot::CLKSEL, true)}},
    {0xB6, "", "", {Save(RouteCond::SaveFLSCL, SaveSlot::FLSCL)}},
    {0xB7, "", "", {Save(RouteCond::OverC2, SaveSlot::FLKey)}},
    {0xB1, "", "", {Save(RouteCond::SavePSPAGE, SaveSlot::PSPAGE)}},
    {0xF5, "32", "", {Save(RouteCond::SavePSPAGE, SaveSlot::PSPAGE)}},
    {0xD2, "", "", {Save(RouteCond::SaveCCH0LC, SaveSlot::CCH0LC)}},
    {0xE4, "", "", {Save(RouteCond::SavePCON1, SaveSlot::PCON1)}},
    {0xF8, "", "", {Save(RouteCond::SaveCAN0CN, SaveSlot::CAN0CN)}},
    {0xA0, "", "", {{RouteCond::C2WriteP2, RouteAction::C2Direct}}},
    {0xB0, "", "", {{RouteCond::C2WriteP3, RouteAction::C2Direct}}},
    {0xE5, "", "", {{RouteCond::C2WritePIDA3CN, RouteAction::C2Direct}}},
};

}  // namespace

// Nothing is reset first, so call it on a freshly constructed object; flags left from another page
// or device would survive wherever no rule names them. A device without rows, such as 16, keeps
// the defaults.
void CSfrConfig::InitRead(WORD hardwareId, int derivative, int page) {
    ApplyRules(*this, kReadRules, hardwareId, derivative, page, true);
}

// Don't call it on an object already set up by InitRead, as the save flags would mix. For device
// 41 the read rules set saveFLKEY, which the write rules neither set nor clear.
void CSfrConfig::InitWrite(WORD hardwareId, int derivative, int page) {
    ApplyRules(*this, kWriteRules, hardwareId, derivative, page, false);
}

namespace sfrtables {

int PageRegister(WORD hardwareId) {
    for (const PageRegisterRow& r : kPageRegisters)
        if (r.hw.Contains(hardwareId)) return r.sfr;
    // The result is an int so that -1 can mean "no page register" without clashing with an address
    // up to 0xFF. Device 13 ends here, for example.
    return -1;
}

// Differs from PageRegister only for devices 5 to 7, which have a page register at 0x84 but get -1
// here. A result of -1 therefore doesn't prove that the device has no pages.
int C2PageRegister(WORD hardwareId) { return hardwareId < 11 ? -1 : PageRegister(hardwareId); }

// Relies on the row order: device 13 is caught by the first row and gets kNoSfrPage, 16 gets 0
// from the third, and 14 falls through to the "12-60" row and gets 1. With that last row placed
// earlier, the exceptions would be hidden.
int DebugPage(WORD hardwareId) {
    for (const DebugPageRow& r : kDebugPages)
        if (r.hw.Contains(hardwareId)) return r.page;
    // Ids below 11 and above 60 end here. That includes devices 5 to 7, although they do have a
    // page register.
    return kNoSfrPage;
}

// The page must match exactly; there is no fall back from a page to the unpaged row or the other
// way round. Device 5 must be asked with one of its listed pages, since kNoSfrPage or page 4 finds
// no row.
SfrSet ReservedSfrs(WORD hardwareId, int page) {
    for (const ReservedRow& r : kReserved)
        if (r.hw.Contains(hardwareId) && r.page == page) return r.sfrs;
    return SfrSet("");
}

// The pointer refers to the static table, so it stays valid and must not be freed. The search
// ignores the device: a row found here says only that the address has a route, and its device
// lists and step conditions still have to be checked.
const WriteRoute* FindWriteRoute(BYTE sfr) {
    for (const WriteRoute& r : kWriteRoutes)
        if (r.sfr == sfr) return &r;
    // No row has this address, as with 0x90; callers must test for null before using the result.
    return nullptr;
}

}  // namespace sfrtables
