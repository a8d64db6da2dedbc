// Which SFRs of one page the debug firmware keeps in its save area, which
// must be preserved around a bulk read, and which are reached through direct
// C2 SFR commands. Built fresh for every page read or written; the per-device
// rules, page registers, debug pages, write routes and reserved lists are
// data rows in SfrConfig.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "DeviceTables.h"
#include "QLON8051.h"

// A set of SFR addresses 0x80-0xFF written as hexadecimal text without the
// 0x prefix, ranges inclusive: "84-86, 96-97, 9C". Checked while compiling.
struct SfrSet {
    uint64_t bits[2] = {};

    consteval SfrSet(const char* text) {  // implicit: rows write lists as text
        std::string_view s(text);
        size_t pos = 0;
        auto number = [&]() {
            int value = 0, digits = 0;
            while (pos < s.size() && devtables::detail::HexDigit(s[pos]) >= 0) {
                value = value * 16 + devtables::detail::HexDigit(s[pos++]);
                ++digits;
            }
            if (digits == 0 || value < 0x80 || value > 0xFF) throw "bad SFR address in an SFR list";
            return value;
        };
        while (pos < s.size()) {
            if (s[pos] == ' ' || s[pos] == ',') {
                ++pos;
                continue;
            }
            int first = number(), last = first;
            if (pos < s.size() && s[pos] == '-') {
                ++pos;
                last = number();
            }
            if (last < first) throw "descending range in an SFR list";
            for (int a = first; a <= last; ++a) bits[(a - 0x80) / 64] |= uint64_t{1} << ((a - 0x80) % 64);
        }
    }
    constexpr bool Contains(int sfr) const {
        return sfr >= 0x80 && sfr <= 0xFF && ((bits[(sfr - 0x80) / 64] >> ((sfr - 0x80) % 64)) & 1);
    }
};

// SFR page number: 0-255 a value of the page register, 256 no paging.
constexpr int kNoSfrPage = 256;

class CSfrConfig {
public:
    CSfrConfig() = default;

    void InitRead(WORD hardwareId, int derivative, int page);
    void InitWrite(WORD hardwareId, int derivative, int page);

    BYTE addrADC0PTR = 0xBA, addrCAN0CN = 0xF8, addrCAN0ADR = 0xDA, addrCCH0LC = 0xD2, addrCLKSEL = 0xA9,
         addrCLKMODE = 0xF7, addrDMA0IPT = 0xDD, addrFLKEY = 0xB7, addrFLSCL = 0xB6, addrPSCTL = 0x8F,
         addrPSPAGE = 0xB1, addrSFRPage = 0x84, addrTracePtr = 0xC6, addrPCON1 = 0xE4;
    BYTE C2addrP2 = 0xA0, C2addrP3 = 0xB0, C2addrPIDA3CN = 0x81;
    BYTE bADC0PTRval = 0, bCAN0ADRval = 0, bDMA0IPTval = 0;
    BYTE bSaveRamLocations[32] = {};
    int numSaveBytes = 32;
    bool C2readP2 = false, C2readP3 = false, C2readPIDA3CN = false;
    bool C2writeP2 = false, C2writeP3 = false, C2writePIDA3CN = false;
    bool maskCLKSELMSB = false;
    bool saveADC0PTR = false, saveCAN0ADR = false, saveCAN0CN = false, saveCCH0LC = false, saveCLKSEL = false,
         saveCLKMODE = false, saveDMA0IPT = false, saveFLKEY = false, saveFLSCL = false, savePage = false,
         savePSCTL = false, savePSPAGE = false, saveTracePtr = false, saveUSBsfrs = false, savePCON1 = false;
};

namespace sfrtables {

// The page register's SFR address, or -1 for a device without pages.
int PageRegister(WORD hardwareId);
// The same for the direct C2 page operations (ids below 11 count as unpaged).
int C2PageRegister(WORD hardwareId);
// The page of the debug logic's registers, 256 when there is none.
int DebugPage(WORD hardwareId);
// SFRs of this device and page that read as 0 and are never written.
SfrSet ReservedSfrs(WORD hardwareId, int page);

// How one modified SFR byte reaches the target.
enum class SaveSlot : uint8_t {
    None, DPL, DPH, ACC, PSW, SFRPage, PSPAGE, PSCtl, CLKSEL, FLSCL, FLKey, CCH0LC, PCON1, CAN0CN,
};
enum class RouteCond : uint8_t {
    Always, SavePage, SavePSPAGE, SavePSCTL, SaveCLKSEL, SaveFLSCL, SaveCCH0LC, SavePCON1, SaveCAN0CN, OverC2,
    C2WriteP2, C2WriteP3, C2WritePIDA3CN,
};
enum class RouteAction : uint8_t {
    Save,      // into the save area at the slot's save address
    SaveLive,  // into the save area, then live; the final page becomes the value
    C2Direct,  // direct C2 SFR write at the configured port address
};
struct RouteStep {
    RouteCond cond = RouteCond::Always;
    RouteAction action = RouteAction::Save;
    SaveSlot slot = SaveSlot::None;
    bool masked = false;            // the save takes the value ANDed with the slot's mask
    devtables::HwSet onlyIds = "";  // empty: any id
};
struct WriteRoute {
    BYTE sfr;
    devtables::HwSet routedIds;  // empty: any id; otherwise other ids drop the byte
    devtables::HwSet dropIds;
    RouteStep steps[2];
    // Live on these ids makes the written value the final page (its image stale).
    devtables::HwSet liveSetsPageIds = "";
};
// The route of an SFR, or null: written live on the current page.
const WriteRoute* FindWriteRoute(BYTE sfr);

}  // namespace sfrtables
