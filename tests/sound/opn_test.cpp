#include <gtest/gtest.h>

#include <cstdint>

#include "sound/fm/opn.h"
#include "sound_util.h"

using namespace sound_test;

namespace {

TEST(Opn, ConfigureRefusesZeroClockOrRate) {
    FM::OPN chip;
    ASSERT_TRUE(chip.Configure(chip_clock, 44100));
    EXPECT_FALSE(chip.Configure(0, 44100));
    EXPECT_FALSE(chip.Configure(chip_clock, 0));
    EXPECT_EQ(chip.rate, 44100u);
    EXPECT_EQ(chip.ssg.tick_len, (uint64_t{44100} << 34) / 894886);  // 894886 / 4 ticks a second
}

TEST(Opn, ConfigureSetsUnityVolumesAndEnablesEveryChannel) {
    FM::OPN chip;
    chip.ssg.SetChannelMask(1);
    chip.SetFMVolume(-6.0);
    ASSERT_TRUE(chip.Configure(chip_clock, 48000));
    EXPECT_EQ(chip.fm_volume, 16384);
    EXPECT_EQ(chip.prescaler, 0u);
    EXPECT_EQ(chip.ssg.channel_mask, 7u);
    EXPECT_EQ(chip.ssg.tick_len, (uint64_t{48000} << 34) / 894886);
}

// Timer A counts 72 chip clocks a tick (12 FM clocks at prescaler 6) from
// 1024 - NA; timer B 16 times slower from 256 - NB.  A flag rises only when
// enabled in register 0x27 and is cleared by bits 4 and 5.
TEST(Opn, TimersOverflowAfterTheirPeriodsAndRaiseEnabledFlags) {
    FM::OPN chip;
    ASSERT_TRUE(chip.Configure(chip_clock, 44100));
    chip.WriteRegister(0x24, 0xFF);
    chip.WriteRegister(0x25, 0x02);  // NA = 1022: 2 ticks
    chip.WriteRegister(0x26, 0xFE);  // NB = 254: 2 ticks of 1152 clocks
    chip.WriteRegister(0x27, 0x0F);  // run both, both flags enabled

    EXPECT_FALSE(chip.AdvanceTimers(143));
    EXPECT_EQ(chip.ReadStatus(), 0u);
    EXPECT_TRUE(chip.AdvanceTimers(1));
    EXPECT_EQ(chip.ReadStatus(), 1u);
    chip.AdvanceTimers(2304 - 144 - 1);
    EXPECT_EQ(chip.ReadStatus(), 1u);
    chip.AdvanceTimers(1);
    EXPECT_EQ(chip.ReadStatus(), 3u);

    chip.WriteRegister(0x27, 0x1F);  // clear flag A, keep running
    EXPECT_EQ(chip.ReadStatus(), 2u);
    chip.WriteRegister(0x27, 0x33);  // clear flag B, flags disabled
    EXPECT_EQ(chip.ReadStatus(), 0u);
    EXPECT_TRUE(chip.AdvanceTimers(100000));
    EXPECT_EQ(chip.ReadStatus(), 0u);

    chip.WriteRegister(0x27, 0x0C);  // stopped: nothing overflows
    EXPECT_FALSE(chip.AdvanceTimers(1000000));
    EXPECT_EQ(chip.ReadStatus(), 0u);
}

TEST(Opn, ResetStopsTheTimersAndClearsTheFmRegisters) {
    FM::OPN chip;
    ASSERT_TRUE(chip.Configure(chip_clock, 44100));
    chip.WriteRegister(0x26, 0xFF);
    chip.WriteRegister(0x27, 0x0A);
    chip.WriteRegister(0xA0, 0x55);
    chip.WriteRegister(0x2F, 0);
    EXPECT_EQ(chip.prescaler, 2u);
    chip.ResetChip();
    EXPECT_EQ(chip.ReadRegister(0xA0), 0u);
    EXPECT_EQ(chip.ReadRegister(0x27), 0u);
    EXPECT_EQ(chip.prescaler, 0u);
    EXPECT_FALSE(chip.AdvanceTimers(1000000));
    EXPECT_EQ(chip.ReadStatus(), 0u);
    EXPECT_EQ(chip.ssg.tick_len, (uint64_t{44100} << 34) / 894886);  // 894886 / 4 ticks a second
}

}  // namespace
