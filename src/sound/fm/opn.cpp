/*
 * Turns register writes into timer periods, status flags and clock dividers, and passes tone
 * registers and rendering on to the SSG. The prescaler sets the timer tick, from which both
 * periods are derived; time passes for the timers only in AdvanceTimers, not in Render. Configure
 * comes first, since it supplies the clock and rate that every prescaler change hands to the SSG.
 */
#include "sound/fm/opn.h"

#include <algorithm>
#include <cmath>

namespace FM {

// Timer ----------------------------------------------------------------------

void Timer::Reset() { clear_timers(); }

void Timer::clear_timers() {
    timer_control = 0;
    timer_a_reg[0] = timer_a_reg[1] = 0;
    timer_b_reg = 0;
    update_periods();
    timer_a_count = timer_b_count = 0;
}

void Timer::SetTimerTick(int32_t clocks) {
    timer_tick = clocks;
    update_periods();
}

void Timer::update_periods() {
    // Ten bits from two registers: 0xFF and 3 give 1023, the shortest period of one tick, while 0
    // gives 1024 ticks. A running count is left alone, so a new period takes effect at the next
    // load or overflow.
    const int32_t na = (timer_a_reg[0] << 2) | (timer_a_reg[1] & 3);
    timer_a_period = (1024 - na) * timer_tick;
    timer_b_period = (256 - timer_b_reg) * 16 * timer_tick;
}

void Timer::SetTimerA(uint32_t addr, uint32_t data) {
    timer_a_reg[addr & 1] = static_cast<uint8_t>(data);
    update_periods();
}

void Timer::SetTimerB(uint32_t data) {
    timer_b_reg = static_cast<uint8_t>(data);
    update_periods();
}

void Timer::WriteTimerControl(uint32_t data) {
    const uint32_t changed = timer_control ^ data;
    timer_control = static_cast<uint8_t>(data);
    // Only a change of the run bit loads or stops a counter; writing 1 again, say to clear a flag,
    // does not restart a running timer.
    if (changed & 1) timer_a_count = (data & 1) ? timer_a_period : 0;
    if (changed & 2) timer_b_count = (data & 2) ? timer_b_period : 0;
    if (data & 0x10) ResetStatus(1);
    if (data & 0x20) ResetStatus(2);
}

bool Timer::AdvanceTimers(int32_t clocks) {
    if (clocks <= 0) return false;
    bool fired = false;
    if (timer_a_count) {
        timer_a_count -= clocks;
        if (timer_a_count <= 0) {
            fired = true;
            TimerA();
            if (timer_control & 4) SetStatus(1);
            // Carries the overshoot into the next period: with period 72 and count 10, 100 clocks
            // leave -90, and 72 - 90 % 72 = 54. The result lies in 1 to the period, never the 0
            // that means stopped. Several overflows in one call raise the flag once.
            timer_a_count = timer_a_period - (-timer_a_count) % timer_a_period;
        }
    }
    if (timer_b_count) {
        timer_b_count -= clocks;
        if (timer_b_count <= 0) {
            fired = true;
            if (timer_control & 8) SetStatus(2);
            timer_b_count = timer_b_period - (-timer_b_count) % timer_b_period;
        }
    }
    return fired;
}

// OPNBase --------------------------------------------------------------------

void OPNBase::SetPrescaler(uint32_t index) {
    struct Divider {
        uint32_t fm, ssg;
    };
    static constexpr Divider dividers[3] = {{6, 4}, {3, 2}, {2, 1}};
    if (index > 2 || index == prescaler) return;
    prescaler = index;
    ssg.ApplyClock(clock / dividers[index].ssg, rate);
    // A timer-A tick is 12 FM clocks.
    SetTimerTick(static_cast<int32_t>(12 * dividers[index].fm));
}

void OPNBase::SetFMVolume(double db) {
    // The clamp bounds the factor between 0 (after truncation) and 163840, well inside int32_t.
    db = std::clamp(db, -192.0, 20.0);
    fm_volume = static_cast<int32_t>(16384.0 * std::pow(10.0, db / 20.0));
}

// OPN ------------------------------------------------------------------------

bool OPN::Configure(uint32_t clock_hz, uint32_t rate_hz) {
    if (clock_hz == 0 || rate_hz == 0) return false;
    clock = clock_hz;
    rate = rate_hz;
    // No valid index equals 0xFF, so the next call cannot return early and the new clock and rate
    // reach the SSG.
    prescaler = 0xFF;
    SetPrescaler(0);
    ResetChip();
    SetFMVolume(0.0);
    ssg.ApplyVolume(0.0);
    ssg.SetChannelMask(~0u);
    return true;
}

void OPN::ResetChip() {
    std::fill(fm_reg + 0x20, fm_reg + 0x28, 0);
    std::fill(fm_reg + 0x30, fm_reg + 0xC0, 0);
    SetPrescaler(0);
    // Qualified on purpose: a plain Reset() would dispatch to OPN's override and recurse into
    // ResetChip. It leaves the status flags alone, hence the next line.
    Timer::Reset();
    status = 0;
    ssg.Reset();
}

void OPN::WriteRegister(uint32_t address, uint32_t value) {
    value &= 0xFF;
    if (address < 16) ssg.WriteRegister(address, value);
    else if (address < 0x100) write_fm(address, value);
}

uint32_t OPN::ReadRegister(uint32_t address) const {
    if (address < 16) return ssg.ReadRegister(address);
    if (address < 0x100) return fm_reg[address];
    return 0xFF;
}

void OPN::write_fm(uint32_t address, uint32_t value) {
    fm_reg[address] = static_cast<uint8_t>(value);
    switch (address) {
    case 0x24:
    case 0x25: SetTimerA(address, value); break;
    case 0x26: SetTimerB(value); break;
    case 0x27: WriteTimerControl(value); break;
    // For these three the address alone selects the divider; the value is merely stored.
    case 0x2D: SetPrescaler(0); break;
    case 0x2E: SetPrescaler(1); break;
    case 0x2F: SetPrescaler(2); break;
    default: break;  // FM channel registers: kept, not synthesised
    }
}

void OPN::Render(BandLimitedSynth& synth, uint64_t from, uint64_t to) {
    ssg.Render(synth, from, to);
    // The FM channels add nothing (see the header).
}

}  // namespace FM
