// A hidapi of our own for tests: it plays devices that are plugged and
// unplugged at any call, each backed by a simulated adapter, and records
// every report sent and the device it reached. The real backend links it in
// place of the system's hidapi.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace scriptedhidapi {

struct Device {
    std::string node;  // the path the enumeration gives (a file the test made)
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string serial;
    std::string product;
    std::string simDir;     // QLON_SIM_DIR-style folder of the adapter behind it
    std::string simSerial;  // its simulated adapter; empty: same as serial
    int openErrno = 0;      // non-zero: hid_open_path fails with it
};

struct Transfer {
    std::string call;    // "write" or "feature"
    std::string serial;  // serial number of the device that received it
};

// No devices, no hook, nothing recorded.
void Reset();
void Plug(const Device& device);
// The device at this node goes; handles open on it fail from now on.
void Unplug(const std::string& node);
// Runs at the start of every hidapi call with its name and running number
// (1 for the first call after Reset); it may plug and unplug.
void BeforeEachCall(std::function<void(const std::string& call, int number)> hook);
const std::vector<Transfer>& Sent();
// How many times the named call ran since Reset; all calls together.
int CallCount(const std::string& call);
int TotalCalls();

}  // namespace scriptedhidapi
