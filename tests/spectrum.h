// A small spectral check for the sound tests: the strength of one frequency
// in a recording, by the Goertzel recurrence over a Blackman window (its
// side lobes lie below -58 dB, so a strong tone does not leak into a
// measurement a few hundred Hz away), and the strongest component of a band.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace spectrum {

// The samples under a Blackman window.
inline std::vector<double> windowed(const std::vector<double>& samples) {
    const size_t n = samples.size();
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        out[i] = samples[i] * (0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
    return out;
}

// Amplitude of the component at hz in windowed samples recorded at rate.
inline double strength(const std::vector<double>& windowed_samples, double hz, double rate) {
    const size_t n = windowed_samples.size();
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double s = windowed_samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return std::sqrt(std::max(power, 0.0)) / (0.42 * static_cast<double>(n) / 2.0);
}

struct Peak {
    double hz = 0.0;
    double db = -1000.0;  // relative to the reference
};

// The strongest component from low to high Hz (searched every step Hz, then
// refined around the best) relative to the one at reference Hz, in dB.
inline Peak strongest_besides(const std::vector<double>& recording, double rate, double reference, double low,
                              double high, double step = 4.0) {
    const std::vector<double> samples = windowed(recording);
    const double ref = strength(samples, reference, rate);
    Peak best;
    double best_strength = 0.0;
    for (double f = low; f <= high; f += step) {
        const double s = strength(samples, f, rate);
        if (s > best_strength) {
            best_strength = s;
            best.hz = f;
        }
    }
    for (double f = best.hz - step; f <= best.hz + step; f += step / 8) {
        const double s = strength(samples, f, rate);
        if (s > best_strength) {
            best_strength = s;
            best.hz = f;
        }
    }
    best.db = 20.0 * std::log10(std::max(best_strength, 1e-12) / std::max(ref, 1e-12));
    return best;
}

}  // namespace spectrum
