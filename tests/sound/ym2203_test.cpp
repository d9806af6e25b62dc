#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "ground/state.h"
#include "sound/ym2203.h"
#include "sound_util.h"

using namespace sound_test;

namespace {

// Records every signal it receives.
struct SignalSink : DEVICE {
    using DEVICE::DEVICE;
    struct Call {
        int32_t id;
        uint32_t data, mask;
    };
    std::vector<Call> calls;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override { calls.push_back({id, data, mask}); }
};

// A processor whose every instruction takes 4 clocks.
struct FourClockCpu : DEVICE, Processor {
    using DEVICE::DEVICE;
    int32_t execute(int32_t) override { return 4; }
};

struct Ym2203Fixture : ::testing::Test {
    HostLink host;
    DeviceList list;
    Scheduler* ev = nullptr;
    YM2203* psg = nullptr;
    SignalSink* joystick = nullptr;
    SignalSink* port_a_sink = nullptr;

    void SetUp() override {
        new DEVICE(&host, &list);
        ev = new Scheduler(&host, &list);
        auto* cpu = new FourClockCpu(&host, &list);
        psg = new YM2203(&host, &list, *ev);
        joystick = new SignalSink(&host, &list);
        port_a_sink = new SignalSink(&host, &list);
        ev->cpu_table[0] = {cpu, 3579545, 0, 0};
        ev->cpu_count = 1;
        ev->add_sound_device(psg);
        psg->add_output(psg->port_b.outputs, joystick, 0, YM2203_PORT_B_JOYSTICK_SELECT);
        psg->add_output(psg->port_a.outputs, port_a_sink, 5, 0xFF);
        list.init_devices();
        ev->init_mixer(44100, 4410);
        ASSERT_TRUE(psg->chip->Configure(chip_clock, 44100));
        psg->chip->SetFMVolume(0.0);
        psg->chip->ssg.ApplyVolume(0.0);
        psg->generator_clock = 3579545;
        list.reset_devices();
    }

    void write(uint32_t reg, uint32_t value) {
        psg->port_write8(0, reg);
        psg->port_write8(1, value);
    }
    uint32_t read(uint32_t reg) {
        psg->port_write8(0, reg);
        return psg->port_read8(1);
    }
};

TEST_F(Ym2203Fixture, AddressLatchKeepsFourBits) {
    struct Case {
        uint32_t address_byte;
        uint32_t reg;
    };
    static constexpr Case cases[] = {{0x17, 7}, {0xF8, 8}, {0x2D, 13}, {0x40, 0}};
    for (const Case& c : cases) {
        psg->port_write8(0, c.address_byte);
        EXPECT_EQ(psg->address, c.reg);
        psg->port_write8(1, 0x0A);
        EXPECT_EQ(psg->chip->ssg.reg[c.reg], 0x0A) << "address byte " << c.address_byte;
    }
}

TEST_F(Ym2203Fixture, RegisterSevenReadsBackWhileTheShadowKeepsPortDirections) {
    write(7, 0xFF);
    EXPECT_EQ(read(7), 0xFFu);
    EXPECT_EQ(psg->mixer_shadow, 0xBF);
    write(7, 0x40);
    EXPECT_EQ(read(7), 0x40u);
    EXPECT_EQ(psg->mixer_shadow, 0x80);
}

TEST_F(Ym2203Fixture, DataReadsGiveTheGeneratorCopyAndEvenPortsFF) {
    write(1, 0xAB);
    write(13, 0x0E);
    EXPECT_EQ(read(1), 0xABu);  // the byte as written, not the 12-bit period
    EXPECT_EQ(read(13), 0x0Eu);
    EXPECT_EQ(psg->port_read8(0), 0xFFu);
}

// Port A reads are the joystick lines (bits 0-6) and the cassette bit (7),
// whatever was written; port B reads are the byte written.
TEST_F(Ym2203Fixture, PortReadsFollowTheWiring) {
    psg->set_signal(YM2203_IN_PORT_A, 0x6E, YM2203_PORT_A_JOYSTICK);
    psg->set_signal(YM2203_IN_PORT_A, 0xFF, YM2203_PORT_A_CASSETTE);
    write(14, 0x00);
    write(7, 0xC0);  // asks for both ports as outputs
    EXPECT_EQ(read(14), 0xEEu);
    psg->set_signal(YM2203_IN_PORT_A, 0x00, YM2203_PORT_A_CASSETTE);
    psg->set_signal(YM2203_IN_PORT_A, 0xFF, 0x01);
    EXPECT_EQ(read(14), 0x6Fu);

    psg->set_signal(YM2203_IN_PORT_B, 0x12, 0xFF);
    write(15, 0x40);
    EXPECT_EQ(read(15), 0x40u);
    write(7, 0x00);
    EXPECT_EQ(read(15), 0x40u);
}

// After a reset the first write goes out even when unchanged; repeats do not.
TEST_F(Ym2203Fixture, PortWritesAreSentWhenChangedOrFirstAfterReset) {
    struct Case {
        uint32_t reg;
        SignalSink* Ym2203Fixture::*sink;
        int32_t id;
        uint32_t mask;
    };
    for (const Case c : {Case{15, &Ym2203Fixture::joystick, 0, 0x40}, Case{14, &Ym2203Fixture::port_a_sink, 5, 0xFF}}) {
        SCOPED_TRACE(c.reg);
        SignalSink& sink = *(this->*c.sink);
        sink.calls.clear();
        write(c.reg, 0x00);  // equal to the power-on latch, still sent
        write(c.reg, 0x00);
        write(c.reg, 0x40);
        write(c.reg, 0x40);
        psg->reset_device();
        write(c.reg, 0x40);
        write(c.reg, 0x40);
        ASSERT_EQ(sink.calls.size(), 3u);
        const uint32_t values[] = {0x00, 0x40, 0x40};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(sink.calls[i].id, c.id);
            EXPECT_EQ(sink.calls[i].data, values[i]);
            EXPECT_EQ(sink.calls[i].mask, c.mask);
        }
    }
}

TEST_F(Ym2203Fixture, ResetKeepsShadowPortsAndMuteButResetsTheGenerator) {
    write(7, 0x2A);
    write(8, 15);
    write(15, 0x40);
    psg->set_signal(YM2203_IN_PORT_A, 0x55, 0xFF);
    psg->set_signal(YM2203_IN_MUTE, 1, 1);
    psg->reset_device();
    EXPECT_EQ(psg->mixer_shadow, 0xAA);
    EXPECT_EQ(psg->port_b.out_value, 0x40);
    EXPECT_EQ(psg->port_a.in_value, 0x55);
    EXPECT_TRUE(psg->muted);
    EXPECT_EQ(read(8), 0x00u);
    EXPECT_EQ(read(7), 0xFFu);
    EXPECT_EQ(read(15), 0x40u);
}

TEST_F(Ym2203Fixture, MuteSignalSilencesMixing) {
    write(7, 0x3F);
    write(8, 15);  // a constant -5461
    std::vector<int32_t> buffer(2 * 10, 0);
    psg->set_signal(YM2203_IN_MUTE, 0x04, 0x04);
    psg->mix_sound(buffer.data(), 10);
    for (int32_t v : buffer) ASSERT_EQ(v, 0);
    psg->set_signal(YM2203_IN_MUTE, 0x04, 0x03);
    psg->mix_sound(buffer.data(), 10);
    for (int32_t v : buffer) ASSERT_EQ(v, -5461);
}

TEST_F(Ym2203Fixture, ClockRatioIsChipClocksPerCpuClockIn20BitFixedPoint) {
    struct Case {
        int32_t generator;
        uint32_t cpu;
        int32_t ratio;
    };
    static constexpr Case cases[] = {
        {3579545, 3579545, 1 << 20},
        {3579545, 7159090, 1 << 19},
        {1789772, 3579545, 524288},  // 524287.85 rounded
        {2000000, 3579545, 585871},  // 585871.4
    };
    for (const Case& c : cases) {
        psg->generator_clock = c.generator;
        psg->on_timing_change(c.cpu, 60.0, 262);
        EXPECT_EQ(psg->clock_ratio, c.ratio) << c.generator << " / " << c.cpu;
    }
}

// Timer A at NA = 0 overflows after 1024 * 72 = 73728 chip clocks; a frame
// is 59659 CPU clocks.  The line updates carry CPU time to the timers.
TEST_F(Ym2203Fixture, LineUpdatesRunTheTimersOnChipClocks) {
    struct Case {
        int32_t generator;
        int frames_to_flag;
    };
    for (const Case c : {Case{3579545, 2}, Case{1789772, 3}}) {
        SCOPED_TRACE(c.generator);
        psg->generator_clock = c.generator;
        ev->frame_rate = 0.0;  // the next frame sends on_timing_change again
        ev->drive_frame();
        psg->chip->WriteRegister(0x27, 0x05);
        int frames = 0;
        while (!(psg->chip->ReadStatus() & 1) && frames < 10) {
            ev->drive_frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.frames_to_flag);
        psg->chip->WriteRegister(0x27, 0x10);
    }
}

// The whole path: registers through the ports, samples through the scheduler.
TEST_F(Ym2203Fixture, ToneReachesTheHostBufferThroughTheScheduler) {
    write(0, 254);
    write(1, 0);
    write(7, 0xFE);
    write(8, 15);
    std::vector<int32_t> left;
    for (int block = 0; block < 10; ++block) {
        const Scheduler::HostSound out = ev->fetch_host_sound();
        for (uint32_t i = 0; i < ev->buffer_samples; ++i) left.push_back(out.samples[2 * i]);
    }
    ASSERT_EQ(left.size(), 44100u);
    EXPECT_EQ(count_sign_changes(left), 880);
}

// A loaded state takes over from whatever the generator played before it:
// the same samples follow as after the save.
TEST_F(Ym2203Fixture, LoadedStateContinuesTheSavedSound) {
    auto mix_samples = [&](int32_t count) {
        std::vector<int32_t> buffer(2 * static_cast<size_t>(count), 0);
        psg->mix_sound(buffer.data(), count);
        return buffer;
    };
    for (auto [r, v] : {std::pair{0, 100}, {2, 37}, {6, 9}, {7, 0x34}, {8, 0x10}, {9, 13}, {10, 7}, {11, 30}, {13, 14}})
        write(r, v);
    mix_samples(1234);
    StateWriter saved;
    ASSERT_TRUE(psg->save_state(saved));
    const std::vector<int32_t> after_save = mix_samples(3000);

    for (auto [r, v] : {std::pair{0, 7}, {6, 2}, {7, 0x3E}, {8, 15}, {9, 0}, {10, 0}}) write(r, v);
    mix_samples(500);
    StateReader reader(saved.data.data(), saved.data.size(), false);
    std::memcpy(reader.chunk_tag, "PSG ", 4);  // the device list's part
    ASSERT_TRUE(psg->load_state(reader));
    EXPECT_EQ(mix_samples(3000), after_save);

    // An envelope position past the shape's 64 steps is refused.  It follows
    // the latch, the ports, the clock bookkeeping, the registers and the tones.
    std::vector<uint8_t> bad = saved.data;
    const size_t env_at = 2 + 2 * 3 + 1 + 4 + 4 + 1 + 16 + 3 * 4;
    for (size_t i = 0; i < 4; ++i) bad[env_at + i] = i == 3 ? 0x40 : 0x00;  // 0x40000000
    StateReader bad_reader(bad.data(), bad.size(), true);
    std::memcpy(bad_reader.chunk_tag, "PSG ", 4);
    EXPECT_FALSE(psg->load_state(bad_reader));
    EXPECT_EQ(bad_reader.reason, "envelope position out of range");
}

}  // namespace
