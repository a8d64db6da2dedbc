#include "DeviceSteps.h"

#include <QLON8051.h>

#include <strings.h>

#include <cstdio>

#include "FlashProgress.h"
#include "ObjectFile.h"

namespace korvel {

namespace {

constexpr QLON8051_STATUS kInvalidSerial = 32;
constexpr QLON8051_STATUS kUnknownFileType = 144;
constexpr QLON8051_STATUS kInvalidFilePath = 145;
constexpr QLON8051_STATUS kNotARegularFile = 147;

// The library's own status for what is wrong with the file.
QLON8051_STATUS FileStatus(ObjectFileCheck check) {
    switch (check) {
        case ObjectFileCheck::Usable: return 0;
        case ObjectFileCheck::NotARegularFile: return kNotARegularFile;
        case ObjectFileCheck::UnknownFormat: return kUnknownFileType;
        case ObjectFileCheck::CannotOpen: break;
    }
    return kInvalidFilePath;
}

std::string ErrorText(QLON8051_STATUS status) {
    std::string text = GetErrorMsg(status);
    if (status == kInvalidSerial) text += " e.g. the serial number may be wrong.";
    return text;
}

StepError StatusError(QLON8051_STATUS status) {
    if (status == 0) return std::nullopt;
    return GetErrorMsg(status);
}

StepError flash(const Settings& settings) {
    // With an erase mode the library erases first; a file it cannot read must
    // not cost the user the old flash.
    if (QLON8051_STATUS refused = FileStatus(CheckObjectFile(settings.file))) return GetErrorMsg(refused);
    const std::string jobName = "Flashing " + settings.file;
    std::string file = settings.file;
    BeginFlashProgress(jobName.c_str());
    const QLON8051_STATUS status =
        Download(file.data(), ProgramFlashCallback, nullptr, settings.erase ? 1 : 0, 0, -1, 0,
                 settings.persistFlash ? 1 : 0, settings.verify ? 1 : 0);
    EndFlashProgress();
    return StatusError(status);
}

StepError erase() { return StatusError(UserSpaceErase()); }

StepError lockFlash() { return StatusError(LockFlash()); }

StepError checkLocked() {
    bool locked = false;
    const QLON8051_STATUS status = FlashLocked(locked);
    std::printf("%s\n", locked ? "true" : "false");
    return StatusError(status);
}

}  // namespace

std::string reportedSerialNumber(const std::string& typed) {
    DWORD count = 0;
    if (USBDebugDevices(&count) != 0) return typed;
    for (DWORD i = 0; i < count; ++i) {
        const char* serial = nullptr;
        if (GetUSBDeviceSN(i, &serial) == 0 && serial != nullptr && ::strcasecmp(serial, typed.c_str()) == 0)
            return serial;
    }
    return typed;
}

StepError connectDevice(const Settings& settings) {
    if (!settings.clockStrobe.empty()) SetC2ClockStrobe(ClockStrobeByte(settings.clockStrobe));
    const int power = settings.keepPowered ? 1 : 0;
    const char* serial = settings.serialNumber.c_str();
    QLON8051_STATUS status = 0;
    const bool tryC2 = settings.targetInterface.empty() || settings.targetInterface == "c2";
    if (tryC2) status = ConnectUSB(serial, 1, power, false);
    if (settings.targetInterface == "jtag" || (settings.targetInterface.empty() && status != 0))
        status = ConnectUSB(serial, 0, power, false);
    if (status != 0) return ErrorText(status);
    return std::nullopt;
}

StepError runOperation(const Settings& settings) {
    switch (settings.operation) {
    case UPLOAD: return flash(settings);
    case ERASE:
    case UNLOCK: return erase();
    case LOCK: return lockFlash();
    case CHECK_LOCKED: return checkLocked();
    case UNKNOWN: break;
    }
    return std::string("No operation is specified.");
}

void disconnectDevice() { DisconnectUSB(false); }

}  // namespace korvel
