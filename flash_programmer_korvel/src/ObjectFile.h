// Whether a file can be uploaded at all: it opens, and it is an Intel hex or
// an OMF object file. Checked before the device is touched, since the adapter
// library finds an unknown format only after it has erased the device.
#pragma once

#include <string>

namespace korvel {

enum class ObjectFileCheck { Usable, CannotOpen, UnknownFormat };

ObjectFileCheck CheckObjectFile(const std::string& path);

}  // namespace korvel
