// Opening an image file that the bridge reads whole. Internal to the
// library (not installed with the headers a family bridge includes).
#pragma once

#include <cstdio>

namespace probe_support {

// The file at `path` opened for binary reading, when it is a plain file.
// A FIFO would hold the open until a writer came and a device may never
// end, so neither is opened: null, with notRegular set. Null with errno set
// when the path cannot be looked at or opened.
FILE* OpenPlainFileForReading(const char* path, bool& notRegular);

}  // namespace probe_support
