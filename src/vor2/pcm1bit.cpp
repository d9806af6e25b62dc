#include "vor2/pcm1bit.h"

#include "ground/band_limited.h"
#include "ground/state.h"

void PCM1BIT::init_device() {
    signal = false;
    on = true;
    muted = false;
    // A frame device like the other sampled inputs; its changes need no
    // per-frame work.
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

// A change made since the last span starts this one.
void PCM1BIT::mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t) {
    const int32_t now = on && !muted && signal ? level : 0;
    if (now == emitted) return;
    synth.add_step(from, now - emitted);
    emitted = now;
}

// The level is set by the machine's sound set-up, not saved.
bool PCM1BIT::save_state(StateWriter& w) {
    w.begin("PCM ");
    w.put_bool(signal);
    w.put_bool(on);
    w.put_bool(muted);
    w.put(emitted);
    return true;
}

bool PCM1BIT::load_state(StateReader& r) {
    if (!r.begin("PCM ")) return false;
    const bool s = r.get_bool(), o = r.get_bool(), m = r.get_bool();
    // A state from before the mixer kept levels has no emitted level.
    const bool has_level = r.remaining() > 0;
    const int32_t e = has_level ? r.get<int32_t>() : 0;
    // The mixer is only ever given silence or the bit's level.
    if (e != 0 && e != level) return r.fail("sound level out of range");
    if (!r.ok() || r.checking()) return r.ok();
    scheduler.sound_changing();
    signal = s;
    on = o;
    muted = m;
    if (has_level) emitted = e;
    return true;
}
