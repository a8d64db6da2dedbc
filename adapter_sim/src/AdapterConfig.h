// The adapter's JSON description (<name>.json in the simulator directory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceProfile.h"
#include "qlonsim/SimHid.h"
#include "qlonsim/SimTestApi.h"

namespace qlonsim {

struct AdapterConfig {
    std::string serial;
    AdapterKind kind = AdapterKind::DebugAdapter;
    DebugInterface interface = DebugInterface::C2;
    uint16_t hardwareId = 0;
    uint8_t derivativeId = 0;
    uint8_t hardwareRev = 0;
    uint8_t derivativeRev = 0;
    unsigned reportLength = 64;
    uint8_t firmwareVersion = 0;
    uint8_t bootloaderVersion = 3;
    bool bootloaderUpdate = false;
    uint64_t instructionsPerTransaction = 10000;
    std::vector<Fault> faults;
};

// The firmware version the library expects of each adapter kind.
uint8_t ExpectedFirmwareVersion(AdapterKind kind);
const char* KindName(AdapterKind kind);
std::optional<AdapterKind> KindFromName(const std::string& name);
const char* InterfaceName(DebugInterface interface);
std::optional<DebugInterface> InterfaceFromName(const std::string& name);
std::string ProductString(AdapterKind kind);

// Parses and checks a description; the device must be one the simulator
// models. On failure returns nothing and a one-line reason.
std::optional<AdapterConfig> ParseAdapterConfig(const std::string& text, std::string* error);
std::optional<AdapterConfig> LoadAdapterConfig(const std::string& path, std::string* error);
// The JSON text `qlon-sim add` writes.
std::string AdapterConfigJson(const AdapterConfig& config);

// A serial number becomes a file name, so only letters, digits, '-' and '_'.
bool IsSafeSerial(const std::string& serial);

}  // namespace qlonsim
