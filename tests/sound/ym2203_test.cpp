#include <gtest/gtest.h>

#include <algorithm>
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
    // Kept in order of arrival with the arguments unchanged, so a test can tell a suppressed
    // repeat from a signal that was sent.
    std::vector<Call> calls;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override { calls.push_back({id, data, mask}); }
};

// A processor whose every instruction takes 4 clocks.
struct FourClockCpu : DEVICE, Processor {
    using DEVICE::DEVICE;
    // The clock budget passed in is ignored. Frames can run with no memory or program behind the
    // processor.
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

    // Port 0 takes the register number and port 1 the data. The latch stays on this register
    // afterwards.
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
    // The upper four bits of the address byte are dropped: 0x2D & 0x0F = 13, and 0x40 selects
    // register 0.
    static constexpr Case cases[] = {{0x17, 7}, {0xF8, 8}, {0x2D, 13}, {0x40, 0}};
    for (const Case& c : cases) {
        psg->port_write8(0, c.address_byte);
        EXPECT_EQ(psg->address, c.reg);
        psg->port_write8(1, 0x0A);
        EXPECT_EQ(psg->chip->ssg.reg[c.reg], 0x0A) << "address byte " << c.address_byte;
    }
}

TEST_F(Ym2203Fixture, RegisterSevenReadsBackAndItsShadowKeepsThePortDirections) {
    write(7, 0xFF);
    EXPECT_EQ(read(7), 0xFFu);
    EXPECT_EQ(psg->mixer_shadow, 0xFF);
    write(7, 0x40);
    EXPECT_EQ(read(7), 0x40u);
    EXPECT_EQ(psg->mixer_shadow, 0x40);
}

TEST_F(Ym2203Fixture, DataReadsGiveTheGeneratorCopyAndEvenPortsFF) {
    write(1, 0xAB);
    write(13, 0x0E);
    EXPECT_EQ(read(1), 0xABu);  // the byte as written, not the 12-bit period
    EXPECT_EQ(read(13), 0x0Eu);
    EXPECT_EQ(psg->port_read8(0), 0xFFu);
}

// A port read as an input gives what its pins present: port A the joystick
// lines (bits 0-6) and the cassette bit (7), port B (undriven) 0xFF; as an
// output (register 7 bit 6 for A, bit 7 for B) the byte last written.
TEST_F(Ym2203Fixture, PortReadsFollowTheirDirection) {
    psg->set_signal(YM2203_IN_PORT_A, 0x6E, YM2203_PORT_A_JOYSTICK);
    psg->set_signal(YM2203_IN_PORT_A, 0xFF, YM2203_PORT_A_CASSETTE);
    write(14, 0x00);
    write(15, 0x40);
    write(7, 0x80);  // A input, B output
    EXPECT_EQ(read(14), 0xEEu);
    EXPECT_EQ(read(15), 0x40u);
    psg->set_signal(YM2203_IN_PORT_A, 0x00, YM2203_PORT_A_CASSETTE);
    psg->set_signal(YM2203_IN_PORT_A, 0xFF, 0x01);
    EXPECT_EQ(read(14), 0x6Fu);
    write(7, 0x40);  // A output, B input
    EXPECT_EQ(read(14), 0x00u);
    EXPECT_EQ(read(15), 0xFFu);
    psg->set_signal(YM2203_IN_PORT_B, 0x12, 0xFF);
    EXPECT_EQ(read(15), 0x12u);
    write(7, 0xC0);
    EXPECT_EQ(read(15), 0x40u);
}

// After a reset the first write goes out even when unchanged; repeats do not.
TEST_F(Ym2203Fixture, PortWritesAreSentWhenChangedOrFirstAfterReset) {
    struct Case {
        uint32_t reg;
        // A pointer to member lets the table name a sink of the fixture; it is resolved through
        // `this` inside the loop.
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
        // Of six writes three go out: the first 0x00, the change to 0x40, and the 0x40 repeated
        // after the reset.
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
    write(7, 0xAA);  // port B an output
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
    write(0, 20);
    write(7, 0x3E);
    write(8, 15);
    BandLimitedSynth synth;
    synth.init(44100, 300);
    std::vector<int32_t> buffer(2 * 100, 0);
    psg->set_signal(YM2203_IN_MUTE, 0x04, 0x04);
    psg->mix_sound(synth, 0, uint64_t{100} << 32);
    synth.read(buffer.data(), 100);
    for (int32_t v : buffer) ASSERT_EQ(v, 0);
    psg->set_signal(YM2203_IN_MUTE, 0x04, 0x03);
    psg->mix_sound(synth, 0, uint64_t{100} << 32);
    synth.read(buffer.data(), 100);
    EXPECT_GT(*std::max_element(buffer.begin(), buffer.end()), 4000);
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
        // The ratio is generator clock / CPU clock * 2^20, rounded to nearest, so half speed gives
        // 524288.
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
    // At full speed one frame gives 59659 chip clocks, short of 73728, and two give 119318. At
    // half speed two frames give about 59659 and three about 89488, hence 2 and 3.
    for (const Case c : {Case{3579545, 2}, Case{1789772, 3}}) {
        SCOPED_TRACE(c.generator);
        psg->generator_clock = c.generator;
        ev->frame_rate = 0.0;  // the next frame sends on_timing_change again
        // Runs before the timer starts, so the new clock ratio is already in force for the frames
        // that are counted.
        ev->drive_frame();
        // Loads timer A and enables its flag. The write goes straight to the chip because the port
        // latch keeps four bits and would turn 0x27 into 7.
        psg->chip->WriteRegister(0x27, 0x05);
        int frames = 0;
        // The limit of 10 frames turns a flag that never rises into a failed comparison, not an
        // endless loop.
        while (!(psg->chip->ReadStatus() & 1) && frames < 10) {
            ev->drive_frame();
            ++frames;
        }
        EXPECT_EQ(frames, c.frames_to_flag);
        // Clears timer A's flag and stops the timer, so the next case does not start with the flag
        // already up.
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
    // Once the output stage has taken the DC away, the tone crosses zero at
    // its edges only.
    left.erase(left.begin(), left.begin() + 22050);
    EXPECT_EQ(count_sign_changes(left), 440);
}

// A loaded state takes over from whatever the generator played before it:
// the same output follows as after the save.
TEST_F(Ym2203Fixture, LoadedStateContinuesTheSavedSound) {
    auto changes = [&](uint32_t ticks) {
        std::vector<FM::Ssg::Change> c;
        psg->chip->ssg.Run(ticks, c);
        return c;
    };
    auto same = [](const std::vector<FM::Ssg::Change>& a, const std::vector<FM::Ssg::Change>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].tick != b[i].tick || a[i].level != b[i].level) return false;
        return true;
    };
    for (auto [r, v] : {std::pair{0, 100}, {2, 37}, {6, 9}, {7, 0x34}, {8, 0x10}, {9, 13}, {10, 7}, {11, 30}, {13, 14}})
        write(r, v);
    changes(1234);
    StateWriter saved;
    ASSERT_TRUE(psg->save_state(saved));
    const std::vector<FM::Ssg::Change> after_save = changes(3000);
    ASSERT_GT(after_save.size(), 100u);

    for (auto [r, v] : {std::pair{0, 7}, {6, 2}, {7, 0x3E}, {8, 15}, {9, 0}, {10, 0}}) write(r, v);
    changes(500);
    StateReader reader(saved.data.data(), saved.data.size(), false);
    std::memcpy(reader.chunk_tag, "PSG ", 4);  // the device list's part
    ASSERT_TRUE(psg->load_state(reader));
    std::vector<FM::Ssg::Change> after_load = changes(3000);
    // The level before the first tick is the saved one, given again.
    ASSERT_FALSE(after_load.empty());
    if (after_load[0].tick == 0) after_load.erase(after_load.begin());
    EXPECT_TRUE(same(after_load, after_save));

    // A noise position past the sequence is refused.  It follows the latch,
    // the ports, the clock bookkeeping, the registers and the tones.
    std::vector<uint8_t> bad = saved.data;
    const size_t noise_at = 2 + 2 * 3 + 1 + 4 + 4 + 1 + 16 + 3 * 4 + 1;
    for (size_t i = 0; i < 4; ++i) bad[noise_at + i] = i == 2 ? 0x02 : 0x00;  // 131072
    StateReader bad_reader(bad.data(), bad.size(), true);
    std::memcpy(bad_reader.chunk_tag, "PSG ", 4);
    EXPECT_FALSE(psg->load_state(bad_reader));
    EXPECT_EQ(bad_reader.reason, "noise position out of range");
}

// A state written before the SSG counted ticks still loads: its tone bits,
// the tones' places in their half-cycles and the envelope's place carry over.
TEST_F(Ym2203Fixture, StateOfTheEarlierLayoutLoads) {
    StateWriter w;
    w.begin("PSG ");
    w.put<uint8_t>(8);     // address
    w.put<uint8_t>(0x80);  // mixer shadow
    for (int p = 0; p < 2; ++p) {
        w.put<uint8_t>(0xFF);
        w.put<uint8_t>(0x3F);
        w.put_bool(false);
    }
    w.put_bool(false);  // muted
    w.put<uint32_t>(0);
    w.put<uint32_t>(0);
    w.put_bool(true);
    uint8_t reg[16] = {100, 0, 0, 1, 0, 0, 0, 0x3E, 15, 0x10, 0, 0, 1, 13, 0xFF, 0xFF};
    w.put_array(reg);
    w.put<uint32_t>(0x06000000);  // tone A: high, half-way through its half-cycle
    w.put<uint32_t>(0);
    w.put<uint32_t>(0);
    w.put<uint32_t>(0x25000000);  // envelope step 37: second half, step 5
    w.put<uint32_t>(12345);       // noise counter
    w.put<uint32_t>(7);           // channel mask
    w.put<uint8_t>(13);           // envelope shape row
    w.put<uint32_t>(0);           // prescaler
    w.put<uint8_t>(0);
    w.put<uint8_t>(0);
    w.put<uint8_t>(0);
    w.put<uint8_t>(0);
    w.put<int32_t>(0);
    w.put<int32_t>(0);
    for (int i = 0; i < 256; ++i) w.put<uint8_t>(0);
    w.put<uint8_t>(0);  // status
    StateReader r(w.data.data(), w.data.size(), false);
    std::memcpy(r.chunk_tag, "PSG ", 4);
    ASSERT_TRUE(psg->load_state(r)) << r.reason;
    EXPECT_TRUE(r.at_end());
    const FM::Ssg& ssg = psg->chip->ssg;
    EXPECT_EQ(ssg.tone_bits, 1u);
    EXPECT_EQ(ssg.tone_count[0], 50u);
    EXPECT_TRUE(ssg.env_holding);  // shape 13 rises once and holds at the top
    EXPECT_EQ(ssg.EnvelopeStep(), 31u);
    EXPECT_EQ(ssg.Output(), 2 * 10922);  // A's tone high, B held at the envelope's top
}

}  // namespace
