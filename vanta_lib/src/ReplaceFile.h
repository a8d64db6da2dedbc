// Whole-file writes that a crash cannot leave half done.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vanta {

// Writes `content` to a temporary file beside `path` and renames it over
// `path`. The temporary name starts with ".vanta-tmp-" and never ends in
// ".lock". On failure the old file is untouched and errno tells why. When
// `written` is given it receives the status of the new file.
bool replaceFile(const std::string& path, std::string_view content, mode_t mode,
                 struct stat* written = nullptr);

}  // namespace vanta
