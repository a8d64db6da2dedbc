// The preferences shared by the tools, kept in memory and re-read whenever
// the file is not the one last loaded or written (another process wrote it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "DirectoryGuard.h"
#include "PreferenceFile.h"
#include "RegularFile.h"
#include "ReplaceFile.h"
#include "StatePaths.h"
#include "vanta.h"

namespace vanta {
namespace {

// Never destroyed: the parent monitor may end the process from its thread.
PreferenceList& preferences = *new PreferenceList;
// The file as last loaded or written. Every write replaces the file, so its
// inode and modification time (to the nanosecond) tell a change apart even
// within one second, where comparing seconds would miss another tool's
// write and a rewrite from the stale copy would lose it.
struct stat lastFileReload {};
bool loaded = false;

const std::string& preferenceFile() {
    static const std::string* preferenceFilePath = new std::string(statePath("prefs"));
    return *preferenceFilePath;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
}

bool isPreferenceReloadNeeded() {
    struct stat status {};
    return ::stat(preferenceFile().c_str(), &status) != 0 || !loaded ||
           !sameFile(status, lastFileReload);
}

void loadPreferenceFile() {
    preferences.clear();
    loaded = false;
    FILE* file = openRegularFile(preferenceFile(), O_RDONLY, "r");
    if (file == nullptr) return;
    loaded = ::fstat(::fileno(file), &lastFileReload) == 0;
    preferences = readPreferences(file);
    std::fclose(file);
}

void reloadIfNeeded() {
    if (isPreferenceReloadNeeded()) loadPreferenceFile();
}

// The file is replaced whole, which the folder's rights allow even where
// the file's own do not. A file this process may not read or write can hold
// another user's preferences that it never saw: it is left as it is.
bool mayReplacePreferenceFile() {
    return ::faccessat(AT_FDCWD, preferenceFile().c_str(), R_OK | W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

void writePreferenceFile() {
    if (!mayReplacePreferenceFile() ||
        !replaceFile(preferenceFile(), formatPreferences(preferences), 0600, &lastFileReload)) {
        std::perror(preferenceFile().c_str());
        return;
    }
    loaded = true;
}

Preference* findPreference(std::string_view name) {
    for (Preference& preference : preferences) {
        if (preference.name == name) return &preference;
    }
    return nullptr;
}

}  // namespace
}  // namespace vanta

using namespace vanta;

extern "C" {

VANTA_API const char* quVantaGetPreference(const char* name) {
    reloadIfNeeded();
    if (name == nullptr) return nullptr;
    const Preference* preference = findPreference(name);
    return preference ? preference->value.c_str() : nullptr;
}

VANTA_API void quVantaSetPreference(const char* name, const char* value) {
    // A name with '=' or a line break would read back as another preference.
    if (name == nullptr || value == nullptr || !isStorablePreference(name, value)) {
        std::fprintf(stderr,
                     "Preference not set: the name must not be empty or hold '=', CR or LF, "
                     "and the value must not hold CR or LF.\n");
        return;
    }
    // Load, change and write as one step, so that tools setting preferences
    // at the same time do not undo each other's change.
    DirectoryGuard guard;
    reloadIfNeeded();
    if (Preference* existing = findPreference(name)) {
        if (existing->value == value) return;
        existing->value = value;
    } else {
        preferences.push_front({name, value});
    }
    writePreferenceFile();
}

VANTA_API void quVantaDeletePreference(const char* name) {
    DirectoryGuard guard;
    reloadIfNeeded();
    if (name == nullptr) return;
    auto before = preferences.before_begin();
    for (auto node = preferences.begin(); node != preferences.end(); before = node++) {
        if (node->name == name) {
            preferences.erase_after(before);
            writePreferenceFile();
            return;
        }
    }
}

VANTA_API void quVantaPrintState(void) {
    reloadIfNeeded();
    std::printf("Preferences:\n");
    for (const Preference& preference : preferences)
        std::printf("  %s = %s\n", preference.name.c_str(), preference.value.c_str());
}

}  // extern "C"
