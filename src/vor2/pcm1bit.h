// PCM1BIT: the one-bit sound output, PPI port C bit 7 (the key click and
// simple beeps).  While the bit is high it adds a fixed level to both
// channels of every mixed sample; the scheduler mixes once per scan line, so
// the bit's state at the end of a line sets that line's level.
#pragma once

#include <cstdint>

#include "ground/device.h"
#include "ground/scheduler.h"

// Signal ids: the sound bit, output enable and mute.
constexpr int32_t PCM1BIT_IN_SIGNAL = 0;
constexpr int32_t PCM1BIT_IN_ON = 1;
constexpr int32_t PCM1BIT_IN_MUTE = 2;

// The saved state, named once for the state file and its check.
struct Pcm1BitSaved {
    bool signal = false;
    bool on = true;
    bool muted = false;

    template <class Archive>
    void visit(Archive& a) {
        a.field(signal);
        a.field(on);
        a.field(muted);
    }
    const char* validate() const { return nullptr; }
};

class PCM1BIT : public DEVICE, public Pcm1BitSaved {
public:
    PCM1BIT(HostLink* frontend, DeviceList* machine, Scheduler& scheduler_)
        : DEVICE(frontend, machine), scheduler(scheduler_) {}
    void init_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void mix_sound(int32_t* buffer, int32_t count) override;
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    int32_t level = 0;  // added per sample and channel; the machine sets 8000

    Scheduler& scheduler;
};
