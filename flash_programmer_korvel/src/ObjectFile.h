// Whether a file can be uploaded at all: it is a plain file that opens, and
// it is an Intel hex or an OMF object file, told by its first bytes as the
// library tells them. Checked before the device is locked or touched, so
// that a file that cannot be programmed costs the user nothing and holds
// no other tool off the device.
#pragma once

#include <string>

namespace korvel {

enum class ObjectFileCheck { Usable, CannotOpen, NotARegularFile, UnknownFormat };

// `error`, when given, gets the system's reason for CannotOpen.
ObjectFileCheck CheckObjectFile(const std::string& path, int* error = nullptr);

}  // namespace korvel
