// Whole-file writes that a crash cannot leave half done.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace vanta {

// Writes `content` to a temporary file beside `path` and renames it over
// `path`. The temporary name starts with ".vanta-tmp-" and never ends in
// ".lock". On failure the old file is untouched and errno tells why.
bool replaceFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace vanta
