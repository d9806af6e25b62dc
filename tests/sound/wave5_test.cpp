// The wave sound chip at the sample level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ground/band_limited.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "sound/fm/opn.h"
#include "sound/wave5.h"
#include "sound_util.h"

using namespace sound_test;

namespace {

struct WaveFixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    Scheduler* scheduler = new Scheduler(&host, &list);
    WAVE5* chip = new WAVE5(&host, &list, *scheduler);

    void start(uint32_t rate) {
        chip->reset_device();
        chip->configure(rate);
    }
    void write(uint32_t r, uint32_t v) { chip->mem_write8(0x9800 + r, v); }
    void set_period(int ch, uint32_t period) {
        write(0x80 + 2 * ch, period & 0xFF);
        write(0x81 + 2 * ch, period >> 8);
    }
    // Waveform n: 16 steps high, 16 low.
    void square(int n, int8_t high = 127, int8_t low = -128) {
        for (int i = 0; i < 32; ++i) write(32 * n + i, static_cast<uint8_t>(i < 16 ? high : low));
    }
    // The whole samples the chip adds for count samples from the start.
    std::vector<int32_t> mix(int32_t count) {
        BandLimitedSynth synth;
        synth.init(48000, static_cast<uint32_t>(count));
        chip->mix_sound(synth, 0, uint64_t(count) << 32);
        const int32_t* s = synth.samples_at(0, 0);
        return std::vector<int32_t>(s, s + count);
    }
};

// 3579545 / (32 * (period + 1)) Hz: twice that many sign changes a second.
TEST_F(WaveFixture, ToneFrequencyFollowsThePeriodAtEveryRate) {
    struct Case {
        int channel;
        uint32_t period;
        int changes;
    };
    const Case cases[] = {
        {0, 253, 881},    // 440.4 Hz
        {1, 0x3FF, 218},  // 109.2 Hz, a period past 8 bits
        {3, 0xFFF, 54},   // 27.3 Hz, the longest period
        {4, 126, 1762},   // 880.8 Hz; channel 5 plays channel 4's waveform
        {2, 99, 2237},    // 1118.6 Hz
    };
    for (uint32_t rate : {44100u, 48000u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, channel " << c.channel + 1);
            start(rate);
            square(std::min(c.channel, 3));
            set_period(c.channel, c.period);
            write(0x8A + c.channel, 15);
            write(0x8F, 1u << c.channel);
            const std::vector<int32_t> s = mix(static_cast<int32_t>(rate));
            EXPECT_NEAR(count_sign_changes(s), c.changes, 1);
        }
    }
}

// A full-scale channel at volume 15 swings as far as a full-volume PSG
// channel, whose output goes from 0 to its level.
TEST_F(WaveFixture, FullVolumeMatchesAFullVolumePsgChannel) {
    FM::OPN psg;
    ASSERT_TRUE(psg.Configure(chip_clock, 48000));
    const int32_t psg_swing = psg.ssg.level_table[31];

    start(48000);
    square(0, 127, -128);
    set_period(0, 253);
    write(0x8A, 15);
    write(0x8F, 0x01);
    const std::vector<int32_t> s = mix(48000);
    const int32_t high = *std::max_element(s.begin(), s.end());
    const int32_t low = *std::min_element(s.begin(), s.end());
    // -128 is the full swing; 127 one step short of it.
    EXPECT_NEAR(-low, psg_swing / 2, psg_swing / 400);
    EXPECT_NEAR(high, psg_swing / 2 * 127 / 128, psg_swing / 400);
}

// With the stepping stopped (period below 9) a channel holds one sample, so
// the output is sample * volume / 16 on the chip's scale.
TEST_F(WaveFixture, OutputIsSampleTimesVolumeAndChannelsAdd) {
    const double unit = WAVE5::psg_full_level / 120.0;  // per sample * volume / 16
    start(44100);
    for (int n = 0; n < 4; ++n) {
        for (int i = 0; i < 32; ++i) write(32 * n + i, static_cast<uint8_t>(-64 + 32 * n));  // -64, -32, 0, 32
    }
    for (uint32_t v = 0; v < 16; ++v) {
        SCOPED_TRACE(v);
        write(0x8A, v);
        write(0x8F, 0x01);
        EXPECT_NEAR(mix(4)[3], -64.0 * v / 16 * unit, 1.0);
    }
    // Volume register keeps 4 bits; channels 1, 2 and 4 at 15 add up.
    write(0x8A, 0xFF);
    write(0x8B, 15);
    write(0x8D, 15);
    write(0x8F, 0xEB);  // bits 0, 1, 3 (and 5-7, which name no channel)
    EXPECT_NEAR(mix(4)[3], (-64.0 - 32.0 + 32.0) * 15 / 16 * unit, 1.5);
    EXPECT_EQ(chip->enable, 0x0B);
    // Channel 5 adds channel 4's sample.
    write(0x8E, 15);
    write(0x8F, 0x18);
    EXPECT_NEAR(mix(4)[3], 2 * 32.0 * 15 / 16 * unit, 1.5);
    // Off, or volume 0: silent.
    write(0x8F, 0x00);
    EXPECT_EQ(mix(4), std::vector<int32_t>(4, 0));
}

TEST_F(WaveFixture, PeriodsBelowNineHoldTheCurrentStep) {
    start(48000);
    square(0);
    set_period(0, 100);
    write(0x8A, 15);
    write(0x8F, 0x01);
    EXPECT_GT(count_sign_changes(mix(4800)), 10);
    set_period(0, 8);
    const std::vector<int32_t> held = mix(4800);
    EXPECT_EQ(count_sign_changes(held), 0);
    EXPECT_NE(held.front(), 0);
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [&](int32_t v) { return v == held.front(); }));
    set_period(0, 9);
    EXPECT_GT(count_sign_changes(mix(4800)), 100);
}

TEST_F(WaveFixture, RegistersReadBackAndMirror) {
    start(44100);
    for (uint32_t r = 0; r < 0x80; ++r) write(r, (r * 37 + 5) & 0xFF);
    for (uint32_t r = 0; r < 0x80; ++r) ASSERT_EQ(chip->mem_read8(0x9800 + r), (r * 37 + 5) & 0xFF) << r;
    for (uint32_t r = 0x80; r < 0x100; ++r) write(r, 0x5A);
    for (uint32_t r = 0x80; r < 0x100; ++r) ASSERT_EQ(chip->mem_read8(0x9800 + r), 0xFFu) << r;
    // The cartridge passes full addresses; only the low 8 bits count.
    EXPECT_EQ(chip->mem_read8(0x0005), (5 * 37 + 5) & 0xFFu);

    // 0x90-0x9F reach the registers of 0x80-0x8F.
    write(0x90, 0x34);
    write(0x91, 0xF2);  // high period keeps 4 bits
    write(0xF9, 0x07);
    write(0xEC, 0xF9);
    write(0x9F, 0xFF);
    EXPECT_EQ(chip->period[0], 0x234);
    EXPECT_EQ(chip->period[4], 0x700 | 0x5A);
    EXPECT_EQ(chip->volume[2], 9);
    EXPECT_EQ(chip->enable, 0x1F);
    // The waveforms are the samples the channels play.
    EXPECT_EQ(chip->waveform[1][3], static_cast<int8_t>((0x23 * 37 + 5) & 0xFF));

    chip->reset_device();
    EXPECT_EQ(chip->enable, 0);
    EXPECT_EQ(chip->period[0], 0);
    EXPECT_EQ(chip->volume[2], 0);
}

TEST_F(WaveFixture, NoSampleRateMeansSilence) {
    start(0);
    square(0);
    set_period(0, 100);
    write(0x8A, 15);
    write(0x8F, 0x01);
    EXPECT_EQ(mix(100), std::vector<int32_t>(100, 0));
}

// The mixer leaves a chip out while `audible` is false: it must then add
// nothing and keep every step position, so that switching a channel on
// later sounds as if the chip had been mixed all along.
TEST_F(WaveFixture, UnheardChipMayBeSkippedWithoutChangingLaterSamples) {
    struct Case {
        uint8_t enable;
        uint8_t volume1, volume2;
        bool audible;
    };
    const Case cases[] = {
        {0x00, 15, 15, false},  // all off
        {0x01, 0, 15, false},   // the channel on is at volume 0
        {0x02, 15, 0, false},  {0x02, 15, 3, true},
        {0x03, 0, 1, true},    {0x1C, 15, 15, false},  // channels 3-5 on at volume 0
    };
    WAVE5* skipped = new WAVE5(&host, &list, *scheduler);
    start(44100);
    skipped->reset_device();
    skipped->configure(44100);
    auto both = [&](uint32_t r, uint32_t v) {
        write(r, v);
        skipped->mem_write8(r, v);
    };
    for (uint32_t i = 0; i < 0x80; ++i) both(i, (i * 53 + 11) & 0xFF);
    for (int ch = 0; ch < 5; ++ch) {
        both(0x80 + 2 * ch, 40 + 17 * ch);
        both(0x81 + 2 * ch, 0);
    }
    for (const Case& c : cases) {
        both(0x8A, c.volume1);
        both(0x8B, c.volume2);
        both(0x8F, c.enable);
        EXPECT_EQ(chip->audible, c.audible) << int{c.enable};
        BandLimitedSynth all_synth, some_synth;
        all_synth.init(44100, 300);
        some_synth.init(44100, 300);
        for (uint64_t line = 0; line < 100; ++line) {
            chip->mix_sound(all_synth, (3 * line) << 32, (3 * line + 3) << 32);
            if (skipped->audible) skipped->mix_sound(some_synth, (3 * line) << 32, (3 * line + 3) << 32);
        }
        const int32_t* a = all_synth.samples_at(0, 0);
        const int32_t* b = some_synth.samples_at(0, 0);
        const std::vector<int32_t> all(a, a + 300), some(b, b + 300);
        EXPECT_EQ(all, some) << int{c.enable};
        if (!c.audible) {
            EXPECT_EQ(all, std::vector<int32_t>(all.size(), 0));
        }
    }
    skipped->configure(0);
    EXPECT_FALSE(skipped->audible);
}

}  // namespace
