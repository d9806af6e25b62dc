// The waveform shaper: noisy recordings of FSK tapes become clean cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>

#include "tape/tape_formats.h"
#include "tape_fixtures.h"

using namespace tape_test;

namespace {

// Cycle kinds of an FSK tape: 'S' short (high tone), 'L' long (low tone).
std::string cycles_for_bits(const std::string& bits, int lead) {
    std::string cycles(lead, 'S');
    for (char b : bits) cycles += b == '1' ? "SS" : "L";
    return cycles;
}

// A sine-wave recording of the cycles with a DC offset, uniform noise of
// +-800 and a slow wow of +-2 % in speed, like a real cassette.
std::vector<int32_t> record_fsk(const std::string& cycles, uint32_t rate, double short_hz, double long_hz) {
    std::vector<int32_t> s;
    uint32_t noise_state = 12345;
    auto noise = [&] {
        noise_state = noise_state * 1103515245u + 12345u;
        return static_cast<int32_t>((noise_state >> 16) % 1601) - 800;
    };
    double phase = 0;
    for (size_t i = 0;; ++i) {
        const auto cycle = static_cast<size_t>(phase / (2 * M_PI));
        if (cycle >= cycles.size()) break;
        const double hz = cycles[cycle] == 'S' ? short_hz : long_hz;
        s.push_back(static_cast<int32_t>(2500 + 12000 * std::sin(phase)) + noise());
        phase += 2 * M_PI * hz / rate * (1 + 0.02 * std::sin(2 * M_PI * 3.0 * i / rate));
    }
    // Ten samples past the last cycle, in its trough.
    for (int i = 0; i < 10; ++i) s.push_back(2500 - 12000 + noise());
    return s;
}

// Cycles of a shaped tape as (high, low) run lengths, from its first high run.
std::vector<std::pair<uint64_t, uint64_t>> shaped_cycles(const tape::TapeImage& image) {
    std::vector<LevelRun> runs = sample_runs(image.samples.get(), static_cast<size_t>(image.length));
    if (!runs.empty() && !runs.front().level) runs.erase(runs.begin());
    std::vector<std::pair<uint64_t, uint64_t>> cycles;
    for (size_t i = 0; i + 1 < runs.size(); i += 2) cycles.emplace_back(runs[i].count, runs[i + 1].count);
    return cycles;
}

struct ShaperCase {
    const char* name;
    uint32_t rate;
    double short_hz, long_hz;
    std::string bits;
    uint64_t short_len, long_len;
    friend void PrintTo(const ShaperCase& c, std::ostream* os) { *os << c.name; }
};

class TapeShaperFsk : public ::testing::TestWithParam<ShaperCase> {};

TEST_P(TapeShaperFsk, NoisyRecordingBecomesExactShortAndLongCycles) {
    const ShaperCase& c = GetParam();
    const std::string cycles = cycles_for_bits(c.bits, 40);
    WavSpec spec;
    spec.rate = c.rate;
    const Bytes wav = make_wav(spec, {record_fsk(cycles, c.rate, c.short_hz, c.long_hz)});

    const tape::TapeImage shaped = load_bytes(wav, "noisy.wav", true);
    EXPECT_EQ(shaped.rate, static_cast<int32_t>(c.rate));
    EXPECT_TRUE(shaped.sample_mode);
    const auto found = shaped_cycles(shaped);
    ASSERT_EQ(found.size(), cycles.size());
    std::string kinds;
    // The last cycle runs into the trailing samples: only its high half is clean.
    for (size_t i = 0; i < found.size(); ++i) {
        const auto [high, low] = found[i];
        if (i + 1 < found.size()) {
            EXPECT_EQ(high, low) << "cycle " << i;
        }
        EXPECT_TRUE(high == c.short_len || high == c.long_len) << "cycle " << i << ": " << high;
        kinds += high == c.short_len ? 'S' : 'L';
    }
    EXPECT_EQ(kinds, cycles);

    // The plain threshold on the same recording gives widths all over the place.
    const tape::TapeImage raw = load_bytes(wav, "noisy.wav", false);
    std::set<uint64_t> widths;
    for (const LevelRun& run : sample_runs(raw.samples.get(), static_cast<size_t>(raw.length)))
        widths.insert(run.count);
    EXPECT_GT(widths.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Tapes, TapeShaperFsk,
                         ::testing::Values(ShaperCase{"Mixed44k", 44100, 2400, 1200, "0110100111010001011110000101101",
                                                      9, 18},
                                           ShaperCase{"SlowTape44k", 44100, 2000, 1000, "1100101000111010110", 11, 22},
                                           ShaperCase{"Mixed48k", 48000, 2400, 1200, "10100110001110", 10, 20},
                                           // Only short cycles: the empty long class takes the nominal 1200 Hz width.
                                           ShaperCase{"OnlyShort", 44100, 2400, 1200, "1111111111111111", 9, 18}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TapeShaper, OnlyLongCyclesSnapToTheLongWidth) {
    // The empty short class takes the nominal 2400 Hz width; the long cycles
    // still get their learned width.
    const std::string cycles(60, 'L');
    const std::vector<int32_t> s = record_fsk(cycles, 44100, 2400, 1200);
    std::unique_ptr<int32_t[]> frames(new int32_t[s.size()]);
    std::copy(s.begin(), s.end(), frames.get());
    const tape::TapeImage shaped = tape::shape_waveform(std::move(frames), s.size(), 44100, tape::max_tape_samples);
    const auto found = shaped_cycles(shaped);
    ASSERT_EQ(found.size(), cycles.size());
    for (size_t i = 0; i + 1 < found.size(); ++i) EXPECT_EQ(found[i], std::make_pair(uint64_t{18}, uint64_t{18})) << i;
}

TEST(TapeShaper, FileOfAtMostTwoWindowsIsShapedWithoutCentreLine) {
    // 60 frames at 44.1 kHz (the window is 44 frames each side): a square wave
    // of 10 + 10 samples comes out as three clean cycles.
    std::vector<int32_t> square;
    for (int i = 0; i < 60; ++i) square.push_back((i / 10) % 2 ? -8000 : 8000);
    const tape::TapeImage shaped = load_bytes(make_wav({}, {square}), "short.wav", true);
    ASSERT_EQ(shaped.length, 60);
    EXPECT_EQ(sample_runs(shaped.samples.get(), 60),
              (std::vector<LevelRun>{{true, 10}, {false, 10}, {true, 10}, {false, 10}, {true, 10}, {false, 10}}));

    // A single frame has no sub-steps: nothing to play.
    EXPECT_EQ(load_bytes(make_wav({}, {{5000}}), "one.wav", true).length, 0);
}

TEST(TapeShaper, QuietStretchesAreHeldLow) {
    // Where the swing is at most 4096 there is no centre line and the signal
    // counts as 0: a hum of +-1500 plays as one long low stretch (only the
    // first and last window, measured against the edge centres, may move).
    std::vector<int32_t> hum;
    for (int i = 0; i < 2000; ++i) hum.push_back(static_cast<int32_t>(1500 * std::sin(i * 0.3)) + 1000);
    const tape::TapeImage shaped = load_bytes(make_wav({}, {hum}), "hum.wav", true);
    ASSERT_GT(shaped.length, 0);
    uint64_t longest_low = 0;
    for (const LevelRun& run : sample_runs(shaped.samples.get(), static_cast<size_t>(shaped.length))) {
        if (!run.level) longest_low = std::max(longest_low, run.count);
    }
    EXPECT_GE(longest_low, 2000u - 2 * 44 - 2);
}

}  // namespace
