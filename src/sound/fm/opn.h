// FM::OPN: the YM2203 sound generator.
//
// Class tree: Timer (timers A and B, their control register 0x27 and status
// flags) <- OPNBase (chip clock, sample rate, prescaler, FM volume, the SSG)
// <- OPN (the FM register file and the chip-level operations).
//
// What is emulated: the SSG in full (registers 0-15), the two timers with
// their load, flag-enable and flag-reset bits, the prescaler registers
// 0x2D-0x2F.  What is not: FM synthesis.  The FM part keeps its register file
// (0x20-0xFF) and adds nothing to the output; in the VOR2 the CPU reaches
// registers 0-15 alone, so neither the FM channels nor the timers can be
// started there.
#pragma once

#include <cstdint>

#include "sound/fm/ssg.h"

namespace FM {

class Timer {
public:
    Timer() { clear_timers(); }
    virtual void SetStatus(uint32_t bits) = 0;
    virtual void ResetStatus(uint32_t bits) = 0;
    // Timer A overflow action (CSM key-on on the real chip).
    virtual void TimerA() {}
    virtual ~Timer() = default;
    virtual void Reset();

    // Register 0x27: bit 0/1 run timer A/B, bit 2/3 let A/B raise their status
    // flag, bit 4/5 clear flag A/B, bits 6-7 the channel-3 mode.
    void WriteTimerControl(uint32_t data);
    // Registers 0x24 (bits 9-2) and 0x25 (bits 1-0) of timer A's 10-bit value.
    void SetTimerA(uint32_t addr, uint32_t data);
    // Register 0x26: timer B's 8-bit value.
    void SetTimerB(uint32_t data);
    // Runs both timers for a number of chip clocks; true if either overflowed.
    bool AdvanceTimers(int32_t clocks);

    uint8_t timer_control = 0;
    uint8_t timer_a_reg[2] = {};
    uint8_t timer_b_reg = 0;
    int32_t timer_a_period = 0;  // chip clocks, (1024 - NA) ticks
    int32_t timer_a_count = 0;   // chip clocks to the next overflow; 0 = stopped
    int32_t timer_b_period = 0;  // chip clocks, 16 * (256 - NB) ticks
    int32_t timer_b_count = 0;
    int32_t timer_tick = 72;  // chip clocks per timer-A tick (12 * FM divider)

protected:
    void SetTimerTick(int32_t clocks);
    void update_periods();
    void clear_timers();
};

class OPNBase : public Timer {
public:
    // Prescaler index 0: FM clock / 6, SSG clock / 4; 1: / 3, / 2; 2: / 2, / 1.
    void SetPrescaler(uint32_t index);
    // FM output factor: 16384 * 10^(db / 20), 16384 at 0 dB.
    void SetFMVolume(double db);

    uint32_t clock = 0;         // chip clock in Hz
    uint32_t rate = 0;          // host sample rate in Hz
    uint32_t prescaler = 0xFF;  // none applied yet
    int32_t fm_volume = 16384;
    Ssg ssg;
};

class OPN : public OPNBase {
public:
    OPN() = default;

    // Clock and host sample rate; applies prescaler 0, resets the chip, sets
    // both volumes to 0 dB and enables every channel.  False (and nothing
    // changed) for a zero clock or rate.
    bool Configure(uint32_t clock, uint32_t rate);
    // Power-on state: FM registers and timers cleared, prescaler 0, SSG reset.
    void ResetChip();
    void Reset() override { ResetChip(); }

    void SetStatus(uint32_t bits) override { status |= static_cast<uint8_t>(bits); }
    void ResetStatus(uint32_t bits) override { status &= static_cast<uint8_t>(~bits); }
    uint32_t ReadStatus() const { return status; }

    // 0-15 go to the SSG, 0x10 and up to the FM part.
    void WriteRegister(uint32_t address, uint32_t value);
    // The byte last written to a register (0-0xFF); 0xFF beyond.
    uint32_t ReadRegister(uint32_t address) const;
    // Adds the sound from time from to time to into synth (see Ssg::Render).
    void Render(BandLimitedSynth& synth, uint64_t from, uint64_t to);

    uint8_t fm_reg[256] = {};
    uint8_t status = 0;

private:
    void write_fm(uint32_t address, uint32_t value);
};

}  // namespace FM
