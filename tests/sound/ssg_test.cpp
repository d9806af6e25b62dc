#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ground/band_limited.h"
#include "sound/fm/opn.h"
#include "sound_util.h"
#include "spectrum.h"

using namespace sound_test;

namespace {

constexpr uint32_t ssg_clock = chip_clock / 4;  // prescaler 0

// The chip's rules one tick at a time, as plainly as they can be written.
struct PlainSsg {
    uint8_t r[16] = {};
    uint32_t tone_count[3] = {}, tone_bit[3] = {};
    uint32_t noise_count = 0, lfsr = 1;
    uint32_t env_count = 0, env_steps = 0;  // steps since register 13 was written

    static uint32_t at_least_one(uint32_t p) { return p ? p : 1; }
    void write(uint32_t reg, uint32_t v) {
        r[reg] = static_cast<uint8_t>(v);
        if (reg == 13) env_count = env_steps = 0;
    }
    void tick() {
        for (int ch = 0; ch < 3; ++ch) {
            if (++tone_count[ch] >= at_least_one((r[2 * ch + 1] & 15u) << 8 | r[2 * ch])) {
                tone_count[ch] = 0;
                tone_bit[ch] ^= 1;
            }
        }
        if (++noise_count >= 2 * at_least_one(r[6] & 31u)) {
            noise_count = 0;
            lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 3)) & 1) << 16);
        }
        if (++env_count >= at_least_one(uint32_t{r[12]} << 8 | r[11])) {
            env_count = 0;
            ++env_steps;
        }
    }
    // The shape as a function of the steps taken.
    uint32_t envelope() const {
        const bool attack = r[13] & 4, alternate = r[13] & 2, hold = r[13] & 1, cont = r[13] & 8;
        if (env_steps < 32) return attack ? env_steps : 31 - env_steps;
        if (!cont) return 0;
        if (hold) return attack != alternate ? 31 : 0;
        const bool rising = attack != (alternate && (env_steps / 32) % 2 == 1);
        return rising ? env_steps % 32 : 31 - env_steps % 32;
    }
    int32_t output() const {
        int32_t sum = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const uint32_t v = r[8 + ch];
            const uint32_t step = (v & 0x10) ? envelope() : (v & 15) ? 2 * (v & 15) + 1 : 0;
            const bool tone = tone_bit[ch] || (r[7] >> ch & 1);
            const bool noise = (lfsr & 1) || (r[7] >> (ch + 3) & 1);
            if (tone && noise) sum += FM::Ssg::ladder[step];
        }
        return sum;
    }
};

// The chip's output level after each of ticks ticks (index 0: before the
// first), from the changes it lists, starting at level.
std::vector<int32_t> chip_levels(FM::Ssg& ssg, uint32_t ticks, int32_t& level) {
    std::vector<FM::Ssg::Change> changes;
    ssg.Run(ticks, changes);
    std::vector<int32_t> levels(ticks + 1);
    size_t next = 0;
    for (uint32_t t = 0; t <= ticks; ++t) {
        while (next < changes.size() && changes[next].tick == t) level = changes[next++].level;
        levels[t] = level;
    }
    EXPECT_EQ(next, changes.size());
    return levels;
}

std::vector<int32_t> plain_levels(PlainSsg& plain, uint32_t ticks) {
    std::vector<int32_t> levels(ticks + 1);
    levels[0] = plain.output();
    for (uint32_t t = 1; t <= ticks; ++t) {
        plain.tick();
        levels[t] = plain.output();
    }
    return levels;
}

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

struct ModelCase {
    std::string name;
    Writes first;
    uint32_t first_ticks;
    Writes later;  // written between the two runs
    uint32_t later_ticks;
};

std::vector<ModelCase> model_cases() {
    std::vector<ModelCase> cases = {
        {"tones with 12-bit and zero periods",
         {{0, 5}, {1, 0}, {2, 0xFF}, {3, 0xFF}, {4, 0}, {5, 0}, {7, 0x38}, {8, 15}, {9, 9}, {10, 4}},
         20000,
         {{0, 3}, {2, 2}, {4, 40}},
         3000},
        {"tone AND noise, noise period 0 then 31, then a held level",
         {{0, 7}, {2, 11}, {4, 13}, {6, 0}, {7, 0x14}, {8, 15}, {9, 12}, {10, 10}},
         6000,
         {{6, 31}, {7, 0x3F}},
         6000},
        // Nothing heard for a while: the counters jump the whole run, then a
        // channel listens to where they stand.
        {"tone, noise and envelope unheard, then heard",
         {{0, 7}, {6, 3}, {7, 0x2E}, {8, 0}, {9, 0}, {10, 15}, {11, 2}, {13, 14}},  // tone A, noise B, C held
         2 * (32 * 4 + 5),  // four whole ramps and a part: the shape alternates back
         {{8, 0x10}, {9, 15}},
         2000},
    };
    // Each shape on A held (tone and noise off) and on B under a tone, at
    // envelope period 3, then restarted at period 0.
    for (uint32_t shape = 0; shape < 16; ++shape)
        cases.push_back({"envelope shape " + std::to_string(shape),
                         {{11, 3}, {12, 0}, {13, shape}, {2, 50}, {7, 0x3D}, {8, 0x10}, {9, 0x10}},
                         32 * 3 * 5,
                         {{11, 0}, {13, shape}},
                         32 * 5});
    return cases;
}

// The chip against the plain model, tick for tick: levels, the AND of tone
// and noise, held levels, the 32-step envelope of every shape, the noise
// sequence and periods of 0, with registers written between runs.
TEST(Ssg, OutputFollowsThePlainModelTickForTick) {
    for (const ModelCase& c : model_cases()) {
        SCOPED_TRACE(c.name);
        FM::Ssg ssg;
        ssg.ApplyClock(ssg_clock, 480000);  // no tone counts as above the host rate
        PlainSsg plain;
        int32_t level = 0;
        for (auto [r, v] : c.first) {
            ssg.WriteRegister(r, v);
            plain.write(r, v);
        }
        ASSERT_EQ(chip_levels(ssg, c.first_ticks, level), plain_levels(plain, c.first_ticks));
        for (auto [r, v] : c.later) {
            ssg.WriteRegister(r, v);
            plain.write(r, v);
        }
        ASSERT_EQ(chip_levels(ssg, c.later_ticks, level), plain_levels(plain, c.later_ticks));
    }
}

TEST(Ssg, LadderStepsAboutOneAndAHalfDecibelsAndFixedVolumesUseOddSteps) {
    EXPECT_EQ(FM::Ssg::ladder[0], 0);
    EXPECT_EQ(FM::Ssg::ladder[31], 10922);
    for (int k = 1; k < 31; ++k) {
        const double db = 20.0 * std::log10(static_cast<double>(FM::Ssg::ladder[k + 1]) / FM::Ssg::ladder[k]);
        EXPECT_NEAR(db, 1.5, 0.1) << "step " << k;
    }
    FM::Ssg ssg;
    ssg.WriteRegister(7, 0x3F);
    for (uint32_t v = 0; v < 16; ++v) {
        ssg.WriteRegister(9, v);
        EXPECT_EQ(ssg.Output(), v ? FM::Ssg::ladder[2 * v + 1] : 0) << "volume " << v;
    }
    ssg.ApplyVolume(-6.0206);
    EXPECT_EQ(ssg.Output(), 5461);
}

// The noise bit after each shift from a reset: the register's first bits,
// and the sequence repeats after 131071 shifts (a prime: it has no shorter
// period unless it is constant, which it is not).
TEST(Ssg, NoiseIsTheSeventeenBitRegisterWithItsFullPeriod) {
    FM::Ssg ssg;
    ssg.ApplyClock(ssg_clock, 48000);
    ssg.WriteRegister(6, 1);  // a shift every 2 ticks
    std::vector<FM::Ssg::Change> ignored;
    std::string first;
    std::vector<uint8_t> bits;
    bits.reserve(2 * FM::Ssg::noise_length);
    for (uint32_t i = 0; i < 2 * FM::Ssg::noise_length; ++i) {
        bits.push_back(static_cast<uint8_t>(ssg.NoiseBit()));
        if (i < 40) first += static_cast<char>('0' + bits.back());
        ssg.Run(2, ignored);
    }
    EXPECT_EQ(first, "1000000000000000010000000000000100100000");
    EXPECT_TRUE(std::equal(bits.begin(), bits.begin() + FM::Ssg::noise_length, bits.begin() + FM::Ssg::noise_length));
    EXPECT_NE(std::count(bits.begin(), bits.end(), 1), 0);
    EXPECT_NE(std::count(bits.begin(), bits.end(), 0), 0);
    EXPECT_TRUE(ignored.empty());  // no channel listens
}

// A tone at or above the host rate is heard as half its level, without edges.
TEST(Ssg, ToneAboveTheHostRateIsHalfItsLevel) {
    FM::Ssg ssg;
    ssg.ApplyClock(ssg_clock, 48000);
    ssg.WriteRegister(0, 1);  // 111860 Hz
    ssg.WriteRegister(7, 0x3E);
    ssg.WriteRegister(8, 15);
    std::vector<FM::Ssg::Change> changes;
    ssg.Run(1000, changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].level, 10922 / 2);
    ssg.WriteRegister(0, 3);  // 37287 Hz: below the rate, its edges count
    changes.clear();
    ssg.Run(1000, changes);
    EXPECT_GT(changes.size(), 300u);
}

// Renders seconds of the chip at rate through a synth.
std::vector<double> render(FM::Ssg& ssg, BandLimitedSynth& synth, uint32_t rate, double seconds) {
    const auto n = static_cast<uint32_t>(rate * seconds);
    std::vector<int32_t> stereo(2 * static_cast<size_t>(n), 0);
    ssg.Render(synth, 0, uint64_t{n} << 32);
    synth.read(stereo.data(), n);
    std::vector<double> left(n);
    for (uint32_t i = 0; i < n; ++i) left[i] = stereo[2 * i];
    return left;
}

// A 13982 Hz tone (period 8): every harmonic above half the host rate used to
// fold back as a wrong note; band-limited, nothing from 100 Hz to 12 kHz comes
// within 30 dB of the tone.
TEST(Ssg, HighToneLeavesNoAliasBelowTwelveKilohertz) {
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        FM::Ssg ssg;
        ssg.ApplyClock(ssg_clock, rate);
        ssg.WriteRegister(0, 8);
        ssg.WriteRegister(7, 0x3E);
        ssg.WriteRegister(8, 15);
        BandLimitedSynth synth;
        synth.init(rate, rate);
        std::vector<double> s = render(ssg, synth, rate, 0.5);
        s.erase(s.begin(), s.end() - 8192);
        const double tone = ssg_clock / 4.0 / 16.0;
        const spectrum::Peak peak = spectrum::strongest_besides(s, rate, tone, 100, 12000);
        EXPECT_LT(peak.db, -30.0) << "at " << peak.hz << " Hz";
    }
}

// Volume writes with tone and noise off (how programs play samples) swing as
// far as a tone of the same level.
TEST(Ssg, VolumeSamplePlayerSwingsAsFarAsATone) {
    constexpr uint32_t rate = 48000, half_period = 112;  // 999 Hz
    auto peak_to_peak = [](const std::vector<double>& s) {
        const auto [lo, hi] = std::minmax_element(s.begin() + s.size() / 2, s.end());
        return *hi - *lo;
    };
    FM::Ssg tone;
    tone.ApplyClock(ssg_clock, rate);
    tone.WriteRegister(0, half_period);
    tone.WriteRegister(7, 0x3E);
    tone.WriteRegister(8, 15);
    BandLimitedSynth tone_synth;
    tone_synth.init(rate, rate);
    const double tone_swing = peak_to_peak(render(tone, tone_synth, rate, 0.5));

    FM::Ssg player;
    player.ApplyClock(ssg_clock, rate);
    player.WriteRegister(7, 0x3F);
    BandLimitedSynth player_synth;
    player_synth.init(rate, rate);
    const uint64_t span = half_period * player.tick_len;
    const uint32_t n = rate / 2;
    uint64_t t = 0;
    for (int k = 0; t + span < uint64_t{n} << 32; ++k, t += span) {
        player.WriteRegister(8, (k & 1) ? 0 : 15);
        player.Render(player_synth, t, t + span);
    }
    player.Render(player_synth, t, uint64_t{n} << 32);
    std::vector<int32_t> stereo(2 * n, 0);
    player_synth.read(stereo.data(), n);
    std::vector<double> s(n);
    for (uint32_t i = 0; i < n; ++i) s[i] = stereo[2 * i];
    const double player_swing = peak_to_peak(s);

    EXPECT_GT(tone_swing, 10922);  // 0 to 10922, with the band limit's overshoot
    EXPECT_NEAR(player_swing, tone_swing, tone_swing * 0.01);
}

TEST(Ssg, ResetLeavesTheMixerOffAndThePortsHigh) {
    FM::OPN chip;
    ASSERT_TRUE(chip.Configure(chip_clock, 44100));
    for (uint32_t r = 0; r < 16; ++r) chip.WriteRegister(r, 0x5A);
    chip.ResetChip();
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t expected = (r == 7 || r == 14 || r == 15) ? 0xFF : 0x00;
        EXPECT_EQ(chip.ReadRegister(r), expected) << "register " << r;
    }
    EXPECT_EQ(chip.ssg.Output(), 0);
}

// A reset rewrites the registers only: tone and noise generators keep their
// phase, so the same settings written again continue the same waveform.
TEST(Ssg, ResetKeepsTheTonesAndNoiseRunning) {
    auto program = [](FM::Ssg& ssg) {
        for (auto [r, v] : {std::pair{0, 0xF0}, {1, 0x01}, {2, 77}, {6, 13}, {7, 0x34}, {8, 15}, {9, 12}, {10, 10}})
            ssg.WriteRegister(r, v);  // tones A (period 496) and B, noise C
    };
    FM::Ssg straight_chip, reset_chip;
    program(straight_chip);
    int32_t level = 0;
    const std::vector<int32_t> straight = chip_levels(straight_chip, 5000, level);

    program(reset_chip);
    level = 0;
    std::vector<int32_t> interrupted = chip_levels(reset_chip, 1234, level);
    reset_chip.Reset();
    program(reset_chip);
    const std::vector<int32_t> rest = chip_levels(reset_chip, 5000 - 1234, level);
    interrupted.insert(interrupted.end(), rest.begin() + 1, rest.end());
    EXPECT_EQ(interrupted, straight);
}

}  // namespace
