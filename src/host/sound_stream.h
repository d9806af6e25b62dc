// Host sound: rate and half length from the settings, and the two-half
// protocol on a queue the audio device drains.
//
// The device plays what is queued; one half is fetched from the scheduler and
// queued whenever no more than one half is still waiting, so the sound heard
// trails the emulation by between one and two halves.
#pragma once

#include <cstdint>

// Frequency index 0..7 -> Hz; an index out of range is replaced by 6.
int32_t sound_rate_for(int32_t& frequency_index);
// Latency index 0..4 -> stereo frames per half at `rate`; an index out of
// range is replaced by 1.
int32_t half_frames_for(int32_t rate, int32_t& latency_index);

class HalfQueue {
public:
    explicit HalfQueue(uint32_t half_frames) : half_bytes(half_frames * 4) {}

    // Called once per run_frame with the bytes still queued on the device.
    // The first call only starts playback; later calls ask for one half when
    // at most one half is left.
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
