#include "SerialPort8051.h"

namespace qlonsim {

namespace {
// SCON bits; PCON's SMOD.
constexpr uint8_t kSm2 = 0x20, kRen = 0x10, kRb8 = 0x04, kTi = 0x02, kRi = 0x01;
constexpr uint8_t kSmod = 0x80;
}  // namespace

void SerialPort8051::Configure(uint8_t scon, uint8_t pcon, uint8_t t2con)
{
    scon_ = scon;
    t2con_ = t2con;
    mode_ = static_cast<uint8_t>(scon >> 6);
    smod_ = (pcon & kSmod) != 0;
    StartReceive();
}

void SerialPort8051::SetScon(uint8_t value)
{
    scon_ = value;
    bus_.WritePeripheralSfr(kScon, value);
}

// The byte goes on the line now; a write while a frame is still going out
// starts the next one when that ends.
void SerialPort8051::Transmit()
{
    bus_.SerialTransmit(bus_.ReadPeripheralSfr(kSbuf));
    if (state_.txLeft != 0) {
        state_.txQueued = true;
        return;
    }
    state_.txLeft = static_cast<uint16_t>(FrameTicks());
}

// A frame comes in while the receiver is on: in mode 0 the port clocks one
// in only while RI is clear; in the other modes the line sends whatever
// waits, one frame after the other.
void SerialPort8051::StartReceive()
{
    if (state_.rxLeft != 0 || !(scon_ & kRen)) return;
    if (mode_ == 0 && (scon_ & kRi)) return;
    uint16_t frame = 0;
    if (!bus_.SerialReceive(&frame)) return;
    state_.rxFrame = frame;
    state_.rxLeft = static_cast<uint16_t>(FrameTicks());
}

// The stop bit (mode 1) or the ninth bit (modes 2, 3) is what SM2 asks for.
// An 8-bit sender's stop bit is where a 9-bit receiver reads the ninth bit.
void SerialPort8051::FrameArrived()
{
    if (scon_ & kRi) return;  // overrun: the byte is lost
    const bool ninth = mode_ == 1 || (state_.rxFrame & 0x100) != 0;
    if (mode_ != 0 && (scon_ & kSm2) && !ninth) return;
    state_.receiveBuffer = static_cast<uint8_t>(state_.rxFrame);
    uint8_t scon = static_cast<uint8_t>(scon_ | kRi);
    if (mode_ != 0) scon = static_cast<uint8_t>(ninth ? (scon | kRb8) : (scon & ~kRb8));
    SetScon(scon);
}

namespace {
// Counts a frame's ticks `left` down by `ticks`: `atMark` as it passes
// `mark`, `atEnd` as it reaches 0 (which may start the next frame).
template <class AtMark, class AtEnd>
void CountDown(uint16_t& left, unsigned ticks, unsigned mark, AtMark atMark, AtEnd atEnd)
{
    while (ticks != 0 && left != 0) {
        const unsigned before = left;
        const unsigned step = ticks < before ? ticks : before;
        left = static_cast<uint16_t>(before - step);
        ticks -= step;
        if (before > mark && left <= mark) atMark();
        if (left == 0) atEnd();
    }
}
}  // namespace

void SerialPort8051::AdvanceTx(unsigned ticks)
{
    CountDown(
        state_.txLeft, ticks, TiLeft(), [this] { SetScon(static_cast<uint8_t>(scon_ | kTi)); },
        [this] {
            if (!state_.txQueued) return;
            state_.txQueued = false;
            state_.txLeft = static_cast<uint16_t>(FrameTicks());
        });
}

void SerialPort8051::AdvanceRx(unsigned ticks)
{
    CountDown(
        state_.rxLeft, ticks, RiLeft(), [this] { FrameArrived(); }, [this] { StartReceive(); });
}

void SerialPort8051::Cycles(unsigned cycles)
{
    if (!CountsCycles()) return;
    const unsigned ticks = cycles * TicksPerCycle();
    AdvanceTx(ticks);
    AdvanceRx(ticks);
}

// With SMOD clear timer 1's overflows are halved first.
void SerialPort8051::Timer1Overflows(unsigned overflows)
{
    if ((mode_ != 1 && mode_ != 3) || !Busy() || (t2con_ & kRclk && t2con_ & kTclk)) return;
    unsigned ticks = overflows;
    if (!smod_) {
        ticks = (overflows + (state_.timer1Odd ? 1u : 0u)) / 2;
        state_.timer1Odd = ((overflows + (state_.timer1Odd ? 1u : 0u)) & 1) != 0;
    }
    if (!(t2con_ & kTclk)) AdvanceTx(ticks);
    if (!(t2con_ & kRclk)) AdvanceRx(ticks);
}

void SerialPort8051::Timer2Overflows(unsigned overflows)
{
    if ((mode_ != 1 && mode_ != 3) || !Busy()) return;
    if (t2con_ & kTclk) AdvanceTx(overflows);
    if (t2con_ & kRclk) AdvanceRx(overflows);
}

unsigned SerialPort8051::CyclesToNextEvent() const
{
    if (!CountsCycles()) return 0;
    unsigned ticks = ~0u;
    const auto consider = [&ticks](unsigned left, unsigned mark) {
        if (left == 0) return;
        const unsigned until = left > mark ? left - mark : left;
        if (until < ticks) ticks = until;
    };
    consider(state_.txLeft, TiLeft());
    consider(state_.rxLeft, RiLeft());
    const unsigned perCycle = TicksPerCycle();
    return (ticks + perCycle - 1) / perCycle;
}

}  // namespace qlonsim
