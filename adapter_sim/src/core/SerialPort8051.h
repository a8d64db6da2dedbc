// The standard core's serial port in frame time: a byte written to SBUF
// shifts out at the rate the program set and raises TI when its stop bit
// goes out; bytes on the line arrive one frame apart at that rate, and the
// receiver loads SBUF and RB8 (and sets RI) at a frame's stop bit only while
// RI is clear, as the silicon does: a byte that ends while RI is still set is
// lost. Time comes in baud ticks of a sixteenth of a bit (modes 1-3) or of a
// whole bit (mode 0): machine cycles for the fixed rates of modes 0 and 2,
// timer 1 or timer 2 overflows for modes 1 and 3.
#pragma once

#include <cstdint>

#include "CoreBus.h"

namespace qlonsim {

// What the port carries between runs of the core.
struct SerialState {
    uint8_t receiveBuffer = 0;  // SBUF as the program reads it
    uint16_t txLeft = 0;        // ticks until the frame going out has ended; 0: idle
    bool txQueued = false;      // SBUF was written again before that end
    uint16_t rxLeft = 0;        // ticks until the frame coming in has ended; 0: idle
    uint16_t rxFrame = 0;       // that frame: data bits 0-7, the ninth bit 8
    bool timer1Odd = false;     // with SMOD clear a tick is every second timer 1 overflow
};

class SerialPort8051 {
public:
    static constexpr uint8_t kScon = 0x98, kSbuf = 0x99, kPcon = 0x87;

    explicit SerialPort8051(CoreBus& bus) : bus_(bus) {}

    SerialState State() const { return state_; }
    void SetState(const SerialState& state) { state_ = state; }

    // SCON, PCON and T2CON as they are now; starts a reception the line or
    // mode 0's receive condition allows.
    void Configure(uint8_t scon, uint8_t pcon, uint8_t t2con);
    uint8_t Scon() const { return scon_; }

    // The program wrote SBUF.
    void Transmit();

    // Whether machine cycles move the port: a frame is on its way in or out
    // in mode 0 or 2; whether timer 1's or timer 2's overflows clock a frame
    // on its way (modes 1 and 3).
    bool CountsCycles() const { return (mode_ == 0 || mode_ == 2) && Busy(); }
    bool WantsTimer1() const
    {
        return TimerClocked() && ((state_.txLeft && !(t2con_ & kTclk)) || (state_.rxLeft && !(t2con_ & kRclk)));
    }
    bool WantsTimer2() const
    {
        return TimerClocked() && ((state_.txLeft && (t2con_ & kTclk)) || (state_.rxLeft && (t2con_ & kRclk)));
    }
    bool Busy() const { return state_.txLeft != 0 || state_.rxLeft != 0; }
    // Machine cycles passed (modes 0 and 2 take their ticks from them).
    void Cycles(unsigned cycles);
    // Overflows of timer 1 and of timer 2 as a baud-rate generator.
    void Timer1Overflows(unsigned overflows);
    void Timer2Overflows(unsigned overflows);
    // The fewest machine cycles after which a fixed-rate tick changes a flag;
    // 0 when the port waits on a timer or nothing at all.
    unsigned CyclesToNextEvent() const;

private:
    // T2CON's RCLK and TCLK: timer 2 clocks the receiver, the transmitter.
    static constexpr uint8_t kRclk = 0x20, kTclk = 0x10;

    bool TimerClocked() const { return mode_ == 1 || mode_ == 3; }
    void AdvanceTx(unsigned ticks);
    void AdvanceRx(unsigned ticks);
    void StartReceive();
    void FrameArrived();
    void SetScon(uint8_t value);
    // Ticks of a frame, and of its part left when TI rises (the stop bit)
    // and when the receiver samples the stop bit (its middle).
    unsigned FrameTicks() const { return mode_ == 0 ? 8 : (mode_ == 1 ? 160 : 176); }
    unsigned TiLeft() const { return mode_ == 0 ? 0 : 16; }
    unsigned RiLeft() const { return mode_ == 0 ? 0 : 8; }
    unsigned TicksPerCycle() const { return mode_ == 0 ? 1 : (smod_ ? 6 : 3); }

    CoreBus& bus_;
    SerialState state_;
    uint8_t scon_ = 0, t2con_ = 0, mode_ = 0;
    bool smod_ = false;
};

}  // namespace qlonsim
