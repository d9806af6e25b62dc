// BandLimitedSynth: sound at the host rate built from changes of level.
//
// A sound source tells when its output changes and by how much; each change
// is added as a band-limited step (a step filtered at about half the host
// rate), so nothing above the host rate's Nyquist frequency folds back into
// what is heard.  Sources that make whole samples of their own (the wave
// chip) add them as they are.  Reading integrates the steps, adds the whole
// samples and removes the DC with a first-order high-pass of a few Hz, as the
// machine's output stage does: a level held by a source neither offsets the
// mix nor clicks when it changes slowly.
//
// Times count host samples from the start of the buffer, in 2^-32 units.  A
// step at time t is heard from t + latency on, whole samples from their own
// index + latency on; reading hands out the oldest samples and moves the
// start of the buffer on by as many.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

class BandLimitedSynth {
public:
    static constexpr int taps = 16;       // host samples a step is spread over
    static constexpr int phase_bits = 8;  // a step's time to 1/256 sample
    static constexpr int latency = taps / 2;
    static constexpr int time_bits = 32;  // fraction bits of a time
    static constexpr double high_pass_hz = 5.0;

    // Room for steps and samples up to capacity samples ahead of the start;
    // clears the buffer and the output stage.
    void init(uint32_t sample_rate, uint32_t capacity);
    uint32_t capacity() const { return size; }

    // A change of level by delta at time (2^-32 samples from the start);
    // times past the room are dropped.
    void add_step(uint64_t time, int32_t delta) {
        const uint64_t at = time >> time_bits;
        if (at >= size) return;
        const float* k = kernel[(time >> (time_bits - phase_bits)) & (phases - 1)];
        float* d = delta_buffer.get() + at;
        if (at + taps > high) high = static_cast<uint32_t>(at) + taps;
        const auto f = static_cast<float>(delta);
#if defined(__SSE2__)
        const __m128 m = _mm_set1_ps(f);
        for (int j = 0; j < taps; j += 4)
            _mm_storeu_ps(d + j, _mm_add_ps(_mm_loadu_ps(d + j), _mm_mul_ps(m, _mm_load_ps(k + j))));
#else
        for (int j = 0; j < taps; ++j) d[j] += f * k[j];
#endif
    }
    // Whole samples from index on (samples from the start): count samples
    // from the pointer on may be added to; count <= capacity - index.
    int32_t* samples_at(uint32_t index, uint32_t count) {
        if (index + count + latency > high) high = index + count + latency;
        return sample_buffer.get() + index + latency;
    }

    // Takes the count oldest samples (count <= capacity) and adds them into
    // out as stereo pairs, both channels equal.
    void read(int32_t* out, uint32_t count);
    // The level the steps added so far come to (before the high-pass), for
    // tests.
    double level() const;
    // Drops what is in the buffer and settles the output stage at silence.
    void clear();

    // What the samples to come already hold, for save states: the steps'
    // and whole samples' entries from the start on, the integrated level, the
    // high-pass's last output and the last whole sample read.  At most
    // max_pending entries each.
    static constexpr uint32_t max_pending = 2 * taps + 2;
    struct Stage {
        std::vector<float> deltas;
        std::vector<int32_t> samples;
        double level = 0.0, output = 0.0;
        int32_t last_sample = 0;
    };
    Stage stage() const;
    // False, and nothing changed, for more entries than fit, entries that
    // differ in number or a value that is not finite.
    bool set_stage(const Stage& stage);

private:
    static constexpr int phases = 1 << phase_bits;
    alignas(16) static float kernel[phases][taps];
    static void build_kernel();

    std::unique_ptr<float[]> delta_buffer;
    std::unique_ptr<int32_t[]> sample_buffer;
    uint32_t size = 0;
    uint32_t high = 0;  // entries past it are all zero
    // The high-pass works on the changes: y[n] = pass * y[n - 1] + (x[n] -
    // x[n - 1]), x the integrated steps plus the whole samples.
    double integrator = 0.0;
    double output = 0.0;
    int32_t last_sample = 0;
    double pass = 1.0;
};
