// A J-Link library that lacks nearly everything, for the loader's
// missing-function report: only the open state is there.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) uint8_t JLINKARM_IsOpen() { return 0; }
