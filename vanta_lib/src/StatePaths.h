// Where the library's files live and how outside names become file names.
#pragma once

#include <string>
#include <string_view>

namespace vanta {

// A name that becomes one file name in the state directory: not empty, no
// '/' or '\\', no "..", no control character. Refusing these keeps every
// file the library writes inside the state directory.
bool isSafeFileName(std::string_view name);

// The state directory followed by '/' and `fileName`.
std::string statePath(std::string_view fileName);

// File name of a lock id: leading '0's removed (one character kept), the
// first '*' turned into '_', then ".lock". `id` must be a safe file name.
std::string lockFileName(std::string_view id);

inline constexpr std::string_view kLockExtension = ".lock";

}  // namespace vanta
