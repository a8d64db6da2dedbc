// The two backends of the process-wide HID library.
#pragma once

#include <memory>

#include "qlonhid/HidDevice.h"

namespace qlonhid {

// The simulated adapters described in QLON_SIM_DIR (none when it is unset).
std::unique_ptr<HidLibrary> MakeSimulatedLibrary();

}  // namespace qlonhid
