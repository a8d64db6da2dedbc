// libFuzzer target: the preferences-file reader on any file content. What
// was read must write back to a file that reads as the same preferences
// (in reverse order, as every rewrite reverses the file).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "PreferenceFile.h"

namespace {

vanta::PreferenceList readFrom(const void* data, size_t size) {
    if (size == 0) return {};
    FILE* file = fmemopen(const_cast<void*>(data), size, "r");
    if (file == nullptr) return {};
    vanta::PreferenceList preferences = vanta::readPreferences(file);
    fclose(file);
    return preferences;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vanta::PreferenceList read = readFrom(data, size);
    const std::string written = vanta::formatPreferences(read);
    vanta::PreferenceList reread = readFrom(written.data(), written.size());
    reread.reverse();
    auto a = read.begin(), b = reread.begin();
    for (; a != read.end() && b != reread.end(); ++a, ++b) {
        if (a->name != b->name || a->value != b->value) std::abort();
    }
    if (a != read.end() || b != reread.end()) std::abort();
    return 0;
}
