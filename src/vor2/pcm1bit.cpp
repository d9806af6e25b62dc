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
    w.put_bool(signal);
    w.put_bool(on);
    w.put_bool(muted);
    return true;
}

bool PCM1BIT::load_state(StateReader& r) {
    if (!r.begin("PCM ")) return false;
    const bool s = r.get_bool(), o = r.get_bool(), m = r.get_bool();
    if (!r.ok() || r.checking()) return r.ok();
    scheduler.sound_changing();
    signal = s;
    on = o;
    muted = m;
    return true;
}
