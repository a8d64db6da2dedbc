// libFuzzer target: the lock-file reader on any file content. Besides
// crashes and leaks it checks that what was read writes back to a line
// that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LockLine.h"

namespace {

bool sameFields(const vanta::LockRecord& a, const vanta::LockRecord& b) {
    // The writer puts an empty text where a field was absent.
    return a.source.value_or("") == b.source.value_or("") &&
           a.activity.value_or("") == b.activity.value_or("") && a.mask == b.mask && a.pid == b.pid;
}

vanta::LockRecord readFrom(const void* data, size_t size) {
    return vanta::firstLockRecordOf(std::string_view(static_cast<const char*>(data), size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vanta::LockRecord record = readFrom(data, size);
    if (!record.hasLine) return 0;
    const std::string line = vanta::formatLockLine(record.source.value_or(""),
                                                   record.activity.value_or(""), record.mask, record.pid);
    if (line.find('\n') != line.size() - 1) std::abort();  // the writer must keep one line
    if (!sameFields(record, readFrom(line.data(), line.size()))) std::abort();
    return 0;
}
