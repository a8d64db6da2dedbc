// A download progress callback for tests: records every percentage it is
// given and cancels (answers 0) at a chosen call.
#pragma once

#include <vector>

namespace qlontest {

struct Progress {
    std::vector<int> values;
    int cancelAt = -1;  // index of the call that answers 0
};

inline int Record(int percent, void* user) {
    auto* p = static_cast<Progress*>(user);
    p->values.push_back(percent);
    return static_cast<int>(p->values.size()) - 1 == p->cancelAt ? 0 : 1;
}

}  // namespace qlontest
