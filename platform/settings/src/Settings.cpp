#include "qlon/Settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <sstream>
#include <vector>

namespace qlon::settings {
namespace {

// Each value is an index into kTable, so the order here must match the order of the rows there.
enum Row { kUsbIds, kJtagManufacturer, kPageScrambler, kFlashKeys, kEraseConfirm, kFirmwareDir, kSerialUsbIds, kJLinkDir };

// Read parses these defaults with the same parsers as user input and does not check the result, so
// every numeric or id default must satisfy its own parser.
const std::array<SettingRow, 8> kTable{{
    {"USB vendor:product ids of the three adapter kinds", "QLON_USB_IDS", "f055:8051,f055:8052,f055:8053"},
    {"JTAG manufacturer id", "QLON_JTAG_MANUFACTURER", "0x0ab5"},
    {"adapter bootloader page scrambler byte", "QLON_PAGE_SCRAMBLER", "0x5a"},
    {"debug-firmware download flash keys", "QLON_FLASH_KEYS", "0xa5,0xf1"},
    {"erase confirmation byte", "QLON_ERASE_CONFIRM", "0xa5"},
    {"adapter firmware image folder", "QLON_FIRMWARE_DIR", "~/.qlon8051/firmware"},
    {"USB serial devices whose serial number the port listing shows", "QLON_SERIAL_USB_IDS",
     "f055:5a10,f055:5a11,f055:5a12,f055:5a13,f055:5a14"},
    {"folder searched for the J-Link library", "QLON_JLINK_DIR", "/opt/SEGGER/JLink"},
}};

// A variable that is set but empty counts as unset and yields the default without a message.
std::string Raw(Row row) {
    const char* v = std::getenv(kTable[row].variable);
    return (v && *v) ? std::string(v) : std::string(kTable[row].defaultValue);
}

void Complain(Row row, const std::string& value) {
    // Settings are read at every use; one line per malformed value is enough.
    static std::mutex mutex;
    static std::set<std::pair<int, std::string>> reported;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reported.insert({row, value}).second) return;
    }
    std::fprintf(stderr, "%s=\"%s\" is not valid; using the default \"%s\".\n", kTable[row].variable,
                 value.c_str(), kTable[row].defaultValue);
}

// The whole text must be a number no greater than max. Base 0 follows the C prefixes, so "0x11",
// "17" and "021" all give 17; USB ids pass 16, so "8051" means 0x8051.
std::optional<unsigned long> Number(const std::string& text, unsigned long max, int base = 0) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul accepts a minus sign and wraps the value around, hence the separate test for '-'.
    if (errno || *end != '\0' || v > max || text[0] == '-') return std::nullopt;
    return v;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, sep)) out.push_back(item);
    // getline reports no empty field after a final separator. Adding it makes "1," two items, "1"
    // and "", so a trailing comma is refused by the parsers instead of ignored.
    if (!text.empty() && text.back() == sep) out.push_back("");
    return out;
}

// One bad entry rejects the whole list, so a caller never gets a partial one.
std::optional<std::vector<UsbId>> ParseUsbIdList(const std::string& text) {
    std::vector<UsbId> ids;
    for (const auto& item : Split(text, ',')) {
        auto pair = Split(item, ':');
        if (pair.size() != 2) return std::nullopt;
        auto vid = Number(pair[0], 0xFFFF, 16), pid = Number(pair[1], 0xFFFF, 16);
        if (!vid || !pid) return std::nullopt;
        ids.push_back({static_cast<uint16_t>(*vid), static_cast<uint16_t>(*pid)});
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

std::optional<std::array<UsbId, 3>> ParseUsbIds(const std::string& text) {
    auto list = ParseUsbIdList(text);
    if (!list || list->size() != 3) return std::nullopt;
    // The kind decides how an adapter is reset and which firmware image it
    // takes, so one id may not name two kinds; 0000:0000 names no adapter
    // and stands for any kind the user has none of.
    for (size_t i = 0; i < list->size(); ++i)
        for (size_t j = i + 1; j < list->size(); ++j) {
            const UsbId& a = (*list)[i];
            const UsbId& b = (*list)[j];
            if (a.vid == b.vid && a.pid == b.pid && (a.vid != 0 || a.pid != 0)) return std::nullopt;
        }
    return std::array<UsbId, 3>{(*list)[0], (*list)[1], (*list)[2]};
}

template <typename T, typename Parse>
T Read(Row row, Parse parse) {
    std::string value = Raw(row);
    if (auto v = parse(value)) return *v;
    Complain(row, value);
    return *parse(std::string(kTable[row].defaultValue));
}

std::optional<uint8_t> ParseByte(const std::string& text) {
    auto v = Number(text, 0xFF);
    if (!v) return std::nullopt;
    return static_cast<uint8_t>(*v);
}

}  // namespace

const std::array<SettingRow, 8>& Table() { return kTable; }

std::array<UsbId, 3> UsbIds() { return Read<std::array<UsbId, 3>>(kUsbIds, ParseUsbIds); }

bool UsbIdsArePlaceholder() {
    const auto ids = UsbIds();
    const auto placeholder = *ParseUsbIds(kTable[kUsbIds].defaultValue);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i].vid != placeholder[i].vid || ids[i].pid != placeholder[i].pid) return false;
    return true;
}

std::string UsbIdsText() {
    std::string text;
    for (const UsbId& id : UsbIds()) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%04x:%04x", text.empty() ? "" : ",", id.vid, id.pid);
        text += item;
    }
    return text;
}

std::string UsbIdsHint() {
    if (!UsbIdsArePlaceholder()) return "";
    const char* set = std::getenv(kTable[kUsbIds].variable);
    const std::string value = set ? set : "";
    const std::string placeholder = kTable[kUsbIds].defaultValue;
    const std::string advice = "; set it to the vendor:product ids of your three adapter kinds";
    if (value.empty())
        return std::string(kTable[kUsbIds].variable) + " is not set, so only the placeholder ids " + placeholder +
               " are looked for" + advice;
    if (!ParseUsbIds(value))
        return std::string(kTable[kUsbIds].variable) + "=\"" + value + "\" is not valid, so only the placeholder ids " +
               placeholder + " are looked for" + advice;
    return std::string(kTable[kUsbIds].variable) + " holds only the placeholder ids " + placeholder + advice;
}

uint16_t JtagManufacturer() {
    return Read<uint16_t>(kJtagManufacturer, [](const std::string& t) -> std::optional<uint16_t> {
        auto v = Number(t, 0xFFFF);
        if (!v) return std::nullopt;
        return static_cast<uint16_t>(*v);
    });
}

uint8_t PageScrambler() { return Read<uint8_t>(kPageScrambler, ParseByte); }

std::array<uint8_t, 2> FlashKeys() {
    return Read<std::array<uint8_t, 2>>(kFlashKeys, [](const std::string& t) -> std::optional<std::array<uint8_t, 2>> {
        auto items = Split(t, ',');
        if (items.size() != 2) return std::nullopt;
        auto a = ParseByte(items[0]), b = ParseByte(items[1]);
        if (!a || !b) return std::nullopt;
        return std::array<uint8_t, 2>{*a, *b};
    });
}

uint8_t EraseConfirm() { return Read<uint8_t>(kEraseConfirm, ParseByte); }

std::vector<UsbId> SerialUsbIds() { return Read<std::vector<UsbId>>(kSerialUsbIds, ParseUsbIdList); }

std::string JLinkDir() { return Raw(kJLinkDir); }

// Only "~" alone or a leading "~/" is expanded: with HOME=/home/dev, "~/fw" becomes
// "/home/dev/fw", while "~other/fw" stays as it is.
std::string FirmwareDir() {
    std::string dir = Raw(kFirmwareDir);
    if (dir == "~" || dir.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        dir = std::string(home ? home : "") + dir.substr(1);
    }
    return dir;
}

}  // namespace qlon::settings
