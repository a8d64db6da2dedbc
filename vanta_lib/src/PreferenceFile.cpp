/*
 * Converts between preference file text and the in-memory list. Opening, locking and replacing the
 * file are left to the callers.
 */
#include "PreferenceFile.h"

#include "LineReader.h"

namespace vanta {

PreferenceList readPreferences(FILE* file) {
    PreferenceList preferences;
    std::string line;
    while (readLine(file, line)) {
        cutAtNul(line);
        const size_t equals = line.find('=');
        // A line without '=' is skipped, so it is absent from text later formatted from this list.
        if (equals == std::string::npos) continue;
        // Only the first '=' splits, so "a=b=c" gives the name "a" and the value "b=c".
        std::string value = line.substr(equals + 1);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        preferences.push_front({line.substr(0, equals), std::move(value)});
    }
    return preferences;
}

std::string formatPreferences(const PreferenceList& preferences) {
    std::string text;
    for (const Preference& preference : preferences) {
        text += preference.name;
        text += '=';
        text += preference.value;
        text += '\n';
    }
    return text;
}

bool isStorablePreference(std::string_view name, std::string_view value) {
    // An empty value is accepted: "name=" reads back as one.
    return !name.empty() && name.find_first_of("=\r\n") == std::string_view::npos &&
           value.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace vanta
