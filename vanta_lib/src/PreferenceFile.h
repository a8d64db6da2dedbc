// The preferences file: "name=value" lines, read into a list whose head is
// the file's last line, so that the later of two equal names wins.
#pragma once

#include <cstdio>
#include <forward_list>
#include <string>
#include <string_view>

namespace vanta {

struct Preference {
    std::string name;
    std::string value;
};
using PreferenceList = std::forward_list<Preference>;

// Each line holding '=' becomes a node at the head: the name is the text
// before the first '=', the value the rest without trailing CR and LF.
PreferenceList readPreferences(FILE* file);

// The list from its head, one "name=value\n" line per node.
std::string formatPreferences(const PreferenceList& preferences);

// What can be written and read back unchanged: a name that is not empty and
// holds no '=', CR or LF, a value without CR or LF.
bool isStorablePreference(std::string_view name, std::string_view value);

}  // namespace vanta
