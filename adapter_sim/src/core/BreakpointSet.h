// The few code addresses a run stops at. Hardware has a handful of breakpoint
// registers, so a short linear scan is cheaper per instruction than a map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qlonsim {

class BreakpointSet {
public:
    static constexpr size_t kCapacity = 16;

    // False when the set is full; an address already present is not added twice.
    bool Add(uint16_t address)
    {
        if (Contains(address)) return true;
        if (count_ == kCapacity) return false;
        addresses_[count_++] = address;
        return true;
    }
    void Clear() { count_ = 0; }
    bool Empty() const { return count_ == 0; }
    size_t Size() const { return count_; }

    uint16_t At(size_t i) const { return addresses_[i]; }

    bool Contains(uint16_t address) const
    {
        for (size_t i = 0; i < count_; ++i)
            if (addresses_[i] == address) return true;
        return false;
    }

private:
    std::array<uint16_t, kCapacity> addresses_{};
    size_t count_ = 0;
};

}  // namespace qlonsim
