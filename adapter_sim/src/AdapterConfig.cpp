/*
 * Turns the JSON description of one simulated adapter into an AdapterConfig and writes the
 * identifying part of one back as JSON. LoadAdapterConfig reads the file and passes its text to
 * ParseAdapterConfig, which checks the values through ReadNumber and ReadFault. The first bad
 * value ends the parse with a message in *error and no configuration. Optional keys that are
 * absent take defaults, some of them from the adapter kind or the device profile, so those two are
 * settled before the values that depend on them.
 */
#include "AdapterConfig.h"

#include <json/json.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>

namespace qlonsim {
namespace {

struct KindRow {
    AdapterKind kind;
    const char* name;
    uint8_t expectedFirmware;
    const char* product;
};

// The rows must stay in the order of the AdapterKind values, because RowOf uses the value as an
// index without a check.
constexpr KindRow kKinds[] = {
    {AdapterKind::DebugAdapter, "debug-adapter", 0x28, "QLON Debug Adapter"},
    {AdapterKind::StickV2, "stick-v2", 5, "QLON Debug Stick V2"},
    {AdapterKind::Stick, "stick", 20, "QLON Debug Stick"},
};

const KindRow& RowOf(AdapterKind kind) { return kKinds[static_cast<int>(kind)]; }

struct FaultName {
    FaultKind kind;
    const char* name;
};
// This table is searched by name, so its order is free; a fault kind without a row here could not
// be named in a configuration.
constexpr FaultName kFaultNames[] = {
    {FaultKind::NoAnswer, "noAnswer"},     {FaultKind::Ack, "ack"},
    {FaultKind::ErrorByte3, "errorByte3"}, {FaultKind::SlowErase, "slowErase"},
    {FaultKind::EndlessBusy, "endlessBusy"}, {FaultKind::PullCable, "pullCable"},
};

// An absent key leaves *out alone and succeeds, so the caller's starting value is the default. A
// key that is present but null is an error.
bool ReadNumber(const Json::Value& root, const char* key, long min, long max, long* out, std::string* error)
{
    if (!root.isMember(key)) return true;
    const Json::Value& v = root[key];
    // The type is tested before the value is converted. A number such as 64.0 counts as whole,
    // 64.5 does not.
    if (!v.isIntegral() || v.asLargestInt() < min || v.asLargestInt() > max) {
        *error = std::string("\"") + key + "\" must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        return false;
    }
    *out = static_cast<long>(v.asLargestInt());
    return true;
}

bool ReadFault(const Json::Value& item, Fault* fault, std::string* error)
{
    // The object test comes first because looking up a key in a number or a list is an error in
    // the JSON library.
    if (!item.isObject() || !item["kind"].isString()) {
        *error = "each fault needs a \"kind\"";
        return false;
    }
    const std::string name = item["kind"].asString();
    bool found = false;
    for (const auto& f : kFaultNames)
        if (name == f.name) fault->kind = f.kind, found = true;
    if (!found) {
        *error = "unknown fault kind \"" + name + "\"";
        return false;
    }
    // The starting values match those of Fault: -1 stands for every command and for a fault that
    // never wears off. The upper limit of 2^30 fits the int and unsigned fields these are cast to.
    long command = -1, count = -1, value = 0, amount = 0, skip = 0;
    if (!ReadNumber(item, "command", -1, 255, &command, error) || !ReadNumber(item, "count", -1, 1L << 30, &count, error) ||
        !ReadNumber(item, "value", 0, 255, &value, error) || !ReadNumber(item, "amount", 0, 1L << 30, &amount, error) ||
        !ReadNumber(item, "skip", 0, 1L << 30, &skip, error))
        return false;
    fault->skip = static_cast<unsigned>(skip);
    fault->command = static_cast<int>(command);
    fault->count = static_cast<int>(count);
    fault->value = static_cast<uint8_t>(value);
    fault->amount = static_cast<unsigned>(amount);
    return true;
}

}  // namespace

uint8_t ExpectedFirmwareVersion(AdapterKind kind) { return RowOf(kind).expectedFirmware; }
const char* KindName(AdapterKind kind) { return RowOf(kind).name; }
std::string ProductString(AdapterKind kind) { return RowOf(kind).product; }

// The match is exact, including case, and the caller gets nothing for an unknown name.
std::optional<AdapterKind> KindFromName(const std::string& name)
{
    for (const auto& row : kKinds)
        if (name == row.name) return row.kind;
    return std::nullopt;
}

const char* InterfaceName(DebugInterface interface) { return interface == DebugInterface::C2 ? "C2" : "JTAG"; }

std::optional<DebugInterface> InterfaceFromName(const std::string& name)
{
    if (name == "C2") return DebugInterface::C2;
    if (name == "JTAG") return DebugInterface::Jtag;
    return std::nullopt;
}

bool IsSafeSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > 64) return false;
    // The characters are taken as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 could otherwise become.
    for (unsigned char c : serial)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

std::optional<AdapterConfig> ParseAdapterConfig(const std::string& text, std::string* error)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseError;
    // Broken JSON and valid JSON of another type, such as a list, give the same message; the
    // parser's own text is not passed on. The lookups by key below need an object.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseError) || !root.isObject()) {
        *error = "not a JSON object";
        return std::nullopt;
    }
    AdapterConfig c;
    if (!root["serial"].isString() || !IsSafeSerial(root["serial"].asString())) {
        *error = "\"serial\" must be letters, digits, '-' or '_'";
        return std::nullopt;
    }
    c.serial = root["serial"].asString();
    // Without this key the kind that AdapterConfig starts with stays in place.
    if (root.isMember("kind")) {
        auto kind = root["kind"].isString() ? KindFromName(root["kind"].asString()) : std::nullopt;
        if (!kind) {
            *error = "\"kind\" must be \"debug-adapter\", \"stick-v2\" or \"stick\"";
            return std::nullopt;
        }
        c.kind = *kind;
    }
    // The two ids and the firmware version start at -1, which ReadNumber would refuse from the
    // file, so -1 afterwards means the key was absent. The report length stops at 256 because one
    // byte is the count, leaving 255 payload bytes, the most that count can express.
    long hwid = -1, deriv = -1, hwrev = 0, derivrev = 0, reportLength = 64, fw = -1, bl = 3, ipt = 10000;
    if (!ReadNumber(root, "hardwareId", 0, 255, &hwid, error) || !ReadNumber(root, "derivativeId", 0, 255, &deriv, error) ||
        !ReadNumber(root, "hardwareRev", 0, 255, &hwrev, error) ||
        !ReadNumber(root, "derivativeRev", 0, 255, &derivrev, error) ||
        !ReadNumber(root, "reportLength", 3, 256, &reportLength, error) ||
        !ReadNumber(root, "firmwareVersion", 0, 255, &fw, error) ||
        !ReadNumber(root, "bootloaderVersion", 0, 255, &bl, error) ||
        !ReadNumber(root, "instructionsPerTransaction", 0, 1L << 30, &ipt, error))
        return std::nullopt;
    if (hwid < 0 || deriv < 0) {
        *error = "\"hardwareId\" and \"derivativeId\" are required";
        return std::nullopt;
    }
    c.hardwareId = static_cast<uint16_t>(hwid);
    c.derivativeId = static_cast<uint8_t>(deriv);
    auto profile = FindDeviceProfile(c.hardwareId, c.derivativeId);
    if (!profile) {
        *error = "no simulated device with hardware id " + std::to_string(hwid) + " and derivative " +
                 std::to_string(deriv);
        return std::nullopt;
    }
    // The device's usual interface is set first, and the key below replaces it when present.
    c.interface = profile->defaultInterface;
    if (root.isMember("interface")) {
        auto iface = root["interface"].isString() ? InterfaceFromName(root["interface"].asString()) : std::nullopt;
        if (!iface) {
            *error = "\"interface\" must be \"C2\" or \"JTAG\"";
            return std::nullopt;
        }
        c.interface = *iface;
    }
    c.hardwareRev = static_cast<uint8_t>(hwrev);
    c.derivativeRev = static_cast<uint8_t>(derivrev);
    c.reportLength = static_cast<unsigned>(reportLength);
    // An explicit 0 is kept; only an absent key takes the version of the kind, which must already
    // be set here.
    c.firmwareVersion = fw < 0 ? ExpectedFirmwareVersion(c.kind) : static_cast<uint8_t>(fw);
    c.bootloaderVersion = static_cast<uint8_t>(bl);
    if (root.isMember("bootloaderUpdate")) {
        if (!root["bootloaderUpdate"].isBool()) {
            *error = "\"bootloaderUpdate\" must be true or false";
            return std::nullopt;
        }
        c.bootloaderUpdate = root["bootloaderUpdate"].asBool();
    }
    c.instructionsPerTransaction = static_cast<uint64_t>(ipt);
    if (root.isMember("faults")) {
        if (!root["faults"].isArray()) {
            *error = "\"faults\" must be a list";
            return std::nullopt;
        }
        // One bad entry refuses the whole configuration. The order of the list is kept and
        // matters, since the adapter uses the first fault that matches.
        for (const auto& item : root["faults"]) {
            Fault f;
            if (!ReadFault(item, &f, error)) return std::nullopt;
            c.faults.push_back(f);
        }
    }
    return c;
}

// The messages do not name the file, so a caller that reports them has to add the path. An empty
// file opens fine and then fails as not being a JSON object.
std::optional<AdapterConfig> LoadAdapterConfig(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseAdapterConfig(text.str(), error);
}

// Report length, versions, the update flag, the transaction speed and faults are left out, so they
// come back as defaults when this text is parsed: a report length of 32 returns as 64.
std::string AdapterConfigJson(const AdapterConfig& c)
{
    Json::Value root;
    root["serial"] = c.serial;
    root["kind"] = KindName(c.kind);
    root["interface"] = InterfaceName(c.interface);
    root["hardwareId"] = c.hardwareId;
    root["derivativeId"] = c.derivativeId;
    root["hardwareRev"] = c.hardwareRev;
    root["derivativeRev"] = c.derivativeRev;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    return Json::writeString(writer, root) + "\n";
}

}  // namespace qlonsim
