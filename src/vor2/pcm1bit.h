// PCM1BIT: the one-bit sound output, PPI port C bit 7 (the key click and
// simple beeps).  While the bit is high it adds a fixed level to the mix;
// each change of the bit, of the output enable or of the mute is a
// band-limited step at the clock it happens on (the scheduler mixes every
// source up to that clock first), so a bit toggled fast is heard as the
// square it is, whatever the scan lines.
#pragma once

#include <cstdint>

#include "ground/device.h"
#include "ground/scheduler.h"

// Signal ids: the sound bit, output enable and mute.
constexpr int32_t PCM1BIT_IN_SIGNAL = 0;
constexpr int32_t PCM1BIT_IN_ON = 1;
constexpr int32_t PCM1BIT_IN_MUTE = 2;

class PCM1BIT : public DEVICE {
public:
    PCM1BIT(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    bool signal = false;
    bool on = true;
    bool muted = false;
    int32_t level = 0;    // the level while the bit is high; the machine sets 8000
    int32_t emitted = 0;  // the level the mixer was last given

    Scheduler& scheduler;
};
