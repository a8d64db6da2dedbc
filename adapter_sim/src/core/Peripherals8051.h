// The peripherals of the standard core as the instruction core drives them:
// timers 0, 1 and 2 counting machine cycles, the serial port, the external
// interrupt pins (P3.2, P3.3, T2EX on P1.1) and the interrupt requests they
// raise, sorted by IE, IP and the fixed natural order. Their registers stay
// in the chip's SFR storage; this class keeps copies of the control registers.
// Time is lazy: the registers are brought up to a cycle only when the program
// touches them or when an event is due (an overflow or serial flag that can
// raise an enabled interrupt), so a running timer costs nothing between.
#pragma once

#include <array>
#include <cstdint>

#include "CoreBus.h"
#include "SerialPort8051.h"

namespace qlonsim {

// One interrupt source in natural priority order (the bit it has in IE and IP).
struct InterruptSource {
    uint8_t enableBit;
    uint16_t vector;
};

// What the peripherals carry between runs of the core beside their SFRs.
struct PeripheralState {
    SerialState serial;
    // The interrupt pins as last sampled, and a latch change not yet sampled:
    // stage 1 while the instruction that wrote the port runs, 2 during the
    // next one, in whose first cycle the pins are sampled.
    uint8_t sampledP1 = 0xFF, sampledP3 = 0xFF;
    uint8_t pendingP1 = 0xFF, pendingP3 = 0xFF;
    uint8_t sampleStage = 0;
    // Requests a sample raised during the instruction running (by source
    // bit), and those the boundary after it may not take yet.
    uint8_t freshRequests = 0, heldRequests = 0;
};

class Peripherals8051 {
public:
    static constexpr uint8_t kPcon = 0x87, kTcon = 0x88, kTmod = 0x89, kTl0 = 0x8A, kTl1 = 0x8B, kTh0 = 0x8C,
                             kTh1 = 0x8D, kP1 = 0x90, kScon = 0x98, kSbuf = 0x99, kIe = 0xA8, kP3 = 0xB0,
                             kIp = 0xB8, kT2con = 0xC8, kRcap2l = 0xCA, kRcap2h = 0xCB, kTl2 = 0xCC, kTh2 = 0xCD;

    explicit Peripherals8051(CoreBus& bus) : bus_(bus), serial_(bus) {}

    // Re-reads the control registers, as at the start of a run at cycle
    // `now`: the debugger or a test may have changed them while the core stood.
    void Load(uint64_t now);

    PeripheralState State() const;
    void SetState(const PeripheralState& state);

    // Addresses whose writes change what the peripherals do (and time must
    // first catch up with), and those whose reads must see time caught up.
    static bool Watches(uint8_t address) { return address >= 0x80 && kWatched[address & 0x7F]; }
    static bool Counts(uint8_t address) { return address >= 0x80 && kCounted[address & 0x7F]; }
    // After the program wrote `address` (which Watches), `old` being the
    // register's value on the page the write went to.
    void AfterWrite(uint8_t address, uint8_t old);
    // SBUF as the program reads it: the receive buffer.
    bool MapsRead(uint8_t address) { return address == kSbuf && bus_.PeripheralsMapped(); }
    uint8_t ReceiveBuffer() const { return serial_.State().receiveBuffer; }

    // A pin change waits to be sampled: every boundary must be looked at.
    bool Sampling() const { return state_.sampleStage != 0 || state_.freshRequests != 0 || state_.heldRequests != 0; }
    // Time: the registers are brought up to machine cycle `now` (cycles
    // count from the Load that started the run).
    void SyncTo(uint64_t now)
    {
        if (now > synced_) Advance(now);
    }
    // The first cycle at which an enabled interrupt's request may rise by
    // time alone; the core calls SyncTo at the first boundary past it.
    uint64_t NextEvent() const { return nextEvent_; }
    // An instruction of `cycles` machine cycles has ended: a pin change it or
    // the one before made is sampled. A request a sample raised is taken at
    // the boundary of an instruction only if the sample was before that
    // instruction's last cycle.
    void AtBoundary(unsigned cycles);

    // The request to take, given the levels in service (bit 0 low, bit 1
    // high): false when none may be taken now. `*high` tells its level.
    bool Select(uint8_t inService, const InterruptSource** source, bool* high) const;
    // The hardware call was made: flags the hardware clears on vectoring.
    void Acknowledge(const InterruptSource& source);

private:
    static const std::array<bool, 128> kWatched, kCounted;

    uint8_t Read(uint8_t address) { return bus_.ReadPeripheralSfr(address); }
    void Write(uint8_t address, uint8_t value) { bus_.WritePeripheralSfr(address, value); }
    void SetTcon(uint8_t value);
    void Advance(uint64_t now);
    void Tick(unsigned cycles);
    // From the registers as of synced_: when the next event is due.
    void Schedule();
    uint64_t CyclesToOverflow01(unsigned timer) const;
    void Refresh();
    void PinsChanged(uint8_t port, uint8_t old, uint8_t now);
    void Sample();
    unsigned CountTimer01(unsigned timer, unsigned cycles);
    unsigned CountTimer2(unsigned counts);
    bool Timer01Runs(unsigned timer) const;

    CoreBus& bus_;
    SerialPort8051 serial_;
    PeripheralState state_;
    uint8_t tcon_ = 0, tmod_ = 0, t2con_ = 0, ie_ = 0, ip_ = 0, pins_ = 0xFF;
    bool armed_ = false;
    uint64_t synced_ = 0, nextEvent_ = ~uint64_t{0};
};

}  // namespace qlonsim
