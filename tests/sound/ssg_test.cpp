#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "sound/fm/opn.h"
#include "sound_util.h"

using namespace sound_test;

namespace {

struct SsgFixture : ::testing::Test {
    FM::OPN chip;
    // A fresh generator each time: a reset alone keeps the oscillators' phase.
    void configure(uint32_t rate) {
        chip = FM::OPN();
        ASSERT_TRUE(chip.Configure(chip_clock, rate));
    }
    void write(uint32_t r, uint32_t v) { chip.WriteRegister(r, v); }
};

TEST_F(SsgFixture, VolumeTableHoldsThreeDecibelSteps) {
    configure(44100);
    static constexpr int32_t expected[16] = {0,   42,  60,  85,   120,  170,  241,  341,
                                             482, 682, 965, 1365, 1930, 2730, 3861, 5461};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(FM::Ssg::volume_table[2 * k], expected[k]) << "level " << k;
        EXPECT_EQ(FM::Ssg::volume_table[2 * k + 1], expected[k]) << "level " << k;
    }
}

TEST_F(SsgFixture, ClockBasesFollowTheSsgClockAndRate) {
    configure(44100);
    EXPECT_EQ(chip.ssg.tone_base, 85111653u);
    EXPECT_EQ(chip.ssg.env_base, 21277913u);
    EXPECT_EQ(chip.ssg.noise_base, 83116u);
}

// 894886 / (8 * 254) = 440.4 Hz: 880 sign changes in one second of samples.
TEST_F(SsgFixture, ToneIsA440HzSquareWaveAtEveryRate) {
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        configure(rate);
        write(0, 254);
        write(1, 0);
        write(7, 0xFE);
        write(8, 15);
        const std::vector<int32_t> s = mix(chip, static_cast<int32_t>(rate));
        EXPECT_EQ(count_sign_changes(s), 880);
        EXPECT_EQ(*std::max_element(s.begin(), s.end()), 5461);
        EXPECT_EQ(*std::min_element(s.begin(), s.end()), -5461);
        const auto full = std::count_if(s.begin(), s.end(), [](int32_t v) { return v == 5461 || v == -5461; });
        EXPECT_GT(full, static_cast<long>(rate) * 95 / 100);
    }
}

// A disabled channel, or one whose tone lies above half the sample rate,
// sits at -amplitude; a masked-off channel at 0.
TEST_F(SsgFixture, SilentChannelsHoldMinusTheirAmplitude) {
    struct Case {
        const char* name;
        uint8_t mixer;
        uint8_t period_a;
        uint32_t channel_mask;
        int32_t expected;
    };
    static constexpr Case cases[] = {
        {"tone and noise off", 0x3F, 254, 7, -(5461 + 1930 + 482)},
        {"tone A above half the rate", 0x3E, 1, 7, -(5461 + 1930 + 482)},
        {"channel A masked off", 0x3F, 254, 6, -(1930 + 482)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(44100);
        chip.ssg.SetChannelMask(c.channel_mask);
        write(0, c.period_a);
        write(2, 100);
        write(4, 50);
        write(7, c.mixer);
        write(8, 15);
        write(9, 12);
        write(10, 8);
        for (int32_t v : mix(chip, 1000)) ASSERT_EQ(v, c.expected);
    }
}

TEST_F(SsgFixture, ZeroPeriodsAndTwelveBitTonePeriods) {
    configure(44100);
    const FM::Ssg& ssg = chip.ssg;
    write(0, 1);
    const uint32_t tone_one = ssg.tone_step[0];
    write(0, 0);
    EXPECT_EQ(ssg.tone_step[0], tone_one);
    write(3, 0xF1);  // channel B: only the low nibble of the high byte counts
    write(2, 0x00);
    EXPECT_EQ(ssg.tone_step[1], ssg.tone_base / 0x100);

    write(6, 1);
    const uint32_t noise_one = ssg.noise_step;
    write(6, 0x20);  // 5 bits: 0x20 is period 0
    EXPECT_EQ(ssg.noise_step, noise_one);

    write(11, 1);
    write(12, 0);
    const uint32_t env_one = ssg.env_step;
    write(11, 0);
    EXPECT_EQ(ssg.env_step, 2 * env_one);
}

// Channel A on the envelope with tone and noise off outputs -envelope.  With
// period 10 a half (32 steps) lasts 128 * 10 / 894886 s, about 63 samples.
TEST_F(SsgFixture, EnvelopeShapes) {
    enum Motion { still, falls, rises, both };
    struct Case {
        uint8_t shape;
        int32_t start;      // first sample's magnitude
        int32_t low, high;  // magnitude range once settled
        Motion motion;
    };
    static constexpr Case cases[] = {
        {0, 5461, 0, 0, still},    {1, 5461, 0, 0, still},     {2, 5461, 0, 0, still},    {3, 5461, 0, 0, still},
        {4, 0, 0, 0, still},       {5, 0, 0, 0, still},        {6, 0, 0, 0, still},       {7, 0, 0, 0, still},
        {8, 5461, 0, 5461, falls}, {9, 5461, 0, 0, still},     {10, 5461, 0, 5461, both}, {11, 5461, 5461, 5461, still},
        {12, 0, 0, 5461, rises},   {13, 0, 5461, 5461, still}, {14, 0, 0, 5461, both},    {15, 0, 0, 0, still},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.shape));
        configure(44100);
        write(7, 0x3F);
        write(8, 0x10);
        write(11, 10);
        write(13, c.shape);
        const std::vector<int32_t> s = mix(chip, 2000);
        EXPECT_EQ(-s[0], c.start);
        int32_t low = 1 << 30, high = -1, ups = 0, downs = 0;
        for (size_t i = 500; i < s.size(); ++i) {
            ASSERT_LE(s[i], 0);
            low = std::min(low, -s[i]);
            high = std::max(high, -s[i]);
            if (-s[i] > -s[i - 1]) ++ups;
            if (-s[i] < -s[i - 1]) ++downs;
        }
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        switch (c.motion) {
        case still: EXPECT_EQ(ups + downs, 0); break;
        case falls: EXPECT_GT(downs, 10 * ups); break;
        case rises: EXPECT_GT(ups, 10 * downs); break;
        case both:
            EXPECT_GT(ups, 100);
            EXPECT_GT(downs, 100);
            break;
        }
    }
}

TEST_F(SsgFixture, ShapeZeroFallsOnceAndStaysAtZero) {
    configure(44100);
    write(7, 0x3F);
    write(8, 0x10);
    write(11, 10);
    write(13, 0);
    const std::vector<int32_t> s = mix(chip, 44100);
    EXPECT_EQ(s[0], -5461);
    for (size_t i = 1; i < 64; ++i) ASSERT_GE(s[i], s[i - 1]) << "sample " << i;  // magnitude never grows
    for (size_t i = 64; i < s.size(); ++i) ASSERT_EQ(s[i], 0) << "sample " << i;
}

// Shape 10 runs 256 * 10 / 894886 s per fall and rise, 349.6 cycles a second;
// the first zero comes within the first cycle.
TEST_F(SsgFixture, ShapeTenKeepsFallingAndRising) {
    configure(44100);
    write(7, 0x3F);
    write(8, 0x10);
    write(11, 10);
    write(13, 10);
    const std::vector<int32_t> s = mix(chip, 44100);
    int zero_runs = 0, peaks = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == 0 && s[i - 1] != 0) ++zero_runs;
        if (s[i] == -5461 && s[i - 1] != -5461) ++peaks;
    }
    EXPECT_EQ(zero_runs, 350);
    EXPECT_GE(peaks, 349);
}

// The noise generator is a 17-bit shift register (taps 0 and 2, seed 14321)
// advancing 894886 / (8 * N) times a second.
TEST_F(SsgFixture, NoiseFollowsTheShiftRegister) {
    configure(44100);
    write(6, 31);
    write(7, 0x37);  // noise on A only
    write(8, 15);
    const int32_t count = 4000;
    const std::vector<int32_t> s = mix(chip, count);

    std::vector<uint8_t> bits;
    uint32_t a = 14321;
    for (int i = 0; i < 4096; ++i) {
        bits.push_back(a & 1);
        a = (a >> 1) | (((a ^ (a << 2)) & 4) << 14);
    }
    const uint32_t step = 83116 / 31;
    uint32_t position = 0;
    int highs = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t j = position >> 17;  // bit j of the stream
            const uint8_t bit = bits[(j & ~31u) + 31 - (j & 31)];
            sum += bit ? 5461 : -5461;
            position += step;
        }
        highs += sum > 0;
        ASSERT_EQ(s[i], sum / 4) << "sample " << i;
    }
    EXPECT_GT(highs, count / 4);
    EXPECT_LT(highs, count * 3 / 4);
}

// A channel with tone and noise on is high when either is.
TEST_F(SsgFixture, ToneAndNoiseMixAsOr) {
    auto run = [&](uint8_t mixer) {
        configure(44100);
        write(0, 0xF0);
        write(1, 0x01);  // period 496: about 111 samples a cycle
        write(6, 31);
        write(7, mixer);
        write(8, 15);
        return mix(chip, 20000);
    };
    const std::vector<int32_t> tone = run(0x3E), noise = run(0x37), both = run(0x36);
    int combos[2][2] = {};
    for (size_t i = 0; i < tone.size(); ++i) {
        const bool t_full = tone[i] == 5461 || tone[i] == -5461;
        const bool n_full = noise[i] == 5461 || noise[i] == -5461;
        if (!t_full || !n_full) continue;
        const bool t = tone[i] > 0, n = noise[i] > 0;
        ++combos[t][n];
        ASSERT_EQ(both[i], (t || n) ? 5461 : -5461) << "sample " << i;
    }
    for (int t = 0; t < 2; ++t)
        for (int n = 0; n < 2; ++n) EXPECT_GT(combos[t][n], 100) << t << n;
}

// With every volume 0 and every tone and noise off the section does nothing at
// all; with tones on it still runs, adding zeros.
TEST_F(SsgFixture, SilentSettingsReturnEarlyOnlyWhenAllIsOff) {
    struct Case {
        uint8_t mixer;
        bool counters_move;
    };
    for (const Case c : {Case{0x3F, false}, Case{0x38, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mixer));
        configure(44100);
        write(0, 254);
        write(2, 100);
        write(4, 50);
        write(6, 5);
        write(11, 10);
        write(7, c.mixer);
        FM::Ssg& ssg = chip.ssg;
        const uint32_t t0 = ssg.tone_count[0], n0 = ssg.noise_count, e0 = ssg.env_count;
        std::vector<int32_t> buffer(2 * 100, 1234);
        chip.MixInto(buffer.data(), 100);
        for (int32_t v : buffer) ASSERT_EQ(v, 1234);
        EXPECT_EQ(ssg.tone_count[0] != t0, c.counters_move);
        EXPECT_EQ(ssg.env_count != e0, c.counters_move);
        EXPECT_EQ(ssg.noise_count, n0);  // no noise enabled in either case
    }
}

TEST_F(SsgFixture, ResetLeavesTheMixerOffAndThePortsHigh) {
    configure(44100);
    for (uint32_t r = 0; r < 16; ++r) write(r, 0x5A);
    chip.ResetChip();
    for (uint32_t r = 0; r < 16; ++r) {
        const uint32_t expected = (r == 7 || r == 14 || r == 15) ? 0xFF : 0x00;
        EXPECT_EQ(chip.ReadRegister(r), expected) << "register " << r;
    }
    EXPECT_EQ(chip.ssg.envelope, FM::Ssg::envelope_table[0]);
    EXPECT_EQ(chip.ssg.level[0], 0);
}

// A reset rewrites the registers only: tone and noise generators keep their
// phase, so the same settings written again continue the same waveform.
TEST(Ssg, ResetKeepsTheTonesAndNoiseRunning) {
    auto program = [](FM::OPN& chip) {
        ASSERT_TRUE(chip.Configure(chip_clock, 44100));
        for (auto [r, v] : {std::pair{0, 0xF0}, {1, 0x01}, {2, 77}, {6, 13}, {7, 0x34}, {8, 15}, {9, 12}, {10, 10}})
            chip.WriteRegister(r, v);  // tones A (period 496) and B, noise C
    };
    FM::OPN straight_chip, reset_chip;
    program(straight_chip);
    const std::vector<int32_t> straight = mix(straight_chip, 1037);

    program(reset_chip);
    std::vector<int32_t> interrupted = mix(reset_chip, 37);
    reset_chip.ResetChip();
    program(reset_chip);  // Configure resets once more
    const std::vector<int32_t> rest = mix(reset_chip, 1000);
    interrupted.insert(interrupted.end(), rest.begin(), rest.end());
    EXPECT_EQ(interrupted, straight);
}

}  // namespace
