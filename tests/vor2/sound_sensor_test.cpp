#include <gtest/gtest.h>

#include <cstring>

#include "ground/band_limited.h"
#include "vor2/pcm1bit.h"
#include "vor2/radevorod.h"
#include "vor2_fixture.h"

using namespace vor2_test;

namespace {

// The level while the bit is high, as steps into the mixer: each change at
// the start of the span after it.
TEST_F(DeviceFixture, OneBitSoundAddsItsLevelWhileTheBitIsHigh) {
    auto* pcm = new PCM1BIT(&host, &list, *ev);
    list.init_devices();
    pcm->level = 8000;
    BandLimitedSynth synth;
    synth.init(48000, 256);
    uint64_t t = 0;
    auto mix = [&] {
        pcm->mix_sound(synth, t, t + (uint64_t{10} << 32));
        t += uint64_t{10} << 32;
        return synth.level();
    };
    EXPECT_EQ(mix(), 0.0);
    pcm->set_signal(PCM1BIT_IN_SIGNAL, 0x80, 0x80);
    EXPECT_NEAR(mix(), 8000.0, 0.01);
    EXPECT_NEAR(mix(), 8000.0, 0.01);
    pcm->set_signal(PCM1BIT_IN_MUTE, 1, 1);
    EXPECT_NEAR(mix(), 0.0, 0.01);
    pcm->set_signal(PCM1BIT_IN_MUTE, 0, 1);
    pcm->set_signal(PCM1BIT_IN_ON, 0, 1);  // output off
    EXPECT_NEAR(mix(), 0.0, 0.01);
    pcm->set_signal(PCM1BIT_IN_SIGNAL, 0x7F, 0x80);  // other bits do not count
    pcm->set_signal(PCM1BIT_IN_ON, 1, 1);
    EXPECT_NEAR(mix(), 0.0, 0.01);
    pcm->set_signal(PCM1BIT_IN_SIGNAL, 0x80, 0x80);
    EXPECT_NEAR(mix(), 8000.0, 0.01);
    std::vector<int32_t> out(2 * 90);
    synth.read(out.data(), 90);
    EXPECT_NEAR(synth.level(), 8000.0, 0.01);  // read or not, the steps add up the same
    // The step at sample 60, heard from 60 + latency on, hardly taken away yet.
    EXPECT_LT(std::abs(out[2 * (60 + BandLimitedSynth::latency - 4)]), 400);
    EXPECT_NEAR(out[2 * 89], 8000, 400);
}

struct RodFixture : DeviceFixture {
    ScratchDir dir;
    ClockTime now;
    RADEVOROD* rod = new RADEVOROD(&host, &list);
    RodFixture() {
        host.program_dir = dir.path;
        // The lambda reads now at each call, so a test moves the clock by assigning to its fields.
        rod->time_source = [this] { return now; };
    }
    // Trigger channel ch (0-3), then clock out n bits; returns port 0 after each clock.
    std::vector<uint32_t> read_out(int ch, int n = 11) {
        // Channel bit 0 goes to port bit 3 and channel bit 1 to port bit 2: channel 1 gives 0x08,
        // channel 2 gives 0x04.
        const uint8_t sel = static_cast<uint8_t>(((ch & 1) << 3) | ((ch & 2) << 1));
        // Bits 6 and 7 stay high to keep the digital outputs still; bit 4 going from low to high
        // starts the transfer.
        rod->port_write8(0, 0xC0 | sel);
        rod->port_write8(0, 0xC0 | sel | 0x10);
        std::vector<uint32_t> seen;
        for (int i = 0; i < n; ++i) {
            rod->port_write8(0, 0xC0 | sel | 0x10 | 0x01);
            rod->port_write8(0, 0xC0 | sel | 0x10);
            seen.push_back(rod->port_read8(0));
        }
        rod->port_write8(0, 0xC0 | sel);
        return seen;
    }
    int value_of(int ch) {
        // The first two reads carry no data; the next eight are the value, highest bit first.
        // Channel 0 without a file gives 00001011, which is 11.
        auto seen = read_out(ch, 10);
        int v = 0;
        for (int i = 2; i < 10; ++i) v = v << 1 | int(seen[i] & 1);
        return v;
    }
};

TEST_F(RodFixture, SerialReadOutWithoutTheFile) {
    EXPECT_EQ(read_out(0), (std::vector<uint32_t>{0xFF, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(rod->port_read8(0), 0xFFu);  // the trigger's falling edge ends the transfer
    EXPECT_EQ(value_of(1), 22);
    EXPECT_EQ(value_of(2), 33);
    EXPECT_EQ(value_of(3), 255);
}

TEST_F(RodFixture, DigitalOutputsShowOnTheStatusLineAndReadBack) {
    struct Case {
        uint8_t before, after;
        const char* text;  // empty: no message
        uint32_t port1;
    } cases[] = {
        {0xFF, 0x7F, "Port0:1", 0xFE}, {0xFF, 0x3F, "Port0,1:1,1", 0xFC}, {0xFF, 0xBF, "Port1:1", 0xFD},
        {0x00, 0x40, "Port1:0", 0xFE}, {0x3F, 0xFF, "Port0,1:0,0", 0xFF}, {0xFF, 0xF0, "", 0xFF},
        {0x00, 0x00, "", 0xFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        rod->port_write8(0, c.before);
        host.clear_status();
        rod->port_write8(0, c.after);
        EXPECT_STREQ(host.status_text, c.text);
        EXPECT_EQ(host.status_caption_updates(), c.text[0] ? 4 : 0);
        EXPECT_EQ(rod->port_read8(1), c.port1);
    }
    rod->port_write8(1, 0x00);  // port 1 writes are ignored
    EXPECT_EQ(rod->port_read8(1), 0xFCu);
}

TEST_F(RodFixture, SensorFileIsReadAtMostOncePerHostSecond) {
    now.second = 10;
    dir.write("SENSOR.BIN", {100, 101, 102});
    EXPECT_EQ(value_of(0), 100);
    dir.write("SENSOR.BIN", {200, 201, 202});
    EXPECT_EQ(value_of(2), 102);  // same second: the values read before
    now.second = 11;
    EXPECT_EQ(value_of(2), 202);
    EXPECT_EQ(value_of(3), 255);

    // A second in which the file was missing is not looked at again.
    now.second = 12;
    std::filesystem::remove(dir.file("SENSOR.BIN"));
    EXPECT_EQ(value_of(0), 200);
    dir.write("SENSOR.BIN", {1, 2, 3});
    EXPECT_EQ(value_of(0), 200);
    now.second = 13;
    EXPECT_EQ(value_of(0), 1);
}

TEST_F(RodFixture, ShortLongOrMissingSensorFile) {
    // A new minute with the same second also counts as a new time.
    now.minute = 1;
    dir.write("SENSOR.BIN", {50});  // short: only channel 0 changes
    EXPECT_EQ(value_of(0), 50);
    EXPECT_EQ(value_of(1), 22);
    now.minute = 2;
    // big starts 9, 16, 23, so channel 1 reads 16.
    auto big = pattern(5000, 9);
    dir.write("SENSOR.BIN", big);
    EXPECT_EQ(value_of(1), big[1]);
    now.minute = 3;
    std::filesystem::remove(dir.file("SENSOR.BIN"));
    EXPECT_EQ(value_of(2), big[2]);  // missing: the values stay
    // A directory of that name yields no bytes either, so channel 0 stays at 9.
    std::filesystem::create_directory(dir.file("SENSOR.BIN"));
    now.minute = 4;
    EXPECT_EQ(value_of(0), big[0]);
}

}  // namespace
