// The adapter descriptions of a simulator directory.
#pragma once

#include <string>
#include <vector>

#include "AdapterConfig.h"

namespace qlonsim {

struct ConfigFile {
    std::string path;
    std::string text;
    AdapterConfig config;
};

// Every <name>.json of `dir` that describes an adapter, sorted by serial
// number; the others are skipped with a line on stderr, once per process.
std::vector<ConfigFile> ReadConfigDirectory(const std::string& dir);

}  // namespace qlonsim
