// The two-half protocol on a queue the audio device drains.
//
// The device plays what is queued; one half is fetched from the scheduler and
// queued whenever no more than one half is still waiting, so the sound heard
// trails the emulation by between one and two halves.
#pragma once

#include <cstdint>

class HalfQueue {
public:
    explicit HalfQueue(uint32_t half_frames) : half_bytes(half_frames * 4) {}

    // Called once per run_frame with the bytes still queued on the device.
    // The first call only starts playback (on one half of silence); later
    // calls ask for one half when at most one half is left.
    enum class Action { start, refill, wait };
    Action next(uint32_t queued_bytes)
    {
        if (!playing) {
            playing = true;
            return Action::start;
        }
        return queued_bytes <= half_bytes ? Action::refill : Action::wait;
    }

    const uint32_t half_bytes;
    bool playing = false;
};
