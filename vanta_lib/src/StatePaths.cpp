#include "StatePaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "vanta.h"

namespace vanta {
namespace {

// An empty variable counts as unset: used as a folder it would put the files
// at the root of the file system.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::string homeDirectory() {
    if (const char* profile = setting("USERPROFILE")) return profile;
    if (const char* home = setting("HOME")) return home;
    // Neither variable: the account's home from the user database.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return ".";
}

std::string computeStateDirectory() {
    std::string directory;
    if (const char* configured = setting("QU_VANTA_LOCK_DIR"))
        directory = configured;
    else
        directory = homeDirectory() + "/.qu_vanta";
    // One level only; an existing or uncreatable folder is not an error here,
    // the file operations report it.
    ::mkdir(directory.c_str(), 0700);
    return directory;
}

}  // namespace

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string statePath(std::string_view fileName) {
    std::string path = quVantaStateDirectory();
    path += '/';
    path += fileName;
    return path;
}

std::string lockFileName(std::string_view id) {
    // An id of zeros only keeps its last one ("000" -> "0").
    const size_t firstKept = id.find_first_not_of('0');
    std::string name(id.substr(firstKept == std::string_view::npos ? id.size() - 1 : firstKept));
    // The rule replaces the first '*' of the name only; applied to the whole
    // path it would move the file into another folder.
    if (auto star = name.find('*'); star != std::string::npos) name[star] = '_';
    name += kLockExtension;
    return name;
}

}  // namespace vanta

extern "C" VANTA_API const char* quVantaStateDirectory(void) {
    // Never destroyed: the parent monitor may end the process from its thread
    // while the caller still uses the path.
    static const std::string* lockDirectory = new std::string(vanta::computeStateDirectory());
    return lockDirectory->c_str();
}
