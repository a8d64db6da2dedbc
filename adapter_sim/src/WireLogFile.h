// The wire log on disk, for programs run as processes: while a port is open,
// the file QLON_SIM_WIRE_LOG names gets one line per frame, appended, so
// benches and tests of whole programs can count and check frames:
//   SIM0001 host interrupt 2f 00 01 03 ca fe 01
//   SIM0001 adapter interrupt 0d
// ("host" frames go to the adapter, "adapter" frames are its answers;
// "feature" for feature reports). Each line is one write to a file opened for
// appending, so processes and adapters sharing the file do not cut into each
// other's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qlonsim/SimTestApi.h"

namespace qlonsim {

class WireLogFile {
public:
    // The file the environment names, or null when it names none or the file
    // cannot be opened (said on stderr; the adapter works on without it).
    static std::unique_ptr<WireLogFile> FromEnvironment(const std::string& serial);
    ~WireLogFile();
    WireLogFile(const WireLogFile&) = delete;
    WireLogFile& operator=(const WireLogFile&) = delete;

    void Write(WireDirection direction, WireChannel channel, const uint8_t* bytes, size_t size);

private:
    WireLogFile(int fd, std::string serial) : fd_(fd), serial_(std::move(serial)) {}
    int fd_;
    std::string serial_;
};

}  // namespace qlonsim
