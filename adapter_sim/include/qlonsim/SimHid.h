// The simulated adapters as the HID layer sees them: a listing of the
// adapters described in a directory, and one opened adapter that takes output
// and feature reports and queues input reports. Nothing here waits: a read
// with nothing queued answers the HID timeout status at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlonsim {

// Adapter kinds in the library's kind order.
enum class AdapterKind { DebugAdapter = 0, StickV2 = 1, Stick = 2 };

struct SimAdapterEntry {
    std::string serial;
    std::string product;  // USB product string
    AdapterKind kind;
};

// Every adapter described by a <name>.json file of `dir`, sorted by serial
// number. Files that cannot be read are skipped with a line on stderr.
std::vector<SimAdapterEntry> ListSimAdapters(const std::string& dir);

class SimHidPort {
public:
    virtual ~SimHidPort() = default;
    // Opens the adapter with this serial number. On failure returns null and
    // sets `hidStatus` (1 not found, 3 already opened by a process, 5 I/O).
    static std::unique_ptr<SimHidPort> Open(const std::string& dir, const std::string& serial, uint8_t* hidStatus);

    virtual unsigned ReportLength() const = 0;
    // Statuses are the HID library's (0 success, 4 nothing queued, 5 I/O failed).
    virtual uint8_t WriteOutputReport(const uint8_t* report, size_t length) = 0;
    virtual uint8_t ReadInputReport(uint8_t* report, size_t length) = 0;
    virtual uint8_t SetFeatureReport(const uint8_t* report, size_t length) = 0;
    virtual uint8_t GetFeatureReport(uint8_t* report, size_t length) = 0;
};

}  // namespace qlonsim
