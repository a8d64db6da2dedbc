#include "Peripherals8051.h"

namespace qlonsim {

namespace {

// TCON, SCON and T2CON bits.
constexpr uint8_t kTf1 = 0x80, kTr1 = 0x40, kTf0 = 0x20, kTr0 = 0x10, kIe1 = 0x08, kIt1 = 0x04, kIe0 = 0x02,
                  kIt0 = 0x01;
constexpr uint8_t kTi = 0x02, kRi = 0x01;
constexpr uint8_t kTf2 = 0x80, kExf2 = 0x40, kRclk = 0x20, kTclk = 0x10, kExen2 = 0x08, kTr2 = 0x04, kCt2 = 0x02,
                  kCpRl2 = 0x01;
constexpr uint8_t kEa = 0x80;
// Pins: INT0 P3.2, INT1 P3.3, T0 P3.4, T1 P3.5; T2 P1.0, T2EX P1.1.
constexpr uint8_t kInt0Pin = 0x04, kInt1Pin = 0x08, kT0Pin = 0x10, kT1Pin = 0x20, kT2Pin = 0x01, kT2exPin = 0x02;

// Natural priority order: external 0, timer 0, external 1, timer 1, serial, timer 2.
constexpr InterruptSource kSources[] = {
    {0x01, 0x0003}, {0x02, 0x000B}, {0x04, 0x0013}, {0x08, 0x001B}, {0x10, 0x0023}, {0x20, 0x002B},
};

// A level-triggered external request is its pin low.
uint8_t LevelRequests(uint8_t tcon, uint8_t pins)
{
    if (!(tcon & kIt0)) tcon = (pins & kInt0Pin) ? (tcon & ~kIe0) : (tcon | kIe0);
    if (!(tcon & kIt1)) tcon = (pins & kInt1Pin) ? (tcon & ~kIe1) : (tcon | kIe1);
    return tcon;
}

}  // namespace

const std::array<bool, 128> Peripherals8051::kWatched = [] {
    std::array<bool, 128> watched{};
    for (uint8_t a : {kPcon, kTcon, kTmod, kTl0, kTl1, kTh0, kTh1, kP1, kScon, kSbuf, kIe, kP3, kIp, kT2con, kRcap2l,
                      kRcap2h, kTl2, kTh2})
        watched[a & 0x7F] = true;
    return watched;
}();

const std::array<bool, 128> Peripherals8051::kCounted = [] {
    std::array<bool, 128> counted{};
    for (uint8_t a : {kTcon, kTl0, kTl1, kTh0, kTh1, kScon, kSbuf, kT2con, kRcap2l, kRcap2h, kTl2, kTh2})
        counted[a & 0x7F] = true;
    return counted;
}();

// A pin the debugger changed while the core stood has long been sampled.
void Peripherals8051::Load(uint64_t now)
{
    synced_ = now;
    if (state_.sampleStage == 0 && (Read(kP1) != state_.sampledP1 || Read(kP3) != state_.sampledP3)) {
        state_.pendingP1 = Read(kP1);
        state_.pendingP3 = Read(kP3);
        Sample();
        state_.freshRequests = 0;
    }
    Refresh();
    Schedule();
}

PeripheralState Peripherals8051::State() const
{
    PeripheralState state = state_;
    state.serial = serial_.State();
    return state;
}

void Peripherals8051::SetState(const PeripheralState& state)
{
    state_ = state;
    serial_.SetState(state.serial);
}

void Peripherals8051::SetTcon(uint8_t value)
{
    if (value == tcon_) return;
    tcon_ = value;
    Write(kTcon, value);
}

// The cached control registers from the chip; a level-triggered external
// interrupt's flag follows its pin as last sampled.
void Peripherals8051::Refresh()
{
    tcon_ = Read(kTcon);
    tmod_ = Read(kTmod);
    t2con_ = Read(kT2con);
    serial_.Configure(Read(kScon), Read(kPcon), t2con_);
    ie_ = Read(kIe);
    ip_ = Read(kIp);
    pins_ = Read(kP3);
    SetTcon(LevelRequests(tcon_, state_.sampledP3));
    armed_ = (ie_ & kEa) && (ie_ & 0x3F);
}

void Peripherals8051::AfterWrite(uint8_t address, uint8_t old)
{
    switch (address) {
    case kP1:
    case kP3:
        PinsChanged(address, old, Read(address));
        break;
    case kSbuf:
        if (bus_.PeripheralsMapped()) serial_.Transmit();
        break;
    default:
        break;
    }
    Refresh();
    Schedule();
}

// The counters count falling edges of T0, T1 and T2 as the latch changes;
// the interrupt inputs see the new level at the next sample.
void Peripherals8051::PinsChanged(uint8_t port, uint8_t old, uint8_t now)
{
    // A change the instruction before made is sampled in this one's first cycle.
    if (state_.sampleStage == 2) Sample();
    state_.pendingP1 = Read(kP1);
    state_.pendingP3 = Read(kP3);
    state_.sampleStage = 1;
    const auto fell = static_cast<uint8_t>(old & ~now);
    if (!fell) return;
    if (port == kP3) {
        pins_ = now;
        tmod_ = Read(kTmod);
        for (unsigned timer = 0; timer < 2; ++timer) {
            const bool counter = (tmod_ >> (4 * timer)) & 0x04;
            if (counter && (fell & (timer ? kT1Pin : kT0Pin)) && Timer01Runs(timer)) CountTimer01(timer, 1);
        }
        return;
    }
    const uint8_t t2con = Read(kT2con);
    if ((fell & kT2Pin) && (t2con & kTr2) && (t2con & kCt2)) CountTimer2(1);
}

// The interrupt inputs take the latched levels: falling edges raise an
// edge-triggered external request and T2EX's capture or reload; a level
// request follows its pin (Refresh).
void Peripherals8051::Sample()
{
    const auto fell3 = static_cast<uint8_t>(state_.sampledP3 & ~state_.pendingP3);
    const auto fell1 = static_cast<uint8_t>(state_.sampledP1 & ~state_.pendingP1);
    state_.sampledP1 = state_.pendingP1;
    state_.sampledP3 = state_.pendingP3;
    state_.sampleStage = 0;
    uint8_t tcon = Read(kTcon);
    const uint8_t before = tcon;
    if ((fell3 & kInt0Pin) && (tcon & kIt0)) tcon |= kIe0;
    if ((fell3 & kInt1Pin) && (tcon & kIt1)) tcon |= kIe1;
    tcon = LevelRequests(tcon, state_.sampledP3);
    Write(kTcon, tcon);
    tcon_ = tcon;
    const auto raised = static_cast<uint8_t>(tcon & ~before);
    if (raised & kIe0) state_.freshRequests |= 0x01;
    if (raised & kIe1) state_.freshRequests |= 0x04;
    const uint8_t t2con = Read(kT2con);
    if ((fell1 & kT2exPin) && (t2con & kExen2)) {
        if (t2con & kCpRl2) {
            Write(kRcap2l, Read(kTl2));
            Write(kRcap2h, Read(kTh2));
        } else if (!(t2con & (kRclk | kTclk))) {
            Write(kTl2, Read(kRcap2l));
            Write(kTh2, Read(kRcap2h));
        }
        if (!(t2con & (kTf2 | kExf2))) state_.freshRequests |= 0x20;
        t2con_ = static_cast<uint8_t>(Read(kT2con) | kExf2);
        Write(kT2con, t2con_);
    }
}

void Peripherals8051::AtBoundary(unsigned cycles)
{
    if (state_.sampleStage == 2) {
        Sample();
        Schedule();
    }
    state_.heldRequests = cycles < 2 ? state_.freshRequests : 0;
    state_.freshRequests = 0;
    if (state_.sampleStage == 1) state_.sampleStage = 2;
}

// TRx, and with GATE set also the INTx pin high. Timer 1 has no run bit of
// its own while timer 0's mode 3 borrows TR1; it then runs unless in mode 3.
bool Peripherals8051::Timer01Runs(unsigned timer) const
{
    const uint8_t mode = static_cast<uint8_t>(tmod_ >> (4 * timer));
    if (timer == 1 && (tmod_ & 0x03) == 0x03) return (mode & 0x03) != 0x03;
    if (timer == 1 && (mode & 0x03) == 0x03) return false;
    const bool run = tcon_ & (timer ? kTr1 : kTr0);
    const bool gateOpen = !(mode & 0x08) || (pins_ & (timer ? kInt1Pin : kInt0Pin));
    return run && gateOpen;
}

// Chunks keep timer 2's six counts a cycle within 32 bits.
void Peripherals8051::Advance(uint64_t now)
{
    constexpr uint64_t kChunk = 1u << 28;
    while (now - synced_ > kChunk) {
        Tick(static_cast<unsigned>(kChunk));
        synced_ += kChunk;
    }
    Tick(static_cast<unsigned>(now - synced_));
    synced_ = now;
    Schedule();
}

uint64_t Peripherals8051::CyclesToOverflow01(unsigned timer) const
{
    const uint8_t tl = bus_.ReadPeripheralSfr(timer ? kTl1 : kTl0), th = bus_.ReadPeripheralSfr(timer ? kTh1 : kTh0);
    switch ((tmod_ >> (4 * timer)) & 0x03) {
    case 0: return 0x2000u - (th << 5 | (tl & 0x1F));
    case 1: return 0x10000u - (th << 8 | tl);
    default: return 0x100u - tl;  // mode 2 and timer 0's TL0 in mode 3
    }
}

// Only what can raise an enabled interrupt needs an event: a flag the
// program polls, or SBUF it reads, is brought up to date by the read.
void Peripherals8051::Schedule()
{
    uint64_t next = ~uint64_t{0};
    const auto within = [&next, this](uint64_t cycles) {
        if (synced_ + cycles < next) next = synced_ + cycles;
    };
    const bool on = (ie_ & kEa) != 0;
    const bool serial = on && (ie_ & 0x10);
    const bool split = (tmod_ & 0x03) == 0x03;
    if (on && (ie_ & 0x02) && !(tcon_ & kTf0) && !(tmod_ & 0x04) && Timer01Runs(0)) within(CyclesToOverflow01(0));
    if (split && on && (ie_ & 0x08) && !(tcon_ & kTf1) && (tcon_ & kTr1)) within(0x100u - Read(kTh0));
    const bool timer1Flag = !split && on && (ie_ & 0x08) && !(tcon_ & kTf1);
    if (!(tmod_ & 0x40) && Timer01Runs(1) && (timer1Flag || (serial && serial_.WantsTimer1())))
        within(CyclesToOverflow01(1));
    if ((t2con_ & kTr2) && !(t2con_ & kCt2)) {
        const bool baud = (t2con_ & (kRclk | kTclk)) != 0;
        const bool wanted = baud ? serial && serial_.WantsTimer2() : on && (ie_ & 0x20) && !(t2con_ & kTf2);
        if (wanted) {
            const unsigned counts = 0x10000u - (Read(kTh2) << 8 | Read(kTl2));
            const unsigned perCycle = baud ? 6 : 1;
            within((counts + perCycle - 1) / perCycle);
        }
    }
    if (serial) {
        const unsigned cycles = serial_.CyclesToNextEvent();
        if (cycles) within(cycles);
    }
    nextEvent_ = next;
}

void Peripherals8051::Tick(unsigned cycles)
{
    for (unsigned timer = 0; timer < 2; ++timer)
        if (!((tmod_ >> (4 * timer)) & 0x04) && Timer01Runs(timer)) {
            const unsigned overflows = CountTimer01(timer, cycles);
            if (timer == 1 && overflows) serial_.Timer1Overflows(overflows);
        }
    // Mode 3 splits timer 0: TH0 is an 8-bit timer on TR1 that raises TF1.
    if ((tmod_ & 0x03) == 0x03 && (tcon_ & kTr1)) {
        unsigned v = Read(kTh0) + cycles;
        if (v > 0xFF) SetTcon(static_cast<uint8_t>(tcon_ | kTf1));
        Write(kTh0, static_cast<uint8_t>(v));
    }
    if ((t2con_ & kTr2) && !(t2con_ & kCt2)) CountTimer2((t2con_ & (kRclk | kTclk)) ? cycles * 6 : cycles);
    serial_.Cycles(cycles);
}

// The overflows it made, for the serial port's baud rate.
unsigned Peripherals8051::CountTimer01(unsigned timer, unsigned counts)
{
    const uint8_t tl = timer ? kTl1 : kTl0, th = timer ? kTh1 : kTh0;
    const uint8_t mode = (tmod_ >> (4 * timer)) & 0x03;
    // Timer 1 while timer 0 is in mode 3 counts but its flag belongs to TH0.
    const bool flags = !(timer == 1 && (tmod_ & 0x03) == 0x03);
    const uint8_t flag = timer ? kTf1 : kTf0;
    unsigned overflows = 0;
    switch (mode) {
    case 0: {  // 13 bits: TH and the low five bits of TL
        unsigned v = (Read(th) << 5 | (Read(tl) & 0x1F)) + counts;
        overflows = v >> 13;
        Write(tl, static_cast<uint8_t>((Read(tl) & 0xE0) | (v & 0x1F)));
        Write(th, static_cast<uint8_t>(v >> 5));
        break;
    }
    case 1: {  // 16 bits
        unsigned v = (Read(th) << 8 | Read(tl)) + counts;
        overflows = v >> 16;
        Write(tl, static_cast<uint8_t>(v));
        Write(th, static_cast<uint8_t>(v >> 8));
        break;
    }
    case 2: {  // TL counts, TH reloads it on every overflow
        const unsigned reload = Read(th);
        unsigned v = Read(tl) + counts;
        if (v > 0xFF) {
            // After the first overflow every 0x100 - reload counts make one.
            const unsigned period = 0x100 - reload;
            const unsigned beyond = v - 0x100;
            overflows = 1 + beyond / period;
            v = reload + beyond % period;
        }
        Write(tl, static_cast<uint8_t>(v));
        break;
    }
    default: {  // mode 3, timer 0: TL0 alone on TR0 and TF0
        unsigned v = Read(tl) + counts;
        overflows = v >> 8;
        Write(tl, static_cast<uint8_t>(v));
        break;
    }
    }
    if (overflows && flags) SetTcon(static_cast<uint8_t>(tcon_ | flag));
    return overflows;
}

// Auto-reload (or baud-rate generator) from RCAP2, or capture mode's free
// 16-bit count. A baud-rate generator's overflow raises no flag; it clocks
// the serial port.
unsigned Peripherals8051::CountTimer2(unsigned counts)
{
    unsigned v = (Read(kTh2) << 8 | Read(kTl2)) + counts;
    if (v <= 0xFFFF) {
        Write(kTl2, static_cast<uint8_t>(v));
        Write(kTh2, static_cast<uint8_t>(v >> 8));
        return 0;
    }
    const bool baud = t2con_ & (kRclk | kTclk);
    unsigned overflows = v >> 16;
    if (baud || !(t2con_ & kCpRl2)) {
        const unsigned reload = Read(kRcap2h) << 8 | Read(kRcap2l);
        const unsigned period = 0x10000 - reload;
        const unsigned beyond = v - 0x10000;
        overflows = 1 + beyond / period;
        v = reload + beyond % period;
    }
    Write(kTl2, static_cast<uint8_t>(v));
    Write(kTh2, static_cast<uint8_t>(v >> 8));
    if (baud) {
        serial_.Timer2Overflows(overflows);
    } else {
        t2con_ = static_cast<uint8_t>(Read(kT2con) | kTf2);
        Write(kT2con, t2con_);
    }
    return overflows;
}

bool Peripherals8051::Select(uint8_t inService, const InterruptSource** source, bool* high) const
{
    if (!armed_) return false;
    uint8_t requests = 0;
    if (tcon_ & kIe0) requests |= 0x01;
    if (tcon_ & kTf0) requests |= 0x02;
    if (tcon_ & kIe1) requests |= 0x04;
    if (tcon_ & kTf1) requests |= 0x08;
    if (serial_.Scon() & (kRi | kTi)) requests |= 0x10;
    if (t2con_ & (kTf2 | kExf2)) requests |= 0x20;
    requests &= static_cast<uint8_t>(ie_ & ~state_.heldRequests);
    if (!requests) return false;
    // A high-level request waits only for a high-level handler; a low-level
    // one for any handler.
    uint8_t candidates = 0;
    if ((requests & ip_) && !(inService & 0x02)) {
        candidates = requests & ip_;
        *high = true;
    } else if ((requests & ~ip_) && inService == 0) {
        candidates = static_cast<uint8_t>(requests & ~ip_);
        *high = false;
    }
    for (const InterruptSource& s : kSources) {
        if (candidates & s.enableBit) {
            *source = &s;
            return true;
        }
    }
    return false;
}

void Peripherals8051::Acknowledge(const InterruptSource& source)
{
    uint8_t tcon = tcon_;
    switch (source.vector) {
    case 0x0003: if (tcon & kIt0) tcon &= ~kIe0; break;
    case 0x000B: tcon &= ~kTf0; break;
    case 0x0013: if (tcon & kIt1) tcon &= ~kIe1; break;
    case 0x001B: tcon &= ~kTf1; break;
    default: break;  // the serial port's and timer 2's flags are the handler's to clear
    }
    SetTcon(static_cast<uint8_t>(tcon));
    Schedule();
}

}  // namespace qlonsim
