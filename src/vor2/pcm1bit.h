// PCM1BIT: the one-bit sound output, PPI port C bit 7 (the key click and
// simple beeps).  While the bit is high it adds a fixed level to both
// channels of every mixed sample; the scheduler mixes once per scan line, so
// the bit's state at the end of a line sets that line's level.
#pragma once

#include <cstdint>

#include "ground/device.h"

class PCM1BIT : public DEVICE {
public:
    using DEVICE::DEVICE;
    void init_device() override;
    // Id 0: the sound bit; id 1: output enable; id 2: mute.
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    void mix_sound(int32_t* buffer, int32_t count) override;

    bool signal = false;
    bool on = true;
    bool muted = false;
    int32_t level = 0;  // added per sample and channel; the machine sets 8000
};
