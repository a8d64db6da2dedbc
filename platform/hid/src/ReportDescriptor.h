// The output report length a HID report descriptor declares, for adapters
// whose reports are not the usual 64 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qlonhid {

// Bytes of the longest output report, report id byte included (a device
// without numbered reports still takes a leading 0 byte). Nothing when the
// descriptor is truncated, declares no output report, or one longer than a
// report length can say.
std::optional<uint16_t> OutputReportLength(const std::vector<uint8_t>& descriptor);

}  // namespace qlonhid
