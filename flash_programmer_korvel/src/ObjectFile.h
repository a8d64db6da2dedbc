// Whether a file can be uploaded at all: it is a plain file that opens, and
// it is an Intel hex or an OMF object file. Checked before the device is
// touched, so that a file that cannot be programmed costs the user nothing.
#pragma once

#include <string>

namespace korvel {

enum class ObjectFileCheck { Usable, CannotOpen, NotARegularFile, UnknownFormat };

ObjectFileCheck CheckObjectFile(const std::string& path);

}  // namespace korvel
