#include "DeviceSteps.h"

#include <QLON8051.h>

#include <cstdio>

#include "FlashProgress.h"
#include "ObjectFile.h"

// QLON8051_HAS_<export> comes from the build, which looks into QLON8051.h:
// exports still being added to the library are left out until they exist.

namespace korvel {

namespace {

constexpr QLON8051_STATUS kInvalidSerial = 32;
[[maybe_unused]] constexpr QLON8051_STATUS kInvalidFilePath = 145;

[[maybe_unused]] std::string ErrorText(QLON8051_STATUS status) {
    std::string text = GetErrorMsg(status);
    if (status == kInvalidSerial) text += " e.g. the serial number may be wrong.";
    return text;
}

[[maybe_unused]] StepError StatusError(QLON8051_STATUS status) {
    if (status == 0) return std::nullopt;
    return GetErrorMsg(status);
}

// Stands in for a step whose export the adapter library does not offer yet:
// the job fails and says why, it never claims the step was done.
[[maybe_unused]] StepError MissingExport(const char* exportName) {
    return std::string("This build of the adapter library has no ") + exportName + " yet.";
}

#if defined(QLON8051_HAS_Download)
StepError flash(const Settings& settings) {
    // The library erases before it looks at the file's format.
    if (CheckObjectFile(settings.file) != ObjectFileCheck::Usable) return GetErrorMsg(kInvalidFilePath);
    const std::string jobName = "Flashing " + settings.file;
    std::string file = settings.file;
    BeginFlashProgress(jobName.c_str());
    const QLON8051_STATUS status =
        Download(file.data(), ProgramFlashCallback, nullptr, settings.erase ? 1 : 0, 0, -1, 0,
                 settings.persistFlash ? 1 : 0, settings.verify ? 1 : 0);
    EndFlashProgress();
    return StatusError(status);
}
#else
StepError flash(const Settings&) {
    // TODO(Download): upload as soon as QLON8051 exports Download.
    return MissingExport("Download");
}
#endif

StepError erase() {
#if defined(QLON8051_HAS_UserSpaceErase)
    return StatusError(UserSpaceErase());
#else
    // TODO(UserSpaceErase): erase as soon as QLON8051 exports UserSpaceErase.
    return MissingExport("UserSpaceErase");
#endif
}

StepError lockFlash() {
#if defined(QLON8051_HAS_LockFlash)
    return StatusError(LockFlash());
#else
    // TODO(LockFlash): lock as soon as QLON8051 exports LockFlash.
    return MissingExport("LockFlash");
#endif
}

StepError checkLocked() {
#if defined(QLON8051_HAS_FlashLocked)
    bool locked = false;
    const QLON8051_STATUS status = FlashLocked(locked);
    std::printf("%s\n", locked ? "true" : "false");
    return StatusError(status);
#else
    // TODO(FlashLocked): check as soon as QLON8051 exports FlashLocked.
    return MissingExport("FlashLocked");
#endif
}

}  // namespace

StepError connectDevice(const Settings& settings) {
#if defined(QLON8051_HAS_SetC2ClockStrobe)
    if (!settings.clockStrobe.empty()) SetC2ClockStrobe(ClockStrobeByte(settings.clockStrobe));
#else
    // TODO(SetC2ClockStrobe): set the strobe as soon as QLON8051 exports it.
#endif
#if defined(QLON8051_HAS_ConnectUSB)
    const int power = settings.keepPowered ? 1 : 0;
    const char* serial = settings.serialNumber.c_str();
    QLON8051_STATUS status = 0;
    const bool tryC2 = settings.targetInterface.empty() || settings.targetInterface == "c2";
    if (tryC2) status = ConnectUSB(serial, 1, power, false);
    if (settings.targetInterface == "jtag" || (settings.targetInterface.empty() && status != 0))
        status = ConnectUSB(serial, 0, power, false);
    if (status != 0) return ErrorText(status);
    return std::nullopt;
#else
    // TODO(ConnectUSB): connect as soon as QLON8051 exports ConnectUSB.
    return MissingExport("ConnectUSB");
#endif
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

void disconnectDevice() {
#if defined(QLON8051_HAS_DisconnectUSB)
    DisconnectUSB(false);
#else
    // TODO(DisconnectUSB): disconnect as soon as QLON8051 exports DisconnectUSB.
#endif
}

}  // namespace korvel
