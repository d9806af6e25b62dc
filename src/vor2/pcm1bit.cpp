#include "vor2/pcm1bit.h"
#include "ground/state.h"

void PCM1BIT::init_device() {
    signal = false;
    on = true;
    muted = false;
    // A frame device like the other sampled inputs; the level needs no
    // per-frame work, it is sampled per mixed line.
    scheduler.want_frame_events(this);
}

void PCM1BIT::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    const bool v = (data & mask) != 0;
    bool* input = id == PCM1BIT_IN_SIGNAL ? &signal
                  : id == PCM1BIT_IN_ON   ? &on
                  : id == PCM1BIT_IN_MUTE ? &muted
                                          : nullptr;
    if (!input || *input == v) return;
    scheduler.sound_changing();
    *input = v;
}

void PCM1BIT::mix_sound(int32_t* buffer, int32_t count) {
    if (!on || muted || !signal) return;
    for (int32_t i = 0; i < count * 2; ++i) buffer[i] += level;
}

// The level is set by the machine's sound set-up, not saved.
bool PCM1BIT::save_state(StateWriter& w) {
    w.begin("PCM ");
    save_fields(w, static_cast<Pcm1BitSaved&>(*this));
    return true;
}

bool PCM1BIT::load_state(StateReader& r) {
    if (!r.begin("PCM ")) return false;
    // What was owed is mixed as it sounded (the applying pass cannot fail).
    if (!r.checking()) scheduler.sound_changing();
    return load_fields(r, static_cast<Pcm1BitSaved&>(*this));
}
