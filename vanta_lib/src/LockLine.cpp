#include "LockLine.h"

#include <charconv>
#include <cstdint>
#include <cstdio>


namespace vanta {
namespace {

constexpr std::string_view kMarker = "[-01-]|";
constexpr std::string_view kEscapedBar = "%7C";

std::string decodeBars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i, kEscapedBar.size()) == kEscapedBar) {
            out += '|';
            i += kEscapedBar.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// '|' as "%7C", which readers decode. A line feed would end the line before
// its mask and pid, so that the lock read as one without a holder: it is
// written as "%0A" (and reads back so, as readers decode no other sequence).
std::string encodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '|')
            out += kEscapedBar;
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Reads a number as scanf's %x and %d read it: leading blanks, an optional
// sign (and "0x" for hex), trailing text ignored. A field that is not a
// number in range gives nothing.
template <typename T>
std::optional<T> scanNumber(std::string_view text, int base) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    int64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end == text.data() || magnitude < 0) return std::nullopt;
    const int64_t value = negative ? -magnitude : magnitude;
    if (base == 16) {
        // A hex field is an unsigned 32-bit pattern; "-1" is all ones, as %x reads it.
        if (magnitude > 0xffffffffLL) return std::nullopt;
        return static_cast<T>(static_cast<uint32_t>(value));
    }
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<T>(value);
}

void parseCurrentForm(std::string_view rest, LockRecord& record) {
    const size_t sourceEnd = rest.find('|');
    record.source = decodeBars(rest.substr(0, sourceEnd));
    if (sourceEnd == std::string_view::npos) return;
    rest.remove_prefix(sourceEnd + 1);

    const size_t activityEnd = rest.find('|');
    record.activity = decodeBars(rest.substr(0, activityEnd));
    if (activityEnd == std::string_view::npos) return;
    rest.remove_prefix(activityEnd + 1);

    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    if (auto mask = scanNumber<uint32_t>(rest.substr(0, colon), 16)) record.mask = *mask;
    if (auto pid = scanNumber<int>(rest.substr(colon + 1), 10)) record.pid = *pid;
}

void parseLegacyForm(std::string_view line, LockRecord& record) {
    const size_t colon = line.find(':');
    // Decoded as in the current form, so that a legacy lock rewritten in the
    // current form reads back with the same source.
    record.source = decodeBars(line.substr(0, colon));
    if (colon == std::string_view::npos) {
        record.pid = 0;  // a holder without pid: always stale
        return;
    }
    if (auto pid = scanNumber<int>(line.substr(colon + 1), 16)) record.pid = *pid;
}

}  // namespace

LockRecord parseLockLine(std::string_view line) {
    LockRecord record;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    record.hasLine = true;
    if (line.substr(0, kMarker.size()) == kMarker)
        parseCurrentForm(line.substr(kMarker.size()), record);
    else
        parseLegacyForm(line, record);
    return record;
}

namespace {

// The next line of `content` ('\n' included), taken off its front.
std::string_view takeLine(std::string_view& content) {
    const size_t end = content.find('\n');
    const size_t length = end == std::string_view::npos ? content.size() : end + 1;
    const std::string_view line = content.substr(0, length);
    content.remove_prefix(length);
    return line;
}

LockRecord recordOfLine(std::string_view line) { return parseLockLine(line.substr(0, line.find('\0'))); }

}  // namespace

std::vector<LockRecord> lockRecordsOf(std::string_view content) {
    std::vector<LockRecord> records;
    while (!content.empty()) records.push_back(recordOfLine(takeLine(content)));
    return records;
}

LockRecord firstLockRecordOf(std::string_view content) {
    if (content.empty()) return {};
    return recordOfLine(takeLine(content));
}

std::string formatLockLine(std::string_view source, std::string_view activity, uint32_t mask,
                           int pid) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%x:%d\n", mask, pid);
    return std::string(kMarker) + encodeText(source) + '|' + encodeText(activity) + '|' + numbers;
}

}  // namespace vanta
