// The two-half protocol on a queue the audio device drains.
//
// The queue stands for a looping buffer of two halves.  Playback starts on the
// whole buffer's worth of silence; from then on one half is fetched from the
// scheduler and queued whenever no more than one half is still waiting, so
// the sound heard trails the emulation by between one and two halves and one
// half is fetched per half played.
#pragma once

#include <cstdint>

class HalfQueue {
public:
    explicit HalfQueue(uint32_t half_frames) : half_bytes(half_frames * 4) {}

    // Called once per run_frame with the bytes still queued on the device.
    // `silence` is set to the bytes of silence to queue first: two halves on
    // the first call, which only starts playback; one half before a refill
    // when the device has run dry (the main loop was held up), as a looping
    // buffer would play one more half before the refilled one.
    enum class Action { start, refill, wait };
    Action next(uint32_t queued_bytes, uint32_t* silence) {
        *silence = 0;
        if (!playing) {
            playing = true;
            *silence = 2 * half_bytes;
            return Action::start;
        }
        if (queued_bytes > half_bytes) return Action::wait;
        if (queued_bytes == 0) *silence = half_bytes;
        return Action::refill;
    }

    // Zeroing the looping buffer keeps its play position: what is queued is
    // replaced by as much silence (whole sample frames), so the refills come
    // when they would have come.
    static uint32_t silence_in_place_of(uint32_t queued_bytes) { return queued_bytes & ~3u; }

    const uint32_t half_bytes;
    bool playing = false;
};
