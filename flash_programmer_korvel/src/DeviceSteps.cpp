/*
 * Carries out the steps of one programming job through the QLON8051 library: checking the file,
 * finding the adapter's serial number, connecting, running the chosen operation and disconnecting.
 * Steps that can fail return nothing on success and a message for the user otherwise, mostly the
 * library's own text for a status. No handle is passed between them, because the connection lives
 * inside the library; runOperation therefore counts on an earlier successful connectDevice.
 */
#include "DeviceSteps.h"

#include <QLON8051.h>

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "FlashProgress.h"
#include "ObjectFile.h"
#include "StderrCapture.h"

namespace korvel {

namespace {

constexpr QLON8051_STATUS kReadTimeout = 4;
constexpr QLON8051_STATUS kDeviceIoFailed = 5;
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
    // Reached for CannotOpen, and for a value outside the enumeration, so an unexpected check
    // result still counts as a refusal.
    return kInvalidFilePath;
}

// The adapter itself failed: no answer in time, or the transfer failed.
bool IsTransportFailure(QLON8051_STATUS status) { return status == kReadTimeout || status == kDeviceIoFailed; }

// One connect over one interface: its status and the library's lines.
struct ConnectAttempt {
    QLON8051_STATUS status;
    std::string lines;
};

// Expects a failed status; unlike StatusError it does not treat 0 as success. Only the connect
// step uses it, since that is where a mistyped serial number shows up.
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
    const std::string jobName = "Flashing " + settings.file;
    // Download takes a mutable character pointer, so it gets a copy and the settings stay
    // untouched.
    std::string file = settings.file;
    BeginFlashProgress(jobName.c_str());
    const QLON8051_STATUS status =
        Download(file.data(), ProgramFlashCallback, nullptr, settings.erase ? 1 : 0, 0, -1, 0,
                 settings.persistFlash ? 1 : 0, settings.verify ? 1 : 0);
    // Comes before the status is looked at, so the progress display is closed after a failed
    // download too.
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

// Needs no adapter, so a bad file can be refused before the device is touched. Operations other
// than UPLOAD pass without looking at the file name.
StepError checkUploadFile(const Settings& settings) {
    if (settings.operation != UPLOAD) return std::nullopt;
    int error = 0;
    const ObjectFileCheck check = CheckObjectFile(settings.file, &error);
    const QLON8051_STATUS refused = FileStatus(check);
    if (refused == 0) return std::nullopt;
    std::string text = GetErrorMsg(refused);
    // The system's reason (a missing file, one this account may not read).
    if (check == ObjectFileCheck::CannotOpen)
        text += ": '" + settings.file + "' cannot be opened: " + std::strerror(error) + ".";
    return text;
}

// Gives the serial number in the library's own spelling: typing "sims1" yields "SIMS1" if that
// adapter is attached. When listing fails or nothing matches, the typed text comes back unchanged,
// leaving it to the connect step to report the problem.
std::string reportedSerialNumber(const std::string& typed) {
    DWORD count = 0;
    if (USBDebugDevices(&count) != 0) return typed;
    for (DWORD i = 0; i < count; ++i) {
        const char* serial = nullptr;
        // An adapter whose serial number cannot be read is passed over, and the search goes on
        // with the next.
        if (GetUSBDeviceSN(i, &serial) == 0 && serial != nullptr && ::strcasecmp(serial, typed.c_str()) == 0)
            return serial;
    }
    return typed;
}

// With no interface named, C2 is tried first and JTAG only if that fails. With one named there is
// a single attempt, and anything other than "jtag" means C2.
StepError connectDevice(const Settings& settings) {
    if (!settings.clockStrobe.empty()) SetC2ClockStrobe(ClockStrobeByte(settings.clockStrobe));
    const int power = settings.keepPowered ? 1 : 0;
    const char* serial = settings.serialNumber.c_str();
    // Each attempt has its own capture, so the lines stay with the status they belong to and the
    // losing attempt's lines are never printed.
    const auto attempt = [&](int protocol) {
        StderrCapture capture;
        const QLON8051_STATUS status = ConnectUSB(serial, protocol, power, false);
        return ConnectAttempt{status, capture.Release()};
    };
    const bool both = settings.targetInterface.empty();
    ConnectAttempt result = attempt(settings.targetInterface == "jtag" ? 0 : 1);
    if (both && result.status != 0) {
        // The library's lines of the C2 try are shown only when that try is
        // what the job reports: the cable went or the adapter stopped
        // answering in it, which the JTAG try's own failure would hide.
        ConnectAttempt jtag = attempt(0);
        // A JTAG success always wins. If both fail, C2 status 5 followed by JTAG status 32 reports
        // 5, while C2 status 32 followed by JTAG status 4 reports 4.
        if (jtag.status == 0 || !IsTransportFailure(result.status)) result = std::move(jtag);
    }
    WriteToStderr(result.lines);
    if (result.status != 0) return ErrorText(result.status);
    return std::nullopt;
}

StepError runOperation(const Settings& settings) {
    switch (settings.operation) {
    case UPLOAD: return flash(settings);
    case ERASE:
    // Unlocking is the same call as erasing, so it also wipes the user's program.
    case UNLOCK: return erase();
    case LOCK: return lockFlash();
    case CHECK_LOCKED: return checkLocked();
    case UNKNOWN: break;
    }
    return std::string("No operation is specified.");
}

void disconnectDevice() { DisconnectUSB(false); }

}  // namespace korvel
