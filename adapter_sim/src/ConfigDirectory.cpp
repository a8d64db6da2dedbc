/*
 * Turns a directory of JSON files into a list of parsed adapter descriptions whose order does not
 * depend on how the file system lists them.
 */
#include "ConfigDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace qlonsim {
namespace {

// The HID layer lists the directory at every enumeration; a broken file is
// reported once per process, not at each of them.
void ReportOnce(const std::string& line)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    // The lock covers the print as well as the set. The whole line is the key, so a file that
    // fails with a different error is reported again.
    std::lock_guard<std::mutex> hold(mutex);
    if (reported.insert(line).second) std::fprintf(stderr, "qlon-sim: %s\n", line.c_str());
}

}  // namespace

std::vector<ConfigFile> ReadConfigDirectory(const std::string& dir)
{
    std::vector<ConfigFile> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // A file named just ".json" is left out.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string path = dir + "/" + name;
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file counts.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        auto config = in ? ParseAdapterConfig(text.str(), &error) : std::nullopt;
        if (!config) {
            ReportOnce(path + ": " + (in ? error : std::string("cannot be read")));
            continue;
        }
        out.push_back({path, text.str(), *config});
    }
    // Names are already sorted and this sort is stable, so files that share a serial number stay
    // in name order.
    std::stable_sort(out.begin(), out.end(),
                     [](const ConfigFile& a, const ConfigFile& b) { return a.config.serial < b.config.serial; });
    return out;
}

}  // namespace qlonsim
