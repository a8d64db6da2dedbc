#pragma once

#include <ctime>
#include <string>

namespace vanta {

// "YYYY-MM-DD HH:MM:SS" in local time, '.', the microseconds unpadded.
std::string formatTimestamp(time_t seconds, long microseconds);

}  // namespace vanta
