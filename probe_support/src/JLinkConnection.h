// Which J-Link connection is open: every opening of the library through
// probe_support gets a number of its own, so a holder of one connection can
// tell it from a later one. Internal to the library.
#pragma once

#include <cstdint>

namespace probe_support {

// The number of the connection open now; 0 while the library is closed.
uint64_t OpenJLinkConnection();

}  // namespace probe_support
