/*
 * Maps setting indices to a sample rate and a half's length in frames, writing a default back over
 * an out-of-range index.
 */
#include "host/sound_stream.h"

int32_t sound_rate_for(int32_t& frequency_index)
{
    static constexpr int32_t rates[8] = {2000, 4000, 8000, 11025, 22050, 44100, 48000, 96000};
    if (frequency_index < 0 || frequency_index > 7)
        frequency_index = 6;
    return rates[frequency_index];
}

int32_t half_frames_for(int32_t rate, int32_t& latency_index)
{
    static constexpr double latencies[5] = {0.05, 0.1, 0.2, 0.3, 0.4};
    if (latency_index < 0 || latency_index > 4)
        latency_index = 1;
    // Adding 0.5 rounds to nearest: 11025 * 0.1 = 1102.5 gives 1103.
    return static_cast<int32_t>(rate * latencies[latency_index] + 0.5);
}
