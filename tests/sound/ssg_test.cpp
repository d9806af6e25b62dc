/*
 * Checks the tone, noise and envelope section of the sound chip against fixed numbers and against
 * a second, slower calculation. The tests write registers, let mix() turn a block into one channel
 * of integers, and look at those samples or at the steps and counters the section publishes. Each
 * sample is the average of four sub-samples, so one with an edge inside it lies between the full
 * levels. Configure has to come before the register writes, because it resets the chip. Later
 * tests depend on counters carrying over from one mix to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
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
        // A failed ASSERT leaves only configure(), not the test that called it, so the test would
        // run on with an unconfigured chip.
        ASSERT_TRUE(chip.Configure(chip_clock, rate));
    }
    void write(uint32_t r, uint32_t v) { chip.WriteRegister(r, v); }
};

// The table has two equal entries for each of the 16 register levels. Two levels up doubles the
// amplitude, as from 2730 to 5461, and three channels at the top add up to 16383.
TEST_F(SsgFixture, VolumeTableHoldsThreeDecibelSteps) {
    configure(44100);
    static constexpr int32_t expected[16] = {0,   42,  60,  85,   120,  170,  241,  341,
                                             482, 682, 965, 1365, 1930, 2730, 3861, 5461};
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(FM::Ssg::volume_table[2 * k], expected[k]) << "level " << k;
        EXPECT_EQ(FM::Ssg::volume_table[2 * k + 1], expected[k]) << "level " << k;
    }
}

// All three bases come from one ratio: 894886 * 2^22 / 44100 = 85111653 for tones, a quarter of it
// for the envelope and 1/1024 of it, 83116, for noise, each rounded down.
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
        // Mixer bits are active low: bits 0 to 2 switch the tones of A to C on when clear, bits 3
        // to 5 the noise. 0xFE leaves only tone A running.
        write(7, 0xFE);
        write(8, 15);
        const std::vector<int32_t> s = mix(chip, static_cast<int32_t>(rate));
        EXPECT_EQ(count_sign_changes(s), 880);
        EXPECT_EQ(*std::max_element(s.begin(), s.end()), 5461);
        EXPECT_EQ(*std::min_element(s.begin(), s.end()), -5461);
        // About 880 samples a second can contain an edge and fall between the two levels, some 2%
        // of 44100, so more than 95% must be at full amplitude.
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
        // Configure enables every channel, so the mask has to be set after it.
        chip.ssg.SetChannelMask(c.channel_mask);
        // Period 1 would give 894886 / 8 = 111861 Hz, far above half of 44100. The tone then
        // counts as off although its mixer bit enables it.
        write(0, c.period_a);
        write(2, 100);
        write(4, 50);
        write(7, c.mixer);
        // By the volume table the levels 15, 12 and 8 stand for 5461, 1930 and 482, the terms of
        // the expected sums.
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
    // Tone period 0 acts as period 1, which also keeps the division of the base by the period
    // defined.
    EXPECT_EQ(ssg.tone_step[0], tone_one);
    write(3, 0xF1);  // channel B: only the low nibble of the high byte counts
    write(2, 0x00);
    // The high byte 0xF1 counts as 1, so the period is 0x100 and not 0xF100.
    EXPECT_EQ(ssg.tone_step[1], ssg.tone_base / 0x100);

    write(6, 1);
    const uint32_t noise_one = ssg.noise_step;
    write(6, 0x20);  // 5 bits: 0x20 is period 0
    EXPECT_EQ(ssg.noise_step, noise_one);

    write(11, 1);
    write(12, 0);
    const uint32_t env_one = ssg.env_step;
    write(11, 0);
    // The envelope differs from tone and noise here: period 0 runs twice as fast as period 1, as
    // if it were one half.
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
        // Bit 4 hands channel A's volume to the envelope. B and C keep volume 0 and add nothing to
        // the sum.
        write(8, 0x10);
        write(11, 10);
        write(13, c.shape);
        const std::vector<int32_t> s = mix(chip, 2000);
        EXPECT_EQ(-s[0], c.start);
        int32_t low = 1 << 30, high = -1, ups = 0, downs = 0;
        // By sample 500 nearly eight halves of 63 samples have passed, so the one-shot shapes have
        // reached their final level and the repeating ones have gone through several cycles.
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
        // A sawtooth moves in many small steps one way and jumps back once per cycle. The jump
        // still counts as a move, so the test asks for a ratio of 10 and not for zero moves the
        // other way.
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
    // The output is the negated envelope, so a falling envelope shows as samples rising from -5461
    // to 0. At about 63 samples for the fall, sample 64 is the first that must be zero.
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
    // A zero or a peak lasts several samples, so only the step into it is counted. The peak at
    // sample 0 has no predecessor and is left out.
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
        // Bits 0 and 2 are combined by exclusive or at bit 2, and the shift by 14 puts the result
        // into bit 16, the top of the 17-bit register.
        a = (a >> 1) | (((a ^ (a << 2)) & 4) << 14);
    }
    // The step is 2681 per sub-sample and a noise bit is 2^17 wide, so each bit lasts about 49
    // sub-samples. The 16000 sub-samples use some 328 bits of the 4096 prepared.
    const uint32_t step = 83116 / 31;
    uint32_t position = 0;
    int highs = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t j = position >> 17;  // bit j of the stream
            // The stream is read in groups of 32 with the order reversed inside each group: j = 0
            // takes bits[31], j = 33 takes bits[62].
            const uint8_t bit = bits[(j & ~31u) + 31 - (j & 31)];
            sum += bit ? 5461 : -5461;
            position += step;
        }
        highs += sum > 0;
        ASSERT_EQ(s[i], sum / 4) << "sample " << i;
    }
    // Both levels must appear often enough, so a stream stuck at one value cannot pass.
    EXPECT_GT(highs, count / 4);
    EXPECT_LT(highs, count * 3 / 4);
}

// A channel with tone and noise on is high when either is.
TEST_F(SsgFixture, ToneAndNoiseMixAsOr) {
    auto run = [&](uint8_t mixer) {
        // Each run starts from a new chip, so tone and noise have the same phase in all three and
        // can be compared sample by sample.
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
        // A sample with an edge inside is an average and no longer tells which sub-samples were
        // high, so the OR can be checked only where both inputs are at full amplitude.
        if (!t_full || !n_full) continue;
        const bool t = tone[i] > 0, n = noise[i] > 0;
        ++combos[t][n];
        ASSERT_EQ(both[i], (t || n) ? 5461 : -5461) << "sample " << i;
    }
    // Each of the four combinations must have been seen more than 100 times; otherwise the
    // comparison above could pass without testing one of them.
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
        // MixInto adds to what is in the buffer. Starting from 1234 shows that the old contents
        // survive, which a zeroed buffer could not.
        std::vector<int32_t> buffer(2 * 100, 1234);
        chip.MixInto(buffer.data(), 100);
        for (int32_t v : buffer) ASSERT_EQ(v, 1234);
        EXPECT_EQ(ssg.tone_count[0] != t0, c.counters_move);
        // With the tones on, the envelope counter moves even though no channel uses the envelope.
        EXPECT_EQ(ssg.env_count != e0, c.counters_move);
        EXPECT_EQ(ssg.noise_count, n0);  // no noise enabled in either case
    }
}

// The generator stepped one sub-sample at a time, as the chip's counters
// define it, from the state the section publishes.
struct SubSampleModel {
    // The samples of one channel together with the counters as they stand after the block.
    struct Block {
        std::vector<int32_t> samples;
        uint32_t tone[3], noise, env;
    };
    // Works on copies of the counters and leaves the generator untouched, so it can predict a
    // block that the chip mixes afterwards.
    static Block mix(const FM::Ssg& s, int32_t count) {
        Block b{std::vector<int32_t>(static_cast<size_t>(count), 0),
                {s.tone_count[0], s.tone_count[1], s.tone_count[2]},
                s.noise_count,
                s.env_count};
        const uint8_t mixer = s.reg[7];
        if (((s.reg[8] | s.reg[9] | s.reg[10]) & 0x1F) == 0 && (mixer & 0x3F) == 0x3F) return b;
        bool tone_on[3], noise_on[3], uses_env[3];
        bool any_env = false, any_noise = false;
        for (int ch = 0; ch < 3; ++ch) {
            // Bit 26 of the counter is the tone's level. At a step of 0x1000000 a level lasts four
            // sub-samples, a full cycle two samples, which is exactly half the sample rate; larger
            // steps count as off.
            tone_on[ch] = !(mixer >> ch & 1) && s.tone_step[ch] <= 0x1000000;
            noise_on[ch] = !(mixer >> (3 + ch) & 1);
            uses_env[ch] = (s.channel_mask >> ch & 1) && (s.reg[8 + ch] & 0x10);
            any_env |= uses_env[ch];
            any_noise |= noise_on[ch];
        }
        // True for shapes 10 and 14 only, the two that alternate between falling and rising.
        const bool cycles = (s.reg[13] & 0x0B) == 0x0A;
        for (int32_t i = 0; i < count; ++i) {
            int32_t sum = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t e = 0;
                if (any_env) {
                    e = s.envelope[b.env >> 24];
                    b.env += s.env_step;
                    if (b.env >= 0x40000000) {
                        // The envelope has 64 steps of 2^24. Past the end, a cycling shape returns
                        // to step 0 and the others to step 32: 0x40800000 becomes 0x20800000, so
                        // their second half repeats.
                        if (!cycles) b.env |= 0x20000000;
                        b.env &= 0x3FFFFFFF;
                    }
                }
                uint32_t n = 0;
                // The noise counter also runs when only the envelope is in use, although no
                // channel then hears the noise.
                if (any_env || any_noise) {
                    n = (FM::Ssg::noise_table[b.noise >> 22] >> ((b.noise >> 17) & 31)) & 1;
                    b.noise += s.noise_step;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    const int32_t amplitude = uses_env[ch] ? e : s.level[ch];
                    const bool on = ((b.tone[ch] >> 26 & 1) && tone_on[ch]) || (n && noise_on[ch]);
                    sum += on ? amplitude : -amplitude;
                    // The counter advances for a channel that is off too, so its phase is right
                    // when it is switched on later.
                    b.tone[ch] += s.tone_step[ch];
                }
            }
            b.samples[i] = sum / 4;
        }
        if (!any_env) {
            // Without an envelope user the counter moves once for the whole block, in units of
            // 256. Four sub-samples per sample make the step * 4 / 256, hence the shift by 6; the
            // low 8 bits are dropped, so the result can differ from stepping singly.
            uint32_t x = (s.env_step >> 6) * static_cast<uint32_t>(count) + (b.env >> 8);
            if (x >= 0x400000) {
                if (!cycles) x |= 0x200000;
                x &= 0x3FFFFF;
            }
            b.env = x << 8;
        }
        return b;
    }
};

// The mixer jumps from edge to edge and works samples out ahead; block by
// block, with writes in between, it gives the sub-sample model's samples and
// counters.
TEST(Ssg, MixingMatchesTheSubSampleModel) {
    using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case {
        const char* name;
        uint32_t rate;
        Writes setup;
        Writes later;  // written after the fourth block
        uint32_t channel_mask = 7;
        bool counters_near_wrap = false;
    };
    const Writes busy = {{0, 254},  {2, 200},  {4, 150},   {6, 5},   {7, 0x00},
                         {8, 0x10}, {9, 0x10}, {10, 0x10}, {11, 40}, {13, 10}};
    const Case cases[] = {
        {"tone, noise and envelope on all three", 48000, busy, {{13, 14}, {6, 17}}},
        {"held shapes repeat the second half",
         44100,
         {{0, 77}, {7, 0x3E}, {8, 0x10}, {9, 12}, {11, 3}, {13, 13}},
         {{13, 8}, {11, 1}}},
        {"envelope period 0: longer steps than one envelope step",
         48000,
         {{2, 31}, {7, 0x3D}, {9, 0x10}, {10, 0x10}, {11, 0}, {12, 0}, {13, 14}},
         {{13, 11}}},
        {"noise period 1: a step passes more than one noise bit",
         22050,
         {{6, 0}, {7, 0x07}, {8, 15}, {9, 9}, {10, 4}},
         {{6, 1}, {7, 0x31}}},
        {"tone period 1 above the band, channel B masked",
         44100,
         {{0, 1}, {2, 100}, {4, 0x34}, {5, 0x0F}, {7, 0x38}, {8, 15}, {9, 15}, {10, 0x10}, {11, 200}, {13, 12}},
         {{0, 0}, {1, 3}, {8, 0x10}},
         5},
        {"counters near their wraps", 48000, busy, {{7, 0x38}, {8, 11}}, 7, true},
        {"low rate, silent then playing",
         8000,
         {{7, 0x3F}, {8, 0}, {9, 0}, {10, 0}, {0, 40}},
         {{7, 0x36}, {8, 13}, {6, 3}}},
    };
    // Uneven sizes from 1 to 700 make blocks end at varying points of a waveform, and an error in
    // the carried state shows up in the next block.
    const int32_t blocks[] = {3, 3, 4, 1, 3, 7, 300, 3, 2, 700, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FM::OPN chip;
        ASSERT_TRUE(chip.Configure(chip_clock, c.rate));
        FM::Ssg& ssg = chip.ssg;
        ssg.SetChannelMask(c.channel_mask);
        for (auto [r, v] : c.setup) ssg.WriteRegister(r, v);
        if (c.counters_near_wrap) {
            // These values sit just below a boundary: tone A 256 below the 32-bit wrap, tone B 16
            // below the flip of bit 26, noise 65536 below its wrap and the envelope 4096 below its
            // end at 0x40000000.
            ssg.tone_count[0] = 0xFFFFFF00u;
            ssg.tone_count[1] = 0x03FFFFF0u;
            ssg.noise_count = 0xFFFF0000u;
            ssg.env_count = 0x3FFFF000u;
            ssg.Refresh();
        }
        for (size_t k = 0; k < std::size(blocks); ++k) {
            SCOPED_TRACE(k);
            if (k == 4)
                for (auto [r, v] : c.later) ssg.WriteRegister(r, v);
            // The model must run first, because mixing moves the counters it starts from.
            const SubSampleModel::Block expected = SubSampleModel::mix(ssg, blocks[k]);
            ASSERT_EQ(mix(chip, blocks[k]), expected.samples);
            for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(ssg.tone_count[ch], expected.tone[ch]) << "tone " << ch;
            EXPECT_EQ(ssg.noise_count, expected.noise);
            EXPECT_EQ(ssg.env_count, expected.env);
        }
    }
}

TEST_F(SsgFixture, ResetLeavesTheMixerOffAndThePortsHigh) {
    configure(44100);
    // Filling all 16 registers with 0x5A first makes sure that the values found afterwards come
    // from the reset.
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

    // The interrupted run makes 37 samples, resets, programs again and makes 1000 more, 1037 in
    // all like the straight run. A generator restarted by the reset would differ from sample 37
    // on.
    program(reset_chip);
    std::vector<int32_t> interrupted = mix(reset_chip, 37);
    reset_chip.ResetChip();
    program(reset_chip);  // Configure resets once more
    const std::vector<int32_t> rest = mix(reset_chip, 1000);
    interrupted.insert(interrupted.end(), rest.begin(), rest.end());
    EXPECT_EQ(interrupted, straight);
}

}  // namespace
