// A temporary folder for a test that drives the adapter library: one
// simulated adapter described by `description` in sim/, a HOME of its own,
// both set in the environment while it lives; it disconnects the library
// and removes the folder when it goes, also after a failure.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "QLON8051.h"

namespace qlontest {

class LibrarySimFolder {
public:
    LibrarySimFolder(const std::string& stem, const std::string& serial, const std::string& description)
    {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            ADD_FAILURE() << "mkdtemp " << pattern;
            return;
        }
        root_ = pattern;
        fs::create_directories(root_ / "sim");
        fs::create_directories(root_ / "home");
        std::ofstream(root_ / "sim" / (serial + ".json")) << description;
        ::setenv("QLON_SIM_DIR", (root_ / "sim").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    ~LibrarySimFolder()
    {
        DisconnectUSB(false);
        ::unsetenv("QLON_SIM_DIR");
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    LibrarySimFolder(const LibrarySimFolder&) = delete;
    LibrarySimFolder& operator=(const LibrarySimFolder&) = delete;

private:
    std::filesystem::path root_;
};

}  // namespace qlontest
