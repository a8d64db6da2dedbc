/*
 * Carries out the qlon-sim commands directly on the files of a simulator directory, without
 * opening an adapter port. RunSimCli picks a handler by the first argument; the handler checks its
 * arguments, does its work and returns 0. Failures are thrown as CliError from any depth and
 * become one error line and status 1 in RunSimCli. An adapter is a JSON description plus a flash
 * image named after its serial number, and an erase also takes the adapter's busy lock so that it
 * cannot run under a program using the chip.
 */
#include "SimCli.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "AdapterConfig.h"
#include "Chip.h"
#include "ConfigDirectory.h"
#include "NvStore.h"

namespace qlonsim {
namespace {

// Has no line end of its own, because it is printed both as help and inside a one-line error.
constexpr const char* kUsage =
    "usage: qlon-sim add DIR --serial SN --hwid N --deriv N [--kind K] [--interface C2|JTAG] [--hwrev N] "
    "[--derivrev N] | list DIR | read DIR SN code|scratch ADDR LEN | erase DIR SN";

// A failure meant for the user. The text should be a single line without a line end; RunSimCli
// adds the program name and the line end.
struct CliError {
    std::string text;
};

// A number in decimal or 0x hex, at most `max`.
unsigned long Number(const std::string& text, unsigned long max, const std::string& what)
{
    // strtoul accepts a sign and would turn "-1" into a huge value, so signs are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+') throw CliError{what + " must be a number: " + text};
    char* end = nullptr;
    // strtoul reports overflow only through errno and does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    // The base is chosen here rather than left to strtoul, which would read a leading zero as
    // octal: "010" is ten, "0x67" is 103.
    unsigned long v = std::strtoul(text.c_str(), &end, text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
    // Parsing stops at the first character that is no digit, so "12x" leaves `end` on the x and is
    // refused.
    if (errno || *end != '\0' || v > max) throw CliError{what + " must be a number from 0 to " + std::to_string(max) + ": " + text};
    return v;
}

// The result refers into `configs`, so the caller must keep that vector alive while using it.
const ConfigFile& FindAdapter(const std::vector<ConfigFile>& configs, const std::string& serial)
{
    for (const auto& c : configs)
        if (::strcasecmp(c.config.serial.c_str(), serial.c_str()) == 0) return c;
    throw CliError{"no simulated adapter " + serial};
}

// For commands that need an existing directory. Add calls ReadConfigDirectory directly instead,
// since its directory may not have been made yet.
std::vector<ConfigFile> ReadDirectory(const std::string& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CliError{"not a directory: " + dir};
    return ReadConfigDirectory(dir);
}

// Uses the spelling in the description, not the one typed: "sim0001" on the command line still
// leads to SIM0001.nv.
std::string NvPath(const std::string& dir, const AdapterConfig& c) { return dir + "/" + c.serial + ".nv"; }

// All arguments are checked before anything is created, so a refused add leaves the directory
// untouched.
int Add(const std::vector<std::string>& args, std::ostream&)
{
    if (args.size() < 2) throw CliError{kUsage};
    const std::string dir = args[1];
    std::map<std::string, std::string> options;
    // Options come as name and value pairs after the directory. If one is repeated, the last value
    // wins.
    for (size_t i = 2; i < args.size(); i += 2) {
        static const char* known[] = {"--serial", "--hwid", "--deriv", "--kind", "--interface", "--hwrev", "--derivrev"};
        bool ok = false;
        for (const char* k : known) ok = ok || args[i] == k;
        if (!ok) throw CliError{"unknown option " + args[i]};
        if (i + 1 >= args.size()) throw CliError{"option " + args[i] + " needs a value"};
        options[args[i]] = args[i + 1];
    }
    for (const char* required : {"--serial", "--hwid", "--deriv"})
        if (!options.count(required)) throw CliError{std::string("option ") + required + " is required"};
    AdapterConfig c;
    c.serial = options["--serial"];
    // The serial becomes part of file names, so this check must come before any path is built from
    // it.
    if (!IsSafeSerial(c.serial)) throw CliError{"a serial number is letters, digits, '-' and '_': " + c.serial};
    // Adapters are found by serial number whatever its case: another spelling
    // of one here would be a second adapter that no program could tell apart.
    for (const auto& file : ReadConfigDirectory(dir)) {
        const std::string& known = file.config.serial;
        // The identical spelling passes, which lets a second add replace an adapter's description.
        if (known != c.serial && ::strcasecmp(known.c_str(), c.serial.c_str()) == 0)
            throw CliError{"adapter " + known + " has that serial number, in another case: " + c.serial};
    }
    c.hardwareId = static_cast<uint16_t>(Number(options["--hwid"], 255, "hardware id"));
    c.derivativeId = static_cast<uint8_t>(Number(options["--deriv"], 255, "derivative"));
    auto profile = FindDeviceProfile(c.hardwareId, c.derivativeId);
    if (!profile)
        throw CliError{"no simulated device with hardware id " + std::to_string(c.hardwareId) + " and derivative " +
                       std::to_string(c.derivativeId)};
    if (options.count("--kind")) {
        auto kind = KindFromName(options["--kind"]);
        if (!kind) throw CliError{"kind must be debug-adapter, stick-v2 or stick: " + options["--kind"]};
        c.kind = *kind;
    }
    // The device's default holds unless --interface overrides it.
    c.interface = profile->defaultInterface;
    if (options.count("--interface")) {
        auto iface = InterfaceFromName(options["--interface"]);
        if (!iface) throw CliError{"interface must be C2 or JTAG: " + options["--interface"]};
        c.interface = *iface;
    }
    if (options.count("--hwrev")) c.hardwareRev = static_cast<uint8_t>(Number(options["--hwrev"], 255, "hardware revision"));
    if (options.count("--derivrev"))
        c.derivativeRev = static_cast<uint8_t>(Number(options["--derivrev"], 255, "derivative revision"));

    // Only the last path component is created; an existing directory is fine.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw CliError{"cannot create " + dir + ": " + std::strerror(errno)};
    // The text goes to a temporary file that is then renamed over the real one, so a reader finds
    // either the old description or the complete new one.
    const std::string path = dir + "/" + c.serial + ".json", temp = path + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) throw CliError{"cannot write " + path + ": " + std::strerror(errno)};
    const std::string text = AdapterConfigJson(c);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so the file is closed even after a short write. Its result counts too,
    // because buffered data may fail to reach the file only then.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw CliError{"cannot write " + path + ": " + std::strerror(errno)};
    }
    return 0;
}

int List(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 2) throw CliError{kUsage};
    for (const auto& file : ReadDirectory(args[1])) {
        const AdapterConfig& c = file.config;
        // The cast makes the 8-bit id print as a number; unconverted, 103 would come out as the
        // letter g.
        out << c.serial << ' ' << KindName(c.kind) << ' ' << InterfaceName(c.interface) << ' ' << c.hardwareId << ' '
            << static_cast<unsigned>(c.derivativeId) << '\n';
    }
    return 0;
}

// An adapter without an image file reads as an erased chip, all 0xFF. An image that exists but
// cannot be loaded at the expected size is an error.
std::vector<uint8_t> LoadImage(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::vector<uint8_t>(Chip::kCodeFlashBytes + Chip::kScratchBytes, 0xFF);
    std::vector<uint8_t> image;
    std::string error;
    if (!LoadNvImage(path, Chip::kCodeFlashBytes + Chip::kScratchBytes, &image, &error)) throw CliError{error};
    return image;
}

int Read(const std::vector<std::string>& args, std::ostream& out)
{
    if (args.size() != 6) throw CliError{kUsage};
    const auto configs = ReadDirectory(args[1]);
    const ConfigFile& file = FindAdapter(configs, args[2]);
    const std::string& space = args[3];
    if (space != "code" && space != "scratch") throw CliError{"memory must be code or scratch: " + space};
    const uint32_t size = space == "code" ? Chip::kCodeFlashBytes : Chip::kScratchBytes;
    // The image holds code flash first and scratch right after it, so scratch address 0 is at
    // index kCodeFlashBytes.
    const uint32_t base = space == "code" ? 0 : Chip::kCodeFlashBytes;
    unsigned long addr = Number(args[4], size - 1, "address");
    unsigned long len = Number(args[5], size, "length");
    // Both numbers are already limited by the memory size, so the sum cannot overflow. A range may
    // end exactly at the end of the memory.
    if (len == 0 || addr + len > size) throw CliError{"range runs past the end of " + space + " memory"};
    const auto image = LoadImage(NvPath(args[1], file.config));
    char text[16];
    // Rows start at the requested address, not at a multiple of 16: 20 bytes from 0x10e give a row
    // 010e of 16 and a row 011e of 4.
    for (unsigned long at = 0; at < len; at += 16) {
        std::snprintf(text, sizeof text, "%04lx:", addr + at);
        out << text;
        for (unsigned long i = at; i < len && i < at + 16; ++i) {
            std::snprintf(text, sizeof text, " %02x", image[base + addr + i]);
            out << text;
        }
        out << '\n';
    }
    return 0;
}

int Erase(const std::vector<std::string>& args, std::ostream&)
{
    if (args.size() != 3) throw CliError{kUsage};
    const auto configs = ReadDirectory(args[1]);
    const ConfigFile& file = FindAdapter(configs, args[2]);
    bool busy = false;
    std::string error;
    // Must be held before the image is touched, and stays held until the function returns. Without
    // a lock, `busy` tells an adapter in use from a failure described in `error`.
    auto lock = BusyLock::Acquire(args[1] + "/" + file.config.serial + ".busy", &busy, &error);
    if (!lock) throw CliError{busy ? "adapter " + file.config.serial + " is open in another program" : error};
    // Replaces code flash and scratch together with the erased value.
    if (!SaveNvImage(NvPath(args[1], file.config),
                     std::vector<uint8_t>(Chip::kCodeFlashBytes + Chip::kScratchBytes, 0xFF), &error))
        throw CliError{error};
    return 0;
}

}  // namespace

// Catches CliError only; other exceptions pass to the caller. Results and requested help go to
// `out`, errors to `err`.
int RunSimCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    try {
        if (args.empty()) throw CliError{kUsage};
        if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
            out << kUsage << '\n';
            return 0;
        }
        if (args[0] == "add") return Add(args, out);
        if (args[0] == "list") return List(args, out);
        if (args[0] == "read") return Read(args, out);
        if (args[0] == "erase") return Erase(args, out);
        // The usage follows on the same line, keeping the error to one line.
        throw CliError{"unknown command " + args[0] + "; " + kUsage};
    } catch (const CliError& e) {
        err << "qlon-sim: " << e.text << '\n';
        return 1;
    }
}

}  // namespace qlonsim
