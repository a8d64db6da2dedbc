// flash_programmer_korvel run as a process on simulated adapters: one row per
// behaviour a user or a host program relies on (texts, exit statuses, the
// device lock, what ends up in the chip's flash).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/ObjectFiles.h"
#include "support/Process.h"
#include "support/SimDevice.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The expected error line, newline included. It is compared with standard output, not standard
// error.
std::string Err(const std::string& text) { return "korvelflash [ERROR: " + text + "]\n"; }

const std::string kUsage =
    "\nUtility for programming flash of 8051 devices.\n"
    "Usage: flash_programmer_korvel [options]\n"
    "  -?                show this help message.\n"
    "  -sn               serial number of the device (decimal number) to flash.\n"
    "  -tif              target interface, 'c2' or 'jtag'.\n"
    "  -upload file      upload a file to device flash, an OMF or Hex file.\n"
    "  -erase            erase flash.\n"
    "  -lock             lock device flash.\n"
    "  -unlock           unlock device flash.\n"
    "  -checklocked      check if device flash is locked. Output true or false.\n"
    "  -erasemode <mode> how to erase memory before flashing ('full', 'page'*, or 'merge')\n"
    "  -clkstrobe <speed>C2 Clock strobe speed\n"
    "  -keeppower <t|f>   boolean indicating whether to power after disconnect\n"
    "\n";

// The small program of {hex}, at 0x0100; the flash around it is prepared with
// kOld in two pages, so what each erase mode keeps shows.
constexpr uint32_t kProgramAt = 0x0100;
const std::vector<uint8_t> kProgram{0x75, 0x90, 0x55, 0x80, 0xFE, 0x12, 0x34, 0x56};
constexpr uint8_t kOld = 0x5A;
const std::vector<FlashFill> kOldPages{{0x0000, 0x400, kOld}, {0x4000, 0x400, kOld}};
constexpr uint32_t kSamePage = 0x0108;   // beside the program, not in the file
constexpr uint32_t kOtherPage = 0x4000;  // a page the file does not touch
const std::vector<uint8_t> kErased(8, 0xFF);

// The 16 KiB of {bighex}, from address 0 on.
std::vector<uint8_t> BigProgram() {
    std::vector<uint8_t> big(0x4000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
    return big;
}
const std::vector<uint8_t> kOldBytes(8, kOld);

struct Invocation {
    std::vector<std::string> args;  // {hex} {bighex} {text} {missing} are file paths
    int exitStatus;
    std::optional<std::string> out;        // all of standard output, when given
    std::vector<std::string> outHas = {};  // pieces standard output holds
    std::vector<std::string> outLacks = {};
    std::vector<std::string> outHasOneOf = {};
    bool readerGone = false;  // standard output is a pipe nobody reads any more
    std::vector<std::string> errHas = {};  // pieces standard error holds
    std::vector<std::string> errLacks = {};
    bool withoutReadRights = false;  // run as a user whom file modes bind (root without its overrides)
};

// Flash contents expected after the last run of a case. The number of bytes given here is also the
// number read back.
struct FlashExpect {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

enum class PresetLock { None, LiveHolder, EndedHolder, Unreadable };
// Where QU_VANTA_LOCK_DIR points: the case's folder, a path below a plain
// file, a plain file, or a folder whose parent does not exist.
enum class LockDir { Usable, BelowAFile, IsAFile, ParentMissing };

struct Case {
    const char* name;
    std::vector<SimAdapter> adapters;
    std::vector<FlashFill> flash;  // prepared in the first adapter's chip
    std::vector<Invocation> runs;
    std::vector<FlashExpect> flashAfter = {};
    PresetLock presetLock = PresetLock::None;
    LockDir lockDir = LockDir::Usable;
    bool adapterHeld = false;  // the simulated adapter is open elsewhere during the runs
    const char* presetLockId = "SIM0001";  // the name the other tool gave the device's lock
};

// gtest finds this by the argument's type and prints a row by its name instead of dumping its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const SimAdapter kC2Chip{};
const SimAdapter kJtagOnlyChip{.hardwareId = 7, .derivativeId = 0x48};

// A run that must end with status 1 and print the error line and nothing else, so no usage text
// and no progress.
Invocation OptionError(std::vector<std::string> args, const std::string& text) { return Invocation{std::move(args), 1, Err(text)}; }

// {hex} with one data byte of its OMF-51 twin flipped: the refusal names the
// content record and its checksum.
std::string OmfChecksumError() {
    size_t at = 0;
    const Bytes omf = Omf51Module(kProgramAt, kProgram, &at);
    const uint8_t checksum = omf[at + 6 + kProgram.size()];
    char text[160];
    std::snprintf(text, sizeof text,
                  "File read failed. The record at offset 0x%zX (type 06H) has a bad checksum: %02XH where its bytes "
                  "need %02XH.",
                  at, checksum, static_cast<uint8_t>(checksum + 1));  // kProgram[0] is odd: flipped, it is one less
    return Err(text);
}

std::string Hex(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The object files each case may upload, by token; a file's name is its token's.
const std::map<std::string, std::string>& ObjectFiles() {
    static const std::map<std::string, std::string> files = [] {
        const std::string data = HexRecord(0x00, kProgramAt, kProgram), end = HexRecord(0x01, 0, {});
        Bytes omf = Omf51Module(kProgramAt, kProgram);
        Bytes damaged = omf;
        size_t at = 0;
        Omf51Module(kProgramAt, kProgram, &at);
        damaged.at(at + 6) ^= 0x01;
        return std::map<std::string, std::string>{
            {"omf", std::string(omf.begin(), omf.end())},
            {"omfbad", std::string(damaged.begin(), damaged.end())},
            {"hex06", Hex({data, HexRecord(0x06, 0, {0x12, 0x34}), end})},
            {"crcrlf", Hex({data, end}, "\r\r\n")},
            {"spaces", Hex({data + " ", end})},
            {"outside", Hex({HexRecord(0x00, 0x8000, {1, 2}), end})},
            {"nul", std::string(1 << 20, '\0')},
            {"unreadable", Hex({data, end})},
        };
    }();
    return files;
}

// The flash of kOldPages, every byte of it.
const std::vector<FlashExpect> kOldPagesKept{{0x0000, std::vector<uint8_t>(0x400, kOld)},
                                             {0x4000, std::vector<uint8_t>(0x400, kOld)},
                                             {0x0400, kErased}};

// The start of a lock file's line; Behaves adds the process id and the newline. The text between
// the first two bars is the holder's name, which the tool must quote when it refuses the device.
const std::string kLiveHolderLine = "[-01-]|Debugger_vorn32:1f|debugging|7fffffff:";

const Case kCases[] = {
    // The command line.
    {"NoArgumentsShowsUsage", {kC2Chip}, {}, {{{}, 0, kUsage}}},
    {"QuestionMarkShowsUsageAndReadsNoFurther", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-erase", "-?", "-tif", "JTAG", "-bogus"}, 0, kUsage}}},
    {"UploadWithoutFile", {kC2Chip}, {}, {OptionError({"-sn", "SIM0001", "-upload"}, "file to flash is not specified.")}},
    {"SerialNumberWithoutValue", {kC2Chip}, {}, {OptionError({"-erase", "-sn"}, "Serial number of device is not specified.")}},
    {"InterfaceWithoutValue", {kC2Chip}, {}, {OptionError({"-sn", "SIM0001", "-tif"}, "target interface is not specified.")}},
    {"InterfaceInCapitalsIsInvalid", {kC2Chip}, {},
     {OptionError({"-sn", "SIM0001", "-tif", "JTAG", "-erase"}, "target interface value is invalid. Should be 'c2' or 'jtag'.")}},
    {"EraseModeWithoutValue", {kC2Chip}, {}, {OptionError({"-upload", "{hex}", "-erasemode"}, "erase mode is not specified.")}},
    {"EraseModeInvalid", {kC2Chip}, {},
     {OptionError({"-erasemode", "Full", "-upload", "{hex}"}, "erase mode value is invalid. Should be 'full', 'page, or 'merge'.")}},
    {"UnsupportedOption", {kC2Chip}, {}, {OptionError({"-sn", "SIM0001", "-Erase"}, "Unsupported option: -Erase")}},
    {"StrayValueIsUnsupported", {kC2Chip}, {}, {OptionError({"-sn", "SIM0001", "-erase", "now"}, "Unsupported option: now")}},
    {"LongOptionIsCutToTheMessageBuffer", {kC2Chip}, {},
     {OptionError({"-" + std::string(700, 'x')}, ("Unsupported option: -" + std::string(700, 'x')).substr(0, 511))}},
    {"NoOperation", {kC2Chip}, {}, {{{"-sn", "SIM0001", "-tif", "c2"}, 1, Err("No operation is specified.")}}},
    {"NoSerialNumberShowsUsageAndTakesNoLock", {kC2Chip}, {},
     {{{"-upload", "{hex}"}, 1, kUsage + Err("please specify a target device by providing serial number.")}}},

    // The device lock.
    {"DeviceLockedByAnotherRunningTool", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("The device \"SIM0001\" is locked by \"Debugger_vorn32:1f\".")}},
     {}, PresetLock::LiveHolder},
    {"DeviceLockedUnderAnotherCaseOfItsSerialNumber", {kC2Chip}, {},
     {{{"-sn", "sim0001", "-erase"}, 1, Err("The device \"SIM0001\" is locked by \"Debugger_vorn32:1f\".")}},
     {}, PresetLock::LiveHolder},
    // The other tool named the device in its own case: still one device.
    {"DeviceLockedByAToolThatNamedItInLowerCase", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-upload", "{hex}"}, 1, Err("The device \"SIM0001\" is locked by \"Debugger_vorn32:1f\".")},
      {{"-sn", "Sim0001", "-erase"}, 1, Err("The device \"SIM0001\" is locked by \"Debugger_vorn32:1f\".")}},
     {{0x0000, kOldBytes}}, PresetLock::LiveHolder, LockDir::Usable, false, "sim0001"},
    {"LockFileThatCannotBeReadIsHeld", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-erase"}, 1,
       Err("Failed to lock the device \"SIM0001\": the lock file \"{locks}/SIM0001.lock\" cannot be read: "
           "Is a directory.")}},
     {}, PresetLock::Unreadable},
    {"LockDirectoryBelowAFile", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-lock"}, 1,
       Err("Failed to lock the device \"SIM0001\": the lock folder \"{lockdir}\" cannot be used: Not a directory.")}},
     {}, PresetLock::None, LockDir::BelowAFile},
    {"LockDirectoryThatIsAFile", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-lock"}, 1,
       Err("Failed to lock the device \"SIM0001\": the lock folder \"{lockdir}\" cannot be used: Not a directory.")}},
     {}, PresetLock::None, LockDir::IsAFile},
    {"LockDirectoryThatCannotBeCreated", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-lock"}, 1,
       Err("Failed to lock the device \"SIM0001\": the lock folder \"{lockdir}\" cannot be used: "
           "No such file or directory.")}},
     {}, PresetLock::None, LockDir::ParentMissing},
    {"SerialNumberThatIsAPathIsRefused", {kC2Chip}, {},
     {{{"-sn", "../escaped", "-lock"}, 1,
       Err("Failed to lock the device \"../escaped\": the lock id \"../escaped\" cannot name a file in the lock "
           "folder \"{locks}\".")}}},
    {"LockOfAnEndedToolIsTakenOver", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-checklocked"}, 0, "false\n"}}, {}, PresetLock::EndedHolder},

    // Connecting.
    // Adapters are found, only not this one: the hint about unset USB ids
    // would send the user after the wrong cause.
    {"WrongSerialNumber", {kC2Chip}, {},
     {{{"-sn", "SIM9999", "-erase"}, 1, Err("Adapter IF Invalid Parameter e.g. the serial number may be wrong."), {}, {},
       {}, false, {}, {"QLON_USB_IDS"}}}},
    {"NoAdapterAtAllNamesTheUsbIdsSetting", {}, {},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("Adapter IF Invalid Parameter e.g. the serial number may be wrong."), {}, {},
       {}, false, {"No adapter found: QLON_USB_IDS is not set"}}}},
    // Another program has the adapter open (this test process holds it).
    {"AdapterHeldByAnotherProgram", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-erase"}, 1, Err("The adapter is in use by another program.")}}, {}, PresetLock::None, LockDir::Usable,
     true},
    {"JtagOnlyDeviceReachedByTheFallback", {kJtagOnlyChip}, {},
     {{{"-sn", "SIM0001", "-checklocked"}, 0, "false\n"},
      {{"-sn", "SIM0001", "-tif", "c2", "-checklocked"}, 1, std::nullopt, {"korvelflash [ERROR: "}, {"true", "false"}},
      {{"-sn", "SIM0001", "-tif", "jtag", "-checklocked"}, 0, "false\n"}}},
    {"CheckLockedOnAFailedConnectionPrintsNoAnswer",
     {{.faults = R"([{"kind": "pullCable", "amount": 0}])"}}, {},
     {{{"-sn", "SIM0001", "-checklocked"}, 1, std::nullopt, {"korvelflash [ERROR: "}, {"true", "false"}}}},
    {"ClockStrobeWithoutValueIsOnlyReported", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-checklocked", "-clkstrobe"}, 0, Err("clock strobe speed is not specified.") + "false\n"}}},
    {"ClockStrobeSet", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-clkstrobe", "0.25", "-checklocked"}, 0, "false\n"}}},

    // Operations.
    {"EraseThenLockOnlyLocks", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erase", "-lock"}, 0, ""}, {{"-sn", "SIM0001", "-checklocked"}, 0, "true\n"}},
     {{kOtherPage, kOldBytes}}},
    {"EraseClearsUserFlash", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erase"}, 0, ""}}, {{kSamePage, kErased}, {kOtherPage, kErased}}},
    {"UploadWithSlowErasesSucceeds", {{.faults = R"([{"kind": "slowErase", "amount": 3}])"}}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}},
      {{"-sn", "SIM0001", "-erasemode", "page", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kSamePage, kErased}, {kOtherPage, kErased}}},
    {"UnlockErasesALockedDevice", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-lock"}, 0, ""},
      {{"-sn", "SIM0001", "-checklocked"}, 0, "true\n"},
      {{"-sn", "SIM0001", "-unlock"}, 0, ""},
      {{"-sn", "SIM0001", "-checklocked"}, 0, "false\n"}},
     {{kOtherPage, kErased}}},
    {"UploadCheckLockCheck", {kC2Chip}, {},
     {{{"-sn", "SIM0001", "-upload", "{hex}"}, 0, std::nullopt,
       {"Flashing {hex}  [", "]  100 out of 100, 100% \n"}, {"ERROR", "\x1b"}},
      {{"-sn", "SIM0001", "-checklocked"}, 0, "false\n"},
      {{"-sn", "SIM0001", "-lock"}, 0, ""},
      {{"-sn", "SIM0001", "-checklocked"}, 0, "true\n"}},
     {{kProgramAt, kProgram}}},

    // How an upload treats the flash around the file.
    {"UploadWithoutEraseModeRewritesTouchedPages", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kSamePage, kErased}, {kOtherPage, kOldBytes}}},
    {"EraseModePageRewritesTouchedPages", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "page", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kSamePage, kErased}, {kOtherPage, kOldBytes}}},
    {"EraseModeMergeKeepsTheRestOfTouchedPages", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "merge", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kSamePage, kOldBytes}, {kOtherPage, kOldBytes}}},
    {"EraseModeFullErasesTheDeviceFirst", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{hex}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kSamePage, kErased}, {kOtherPage, kErased}}},
    {"UploadOfAMissingFileErasesNothing", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{missing}"}, 1,
       Err("Invalid file path: '{missing}' cannot be opened: No such file or directory.")}},
     {{kOtherPage, kOldBytes}}},
    {"UploadOfAnUnreadableFileSaysWhyAndErasesNothing", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{unreadable}"}, 1,
       Err("Invalid file path: '{unreadable}' cannot be opened: Permission denied."), {}, {}, {}, false, {}, {}, true}},
     kOldPagesKept},
    // A damaged file never reaches the chip: every byte stays, whatever the erase mode.
    {"UploadOfAnOmfFileWithAFlippedByteChangesNoByte", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{omfbad}"}, 1, std::nullopt, {OmfChecksumError()}, {"100 out of 100"}},
      {{"-sn", "SIM0001", "-erasemode", "merge", "-upload", "{omfbad}"}, 1, std::nullopt, {OmfChecksumError()}, {"100 out of 100"}}},
     kOldPagesKept},
    {"UploadOfAHexFileWithARecordOfType06ChangesNoByte", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{hex06}"}, 1, std::nullopt,
       {Err("File read failed. Line 2: record type 06 is no Intel hex record type (00 to 05).")}, {"100 out of 100"}}},
     kOldPagesKept},
    {"UploadOfAHexFileWithBadLineEndsNamesTheLine", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{crcrlf}"}, 1, std::nullopt,
       {Err("File read failed. Line 1: the checksum is followed by CR CR, not by the line end (LF or CR LF).")}, {"100 out of 100"}},
      {{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{spaces}"}, 1, std::nullopt,
       {Err("File read failed. Line 1: the checksum is followed by a space, not by the line end (LF or CR LF).")}, {"100 out of 100"}}},
     kOldPagesKept},
    {"UploadBeyondTheFlashNamesTheAddressAndTheRange", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{outside}"}, 1, std::nullopt,
       {Err("Invalid argument. Line 1: address 0x8000 is outside the part's code flash 0x0000-0x7DFF.")}, {"100 out of 100"}}},
     kOldPagesKept},
    {"UploadOfAnOmfFileProgramsIt", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-upload", "{omf}"}, 0, std::nullopt, {"Flashing "}, {"ERROR"}}},
     {{kProgramAt, kProgram}, {kOtherPage, kOldBytes}}},
    // Junk of any size is told at its first bytes, before the device is
    // locked: another tool holding the device is not even asked.
    {"UploadOfNulBytesIsRefusedBeforeTheDeviceLock", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{nul}"}, 1, Err("Unknown file type.")}},
     kOldPagesKept, PresetLock::LiveHolder},
    {"UploadOfANonObjectFileErasesNothing", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{text}"}, 1, Err("Unknown file type.")}},
     {{kOtherPage, kOldBytes}}},
    // Not a plain file: a FIFO nobody writes, endless devices, a folder. Each
    // is refused unopened (nothing hangs holding the device lock).
    {"UploadOfWhatIsNoPlainFileErasesNothing", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{fifo}"}, 1, Err("The path does not name a regular file.")},
      {{"-sn", "SIM0001", "-erasemode", "full", "-upload", "/dev/zero"}, 1, Err("The path does not name a regular file.")},
      {{"-sn", "SIM0001", "-erasemode", "full", "-upload", "/dev/urandom"}, 1,
       Err("The path does not name a regular file.")},
      {{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{folder}"}, 1, Err("The path does not name a regular file.")}},
     {{kOtherPage, kOldBytes}}},
    // The erase's acknowledge comes only after several transactions: still
    // within its time, so the erase succeeded.
    {"SlowEraseSucceeds", {{.faults = R"([{"kind": "slowErase", "amount": 3}])"}}, kOldPages,
     {{{"-sn", "SIM0001", "-erase"}, 0, ""}}, {{kSamePage, kErased}, {kOtherPage, kErased}}},
    // The cable goes after the connect, about a third into 16 KiB of programming:
    // said as such, never as locked flash.
    // A host program that stops reading the progress lines must not cost the
    // chip its program: the upload goes on to its end and lets go of the device.
    {"UploadWhoseOutputIsNoLongerReadIsProgrammedWhole", {kC2Chip}, kOldPages,
     {{{"-sn", "SIM0001", "-erasemode", "full", "-upload", "{bighex}"}, 0, std::nullopt, {}, {}, {}, true},
      {{"-sn", "SIM0001", "-lock"}, 0, std::nullopt, {}, {}, {}, true},
      {{"-sn", "SIM0001", "-checklocked"}, 0, "true\n"}},
     {{0x0000, BigProgram()}, {kOtherPage, kErased}}},
    // The adapter never answers the lock byte's write: whether it took is
    // unknown, which the user is told, not that the flash could not be locked.
    {"LockWhoseWriteGoesUnansweredSaysSo", {{.faults = R"([{"kind": "noAnswer", "command": 47, "count": 1}])"}}, {},
     {{{"-sn", "SIM0001", "-lock"}, 1, Err("Read timeout error.")}}},
    {"CablePulledDuringUpload", {{.faults = R"([{"kind": "pullCable", "amount": 900}])"}}, {},
     {{{"-sn", "SIM0001", "-upload", "{bighex}"}, 1, std::nullopt, {"Flashing "}, {"100 out of 100"},
       {Err("Device I/O failed."), Err("Not connected to target.")}}}},
};

constexpr const char* kSetpriv = "/usr/bin/setpriv";

class FlashProgrammerE2E : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/korvel_e2e_XXXXXX";
        // A fatal failure in SetUp keeps gtest from running the test body, so no file is created
        // under an unset root_.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* sub : {"sim", "locks", "home"}) fs::create_directory(root_ / sub);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Path(const char* sub) const { return (root_ / sub).string(); }

    std::string Substitute(std::string text) const {
        std::vector<std::pair<std::string, std::string>> tokens{
            {"{hex}", "program.hex"}, {"{bighex}", "big.hex"}, {"{text}", "notes.txt"}, {"{missing}", "absent.hex"},
            {"{locks}", "locks"},     {"{fifo}", "pipe.hex"},  {"{folder}", "home"}};
        for (const auto& [name, bytes] : ObjectFiles()) tokens.emplace_back("{" + name + "}", name);
        for (const auto& [token, name] : tokens) {
            for (size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), (root_ / name).string());
        }
        return text;
    }

    void WriteFiles() const {
        std::ofstream(root_ / "program.hex") << IntelHex(kProgramAt, kProgram);
        std::ofstream(root_ / "big.hex") << IntelHex(0, BigProgram());
        std::ofstream(root_ / "notes.txt") << "not an object file\n";
        ASSERT_EQ(::mkfifo((root_ / "pipe.hex").c_str(), 0600), 0);
        for (const auto& [name, bytes] : ObjectFiles()) std::ofstream(root_ / name, std::ios::binary) << bytes;
        ASSERT_EQ(::chmod((root_ / "unreadable").c_str(), 0), 0);
    }

    std::string LockDir() const { return lockDir_; }

    // Looks in the row's own "locks" folder, even when the program was given another lock
    // directory. With the error code, a folder that cannot be opened gives an empty list instead
    // of an exception.
    std::vector<fs::path> LockFiles() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(Path("locks"), ec))
            if (entry.path().extension() == ".lock") files.push_back(entry.path());
        return files;
    }

    // Set by SetUp and removed with everything in it by TearDown.
    fs::path root_;
    // The directory handed to the program, chosen at the start of Behaves; in the unusable case it
    // is not the folder that LockFiles reads.
    std::string lockDir_;
};

// A file that cannot be opened reads as an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(FlashProgrammerE2E, Behaves) {
    const Case& c = GetParam();
    for (const SimAdapter& adapter : c.adapters) ASSERT_EQ(AddAdapter(QLON_SIM_TOOL, Path("sim"), adapter), "");
    if (!c.flash.empty()) WriteFlash(Path("sim"), c.adapters.front().serial, c.flash);
    WriteFiles();

    lockDir_ = Path("locks");
    switch (c.lockDir) {
    case LockDir::Usable: break;
    case LockDir::BelowAFile:
        std::ofstream(root_ / "plainfile") << "x";
        lockDir_ = (root_ / "plainfile" / "locks").string();
        break;
    case LockDir::IsAFile:
        std::ofstream(root_ / "plainfile") << "x";
        lockDir_ = (root_ / "plainfile").string();
        break;
    case LockDir::ParentMissing: lockDir_ = (root_ / "home" / "absent" / "locks").string(); break;
    }
    std::string presetLine;
    if (c.presetLock == PresetLock::LiveHolder) {
        // This test process stands for the other tool: it is alive all along.
        presetLine = kLiveHolderLine + std::to_string(getpid()) + "\n";
    } else if (c.presetLock == PresetLock::EndedHolder) {
        // Above any process id the system hands out, so surely not alive.
        presetLine = kLiveHolderLine + "999999999\n";
    }
    if (!presetLine.empty()) std::ofstream(root_ / "locks" / (std::string(c.presetLockId) + ".lock")) << presetLine;
    if (c.presetLock == PresetLock::Unreadable) fs::create_directory(root_ / "locks" / "SIM0001.lock");
    // What the simulated adapter's own open takes: its .busy file's lock.
    int held = -1;
    if (c.adapterHeld) {
        held = ::open((root_ / "sim" / "SIM0001.busy").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }

    const std::map<std::string, std::optional<std::string>> env{
        {"QLON_SIM_DIR", Path("sim")}, {"QU_VANTA_LOCK_DIR", lockDir_}, {"HOME", Path("home")},
        {"USERPROFILE", std::nullopt}, {"QLON_USB_IDS", std::nullopt}};

    for (size_t i = 0; i < c.runs.size(); ++i) {
        const Invocation& run = c.runs[i];
        std::vector<std::string> args;
        for (const std::string& a : run.args) args.push_back(Substitute(a));
        std::string expectedOut = run.out ? Substitute(*run.out) : "";
        for (size_t at; (at = expectedOut.find("{lockdir}")) != std::string::npos;)
            expectedOut.replace(at, 9, lockDir_);
        std::string program = FLASH_PROGRAMMER;
        if (run.withoutReadRights && ::geteuid() == 0) {
            // Root reads any file: without the capabilities that override
            // file modes it is bound by them, and still owns the case's folders.
            if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is needed to drop root's file overrides";
            args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search", "--", program});
            program = kSetpriv;
        }
        const ProcessResult r = run.readerGone ? RunProcessReaderGone(program, args, env, Path("home"))
                                               : RunProcess(program, args, env, Path("home"));
        SCOPED_TRACE("run " + std::to_string(i + 1) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err);
        EXPECT_EQ(r.exitStatus, run.exitStatus);
        if (run.out) {
            EXPECT_EQ(r.out, expectedOut);
        }
        for (const std::string& piece : run.outHas) EXPECT_NE(r.out.find(Substitute(piece)), std::string::npos) << piece;
        for (const std::string& piece : run.outLacks) EXPECT_EQ(r.out.find(piece), std::string::npos) << piece;
        if (!run.outHasOneOf.empty()) {
            bool found = false;
            for (const std::string& piece : run.outHasOneOf) found = found || r.out.find(piece) != std::string::npos;
            EXPECT_TRUE(found) << "none of the expected error lines";
        }
        for (const std::string& piece : run.errHas) EXPECT_NE(r.err.find(piece), std::string::npos) << piece;
        for (const std::string& piece : run.errLacks) EXPECT_EQ(r.err.find(piece), std::string::npos) << piece;
    }

    if (held >= 0) ::close(held);
    for (const FlashExpect& expect : c.flashAfter) {
        EXPECT_EQ(ReadCode(QLON_SIM_TOOL, Path("sim"), c.adapters.front().serial, expect.address,
                           static_cast<uint32_t>(expect.bytes.size())),
                  expect.bytes)
            << "at " << expect.address;
    }
    // Every run lets go of the device; another tool's live lock stays as it was.
    const std::vector<fs::path> locks = LockFiles();
    if (c.presetLock == PresetLock::LiveHolder) {
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_EQ(ReadText(locks.front()), presetLine);
    } else if (c.presetLock == PresetLock::Unreadable) {
        ASSERT_EQ(locks.size(), 1u);
        EXPECT_TRUE(fs::is_directory(locks.front())) << "the unreadable lock was left alone";
    } else {
        EXPECT_TRUE(locks.empty()) << locks.front();
    }
    // Nothing is written beside the case's own folders.
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(root_)) entries.insert(entry.path().filename().string());
    entries.erase("plainfile");
    std::set<std::string> expected{"sim", "locks", "home", "program.hex", "big.hex", "notes.txt", "pipe.hex"};
    for (const auto& [name, bytes] : ObjectFiles()) expected.insert(name);
    EXPECT_EQ(entries, expected);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(FlashProgrammer, FlashProgrammerE2E, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
