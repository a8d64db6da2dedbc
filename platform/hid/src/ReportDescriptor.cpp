// A small walk over the items of a HID report descriptor: only the global
// items that size reports and the Output main item are looked at.
#include "ReportDescriptor.h"

#include <algorithm>
#include <map>

namespace qlonhid {
namespace {

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTagOutput = 0x9;
constexpr uint8_t kTagReportSize = 0x7;
constexpr uint8_t kTagReportId = 0x8;
constexpr uint8_t kTagReportCount = 0x9;
constexpr uint8_t kTagPush = 0xA;
constexpr uint8_t kTagPop = 0xB;
constexpr uint32_t kMaxReportLength = 0xFFFF;
constexpr uint64_t kSaturatedBits = uint64_t{1} << 40;

struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

}  // namespace

std::optional<uint16_t> OutputReportLength(const std::vector<uint8_t>& d) {
    Globals globals;
    std::vector<Globals> stack;
    std::map<uint32_t, uint64_t> outputBits;  // by report id
    size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == kLongItemPrefix) {
            // prefix, data size, long tag, data: skipped whole
            if (i + 2 >= d.size()) return std::nullopt;
            i += 3 + d[i + 1];
            if (i > d.size()) return std::nullopt;
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + size > d.size()) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
        const uint8_t type = (prefix >> 2) & 3, tag = prefix >> 4;
        if (type == kGlobal) {
            switch (tag) {
                case kTagReportSize: globals.reportSize = value; break;
                case kTagReportCount: globals.reportCount = value; break;
                case kTagReportId: globals.reportId = value; break;
                case kTagPush: stack.push_back(globals); break;
                case kTagPop:
                    if (stack.empty()) return std::nullopt;
                    globals = stack.back();
                    stack.pop_back();
                    break;
                default: break;
            }
        } else if (type == kMain && tag == kTagOutput) {
            // Saturates far above any valid length, so sums never wrap.
            auto& bits = outputBits[globals.reportId];
            const uint64_t add =
                std::min(kSaturatedBits, static_cast<uint64_t>(globals.reportSize) * globals.reportCount);
            bits = std::min(kSaturatedBits, bits + add);
        }
        i += 1 + size;
    }
    uint64_t longest = 0;
    for (const auto& [id, bits] : outputBits) longest = std::max(longest, (bits + 7) / 8);
    if (outputBits.empty() || longest == 0 || longest + 1 > kMaxReportLength) return std::nullopt;
    return static_cast<uint16_t>(longest + 1);
}

}  // namespace qlonhid
