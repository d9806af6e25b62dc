// WAVE5: the five-channel wave sound chip that some banked cartridges carry.
//
// Each channel loops over a 32-step waveform of signed 8-bit samples, moving
// one step every (period + 1) clocks of the 3579545 Hz chip clock, so its tone
// is 3579545 / (32 * (period + 1)) Hz; its output is sample * volume / 16.
//
// Registers, as offsets in the cartridge's 256-byte window (the cartridge
// passes any address; only its low 8 bits count):
//   0x00-0x7F  waveforms of channels 1-4, 32 bytes each (read and write);
//              channel 5 plays channel 4's waveform
//   0x80-0x89  12-bit periods, low byte then high 4 bits, channels 1-5;
//              a period below 9 holds the channel on its current step
//   0x8A-0x8E  4-bit volumes of channels 1-5
//   0x8F       bits 0-4 switch channels 1-5 on
//   0x90-0xFF  mirror 0x80-0x8F; reads of 0x80-0xFF give 0xFF
//
// Mixing: every host sample is the average of 4 sub-samples of phase
// accumulators, added as a whole sample into the scheduler's synth; a write
// takes effect from the next sample on.  A full-scale waveform at volume 15 swings as far as one
// PSG channel at full volume.  configure() sets the host sample rate; the
// machine calls it from its sound set-up.  A channel that is off or at volume
// 0 stands still on its step, so a chip with no channel heard adds nothing
// and moves nothing: `audible` says so, and the mixer may skip the chip then.
#pragma once

#include <cstdint>

#include "ground/bus.h"
#include "ground/device.h"
#include "ground/scheduler.h"

class WAVE5 : public MemoryBus, public DEVICE {
public:
    static constexpr int channels = 5;
    static constexpr int steps = 32;
    static constexpr int sub_samples = 4;
    static constexpr uint32_t chip_clock = 3579545;
    static constexpr uint32_t min_period = 9;  // shorter periods stop the stepping
    // Swing of one PSG channel at full volume (the SSG's level at 0 dB).
    static constexpr int32_t psg_full_level = 16384 / 3;

    WAVE5(HostLink* frontend, DeviceList* machine, Scheduler& scheduler);

    // Host sample rate (0 leaves the chip silent); also recomputes every
    // channel's step from its period, as after registers set directly.
    void configure(uint32_t sample_rate);
    // Periods, volumes, channel switches, waveforms and step positions to 0.
    void reset_device() override;
    void mem_write8(uint32_t address, uint32_t data) override;
    uint32_t mem_read8(uint32_t address) override;
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) override;
    // Waveforms, periods, volumes, switches and step positions; the steps
    // follow from the periods and the host rate.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    int8_t waveform[4][steps] = {};
    uint16_t period[channels] = {};
    uint8_t volume[channels] = {};
    uint8_t enable = 0;             // bit n: channel n + 1 on
    uint32_t phase[channels] = {};  // step position, 2^27 units per step

    uint32_t sample_rate = 0;
    // Some channel is on at a volume above 0 and there is a sample rate.
    bool audible = false;

private:
    void update_step(int ch);
    void update_audible();

    uint64_t step_base = 0;              // phase units per sub-sample at period 0
    uint32_t phase_step[channels] = {};  // phase units per sub-sample

    Scheduler& scheduler;
};
