// A folder of a test's own under /tmp, removed with everything in it when the
// test ends, also when it fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace e2e {

class ScratchDir {
public:
    // `prefix` starts the folder's name; empty path() when it cannot be made.
    explicit ScratchDir(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace e2e
