#include "ground/band_limited.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

alignas(16) float BandLimitedSynth::kernel[phases][taps];

// The step is the running integral of a sinc cut off at half the host rate
// under a Blackman window `taps` samples wide.  Row p holds, for a step
// p / phases of a sample after a sample boundary, the step's increase over
// each of the taps samples from that boundary on; each row sums to 1, so the
// levels the steps add up to are exact.
void BandLimitedSynth::build_kernel() {
    constexpr int half = taps / 2;
    constexpr int fine = 16;  // integration points per kernel point
    constexpr int points = taps * phases;
    std::vector<double> step(points + 1, 0.0);
    auto impulse = [](double x) {
        const double w =
            0.42 + 0.5 * std::cos(std::numbers::pi * x / half) + 0.08 * std::cos(2 * std::numbers::pi * x / half);
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        return sinc * w;
    };
    double sum = 0.0;
    for (int m = 0; m < points; ++m) {
        for (int f = 0; f < fine; ++f) {
            const double x = -half + (m + (f + 0.5) / fine) / phases;
            sum += impulse(x) / (fine * phases);
        }
        step[m + 1] = sum;
    }
    for (double& s : step) s /= sum;
    // S(x) at x = m / phases - half is step[m]; tap j of row p covers
    // x from j - p / phases - half to one sample later.
    for (int p = 0; p < phases; ++p) {
        double total = 0.0;
        for (int j = 0; j < taps; ++j) {
            const int from = j * phases - p;
            const double a = from <= 0 ? 0.0 : step[from];
            const double b = step[std::min(from + phases, points)];
            kernel[p][j] = static_cast<float>(b - a);
            total += kernel[p][j];
        }
        kernel[p][taps - 1] += static_cast<float>(1.0 - total);
    }
}

void BandLimitedSynth::init(uint32_t sample_rate, uint32_t capacity_samples) {
    static std::once_flag built;
    std::call_once(built, build_kernel);
    size = capacity_samples;
    delta_buffer = std::make_unique<float[]>(static_cast<size_t>(size) + taps);
    sample_buffer = std::make_unique<int32_t[]>(static_cast<size_t>(size) + taps);
    pass = sample_rate ? std::exp(-2.0 * std::numbers::pi * high_pass_hz / sample_rate) : 1.0;
    high = size + taps;
    clear();
}

void BandLimitedSynth::clear() {
    if (delta_buffer) {
        std::memset(delta_buffer.get(), 0, (static_cast<size_t>(size) + taps) * sizeof(float));
        std::memset(sample_buffer.get(), 0, (static_cast<size_t>(size) + taps) * sizeof(int32_t));
    }
    high = 0;
    integrator = output = 0.0;
    last_sample = 0;
}

namespace {

inline int32_t nearest(double v) {
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(v));  // to nearest
#else
    return static_cast<int32_t>(std::lrint(v));
#endif
}

}  // namespace

void BandLimitedSynth::read(int32_t* out, uint32_t count) {
    count = std::min(count, size);
    // Nothing added and the high-pass settled: silence, nothing to move.
    if (high == 0 && last_sample == 0 && std::abs(output) < 0.25) {
        output = 0.0;
        return;
    }
    const float* d = delta_buffer.get();
    const int32_t* s = sample_buffer.get();
    double y = output, level = integrator;
    int32_t prev = last_sample;
    const double a = pass, a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    uint32_t i = 0;
    // Four samples at a time: their changes' share (p) does not wait for
    // the output before them, so only one step a block does.
    for (; i + 4 <= count; i += 4) {
        const double e0 = static_cast<double>(d[i]) + (s[i] - prev);
        const double e1 = static_cast<double>(d[i + 1]) + (s[i + 1] - s[i]);
        const double e2 = static_cast<double>(d[i + 2]) + (s[i + 2] - s[i + 1]);
        const double e3 = static_cast<double>(d[i + 3]) + (s[i + 3] - s[i + 2]);
        level += (static_cast<double>(d[i]) + d[i + 1]) + (static_cast<double>(d[i + 2]) + d[i + 3]);
        const double p1 = a * e0 + e1, p2 = a * p1 + e2, p3 = a * p2 + e3;
        const int32_t v0 = nearest(a * y + e0), v1 = nearest(a2 * y + p1), v2 = nearest(a3 * y + p2);
        y = a4 * y + p3;
        const int32_t v3 = nearest(y);
        int32_t* o = out + 2 * i;
        o[0] += v0;
        o[1] += v0;
        o[2] += v1;
        o[3] += v1;
        o[4] += v2;
        o[5] += v2;
        o[6] += v3;
        o[7] += v3;
        prev = s[i + 3];
    }
    for (; i < count; ++i) {
        y = a * y + (static_cast<double>(d[i]) + (s[i] - prev));
        level += d[i];
        prev = s[i];
        const int32_t v = nearest(y);
        out[2 * i] += v;
        out[2 * i + 1] += v;
    }
    integrator = level;
    output = y;
    last_sample = prev;
    // The rest moves to the front; what was beyond it is zero already.
    const uint32_t keep = high > count ? high - count : 0;
    std::memmove(delta_buffer.get(), d + count, keep * sizeof(float));
    std::memmove(sample_buffer.get(), s + count, keep * sizeof(int32_t));
    const uint32_t cleared = std::min(count, high);
    std::memset(delta_buffer.get() + keep, 0, cleared * sizeof(float));
    std::memset(sample_buffer.get() + keep, 0, cleared * sizeof(int32_t));
    high = keep;
}

BandLimitedSynth::Stage BandLimitedSynth::stage() const {
    Stage st;
    const uint32_t n = std::min(high, max_pending);
    if (delta_buffer) {
        st.deltas.assign(delta_buffer.get(), delta_buffer.get() + n);
        st.samples.assign(sample_buffer.get(), sample_buffer.get() + n);
    }
    st.level = integrator;
    st.output = output;
    st.last_sample = last_sample;
    return st;
}

bool BandLimitedSynth::set_stage(const Stage& st) {
    const size_t n = st.deltas.size();
    if (n > max_pending || st.samples.size() != n || (n > 0 && n > size) || !std::isfinite(st.level) ||
        !std::isfinite(st.output))
        return false;
    for (float d : st.deltas)
        if (!std::isfinite(d)) return false;
    // Levels a machine's sources can sum to, with room: beyond them the
    // differences and the output's rounding would overflow.
    constexpr double most = double(1 << 24);
    const auto level_ok = [&](double v) { return v >= -most && v <= most; };
    if (!level_ok(st.level) || !level_ok(st.output) || !level_ok(st.last_sample)) return false;
    for (size_t i = 0; i < n; ++i)
        if (!level_ok(st.deltas[i]) || !level_ok(st.samples[i])) return false;
    if (!delta_buffer) return n == 0;
    clear();
    std::copy(st.deltas.begin(), st.deltas.end(), delta_buffer.get());
    std::copy(st.samples.begin(), st.samples.end(), sample_buffer.get());
    high = static_cast<uint32_t>(n);
    integrator = st.level;
    output = st.output;
    last_sample = st.last_sample;
    return true;
}

double BandLimitedSynth::level() const {
    double sum = integrator;
    for (uint32_t i = 0; i < high && delta_buffer; ++i) sum += delta_buffer[i];
    return sum;
}
