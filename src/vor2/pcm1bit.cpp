#include "vor2/pcm1bit.h"

void PCM1BIT::init_device() {
    signal = false;
    on = true;
    muted = false;
    // A frame device like the other sampled inputs; the level needs no
    // per-frame work, it is sampled per mixed line.
    want_frame_events(this);
}

void PCM1BIT::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    const bool v = (data & mask) != 0;
    switch (id) {
    case PCM1BIT_IN_SIGNAL: signal = v; break;
    case PCM1BIT_IN_ON: on = v; break;
    case PCM1BIT_IN_MUTE: muted = v; break;
    default: break;
    }
}

void PCM1BIT::mix_sound(int32_t* buffer, int32_t count) {
    if (!on || muted || !signal) return;
    for (int32_t i = 0; i < count * 2; ++i) buffer[i] += level;
}
