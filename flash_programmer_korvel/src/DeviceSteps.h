// The steps of one job that drive the adapter library: connect, do the
// operation, disconnect. Each failing step answers the text to report.
#pragma once

#include <optional>
#include <string>

#include "Options.h"

namespace korvel {

using StepError = std::optional<std::string>;

// The serial number of the attached adapter that `typed` names (the library
// ignores case), as the adapter reports it; `typed` when none matches.
std::string reportedSerialNumber(const std::string& typed);

// For an upload, whether its file can be programmed at all: asked before
// the device is locked, so a file that cannot costs no one the device.
StepError checkUploadFile(const Settings& settings);

// Sets the clock strobe when asked, then connects over the chosen interface,
// or over C2 and then JTAG when none was chosen.
StepError connectDevice(const Settings& settings);

// The operation of the settings on the connected device. "-checklocked"
// prints its answer here, also when the check failed.
StepError runOperation(const Settings& settings);

void disconnectDevice();

}  // namespace korvel
