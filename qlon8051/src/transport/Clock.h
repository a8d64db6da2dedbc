// Milliseconds for delays, acknowledge polls and read timeouts. A simulated
// adapter never makes the host wait, so time spent "waiting" on it is
// virtual: it is added to the clock instead of slept, and a poll bounded in
// milliseconds still ends.
#pragma once

#include <cstdint>

namespace qlon {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    // Blocks for `ms` (real time).
    virtual void SleepMs(unsigned ms) = 0;
    // Moves the clock on by `ms` without waiting.
    virtual void AdvanceMs(unsigned ms) = 0;
};

// Steady time plus whatever virtual time has been added.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(unsigned ms) override;
    void AdvanceMs(unsigned ms) override { offsetMs_ += ms; }

private:
    uint64_t offsetMs_ = 0;
};

// Time that moves only when told: tests and simulated runs.
class VirtualClock final : public Clock {
public:
    uint64_t NowMs() override { return nowMs_; }
    void SleepMs(unsigned ms) override { nowMs_ += ms; }
    void AdvanceMs(unsigned ms) override { nowMs_ += ms; }

private:
    uint64_t nowMs_ = 0;
};

}  // namespace qlon
