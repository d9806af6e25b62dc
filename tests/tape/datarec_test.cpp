// The data recorder device: play and record state machine, timing, messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_limit.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "tape/datarec.h"
#include "tape_fixtures.h"

using namespace tape_test;

namespace {

// Each byte is widened before its shift, since a plain byte promotes to int and a top byte of 0x80
// or more shifted by 24 would reach the sign bit. The caller must check the size first: b[at + 3]
// has to exist.
uint32_t le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The sound chip's port A input: keeps the last value on bit 7.
struct PortA : DEVICE {
    using DEVICE::DEVICE;
    // 0x55 has bit 7 clear, so a high first sample shows up as a change of bit7().
    uint32_t value = 0x55;
    int deliveries = 0;
    // Only the bits in mask are replaced: data 0xFF with mask 0x80 turns 0x55 into 0xD5. A
    // delivery counts even when it repeats the old level, which lets a test prove that no signal
    // was sent at all.
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override {
        if (id != 0) return;
        value = (value & ~mask) | (data & mask);
        ++deliveries;
    }
    bool bit7() const { return value & 0x80; }
};

// 48000 samples per second: 20.83 us, booked as 75 clocks.
constexpr int32_t tick_clocks = 75;

// Each test gets a fresh recorder wired to a PortA and moves emulated time itself through ticks()
// or dispatch_events(); nothing advances between those calls.
class Recorder : public ::testing::Test {
protected:
    // The recorder's output is connected as id 0 with mask 0x80, the id PortA accepts and the bit
    // bit7() looks at. The CPU entry has a clock of 3579545 Hz but no device, because these tests
    // run events without executing instructions.
    Recorder() {
        new DEVICE(&host, &list);
        ev = new Scheduler(&host, &list);
        rec = new DATAREC(&host, &list, *ev);
        port = new PortA(&host, &list);
        rec->add_output(rec->outputs, port, 0, 0x80);
        ev->cpu_table[0] = {nullptr, 3579545, 0, 0};
        ev->cpu_count = 1;
        list.init_devices();
        // Clock 0 means "not measuring": start the clock off it.
        ev->dispatch_events(1000);
    }

    // At 3579545 Hz a 48000 Hz sample lasts 74.57 clocks, rounded to 75. One call may span many
    // samples, and the recorder handles each one that falls due within it.
    void ticks(int n) { ev->dispatch_events(n * tick_clocks); }
    // "Off" is sent as 0xFE, with all bits outside the mask set, so it works only if the recorder
    // looks at bit 0 alone. write_bit() does the same with 0xDF and bit 5.
    void motor(bool on) { rec->set_signal(DATAREC_IN_MOTOR, on ? 0xFF : 0xFE, 0x01); }
    void write_bit(bool high) { rec->set_signal(DATAREC_IN_WRITE, high ? 0xFF : 0xDF, 0x20); }
    std::string status() const { return host.status_text; }

    // A run-length ".cas" tape: FF FF FF 00 00 FF.
    std::string six_sample_tape() {
        const std::string path = dir.file("six.cas");
        // Bit 7 of a run byte is the level and the low seven bits are the number of samples: 0x83
        // is three high, 0x02 two low, 0x81 one high.
        write_file(path, {0x83, 0x02, 0x81});
        return path;
    }

    TempDir dir;
    HostLink host;
    DeviceList list;
    Scheduler* ev = nullptr;
    DATAREC* rec = nullptr;
    PortA* port = nullptr;
};

TEST_F(Recorder, LoadedTapeWaitsForTheMotor) {
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    EXPECT_TRUE(rec->is_playing());
    EXPECT_FALSE(rec->is_recording());
    EXPECT_TRUE(port->bit7()) << "the output shows the first sample at once";
    ticks(10);
    EXPECT_EQ(rec->position, 0) << "nothing ticks while the motor is off";
    // A tick_slot of -1 means that no sample event is pending.
    EXPECT_EQ(rec->tick_slot, -1);

    motor(true);
    EXPECT_EQ(status(), "CMT: Play (0 %)");
    EXPECT_NE(rec->tick_slot, -1);
    motor(false);
    // The tape position picks the text: stopping at 0 names the beginning of the tape, while a
    // stop part-way shows a bare "CMT: Stop".
    EXPECT_EQ(status(), "CMT: Stop (Beginning-of-Tape)");
    EXPECT_EQ(rec->tick_slot, -1);
    EXPECT_EQ(rec->position, 0);
}

TEST_F(Recorder, PlaysOneSamplePerTickAndStopsAtTheEnd) {
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    motor(true);
    // Five entries for six samples: the sixth is high, but playing it ends the tape and forces the
    // output to 0, so its level is not seen after the tick.
    const bool expected[] = {true, true, true, false, false};
    for (int i = 0; i < 5; ++i) {
        ticks(1);
        EXPECT_EQ(port->bit7(), expected[i]) << "tick " << i;
        EXPECT_EQ(rec->get_signal(0), expected[i] ? 1u : 0u);
        // The percentage is taken from the position before the sample is played: 0, 16, 33, 50, 66
        // with integer division.
        EXPECT_EQ(status(), "CMT: Play (" + std::to_string(i * 100 / 6) + " %)");
    }
    // The last sample ends the tape: motor off, output 0.
    ticks(1);
    EXPECT_EQ(rec->position, 6);
    EXPECT_FALSE(rec->motor);
    EXPECT_FALSE(port->bit7());
    EXPECT_EQ(status(), "CMT: Stop (End-of-Tape)");
    EXPECT_EQ(rec->tick_slot, -1);
    const int deliveries = port->deliveries;
    ticks(20);
    EXPECT_EQ(port->deliveries, deliveries);
}

TEST_F(Recorder, MotorOffHalfWayAndOnAgainResumes) {
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    motor(true);
    ticks(2);
    motor(false);
    EXPECT_EQ(status(), "CMT: Stop");
    ticks(5);
    EXPECT_EQ(rec->position, 2);
    motor(true);
    // Two of six samples are played, and 2 * 100 / 6 gives 33. The next two ticks play samples 2
    // (high) and 3 (low), leaving the position at 4.
    EXPECT_EQ(status(), "CMT: Play (33 %)");
    ticks(2);
    EXPECT_FALSE(port->bit7()) << "sample 3 is low";
    EXPECT_EQ(rec->position, 4);
}

TEST_F(Recorder, RunLengthTapePlaysEachRunAndSkipsEmptyBytes) {
    // A MZ tape in memory: 2 high, (0 low), 1 low, 3 high.
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    // The loaded tape is turned into a run-length one by hand. With sample_mode off, length counts
    // run bytes rather than samples, and the six bytes already loaded leave room for these four.
    rec->sample_mode = false;
    rec->length = 4;
    rec->samples[0] = 0x82;
    rec->samples[1] = 0x00;
    rec->samples[2] = 0x01;
    rec->samples[3] = 0x83;
    motor(true);
    std::vector<bool> played;
    for (int i = 0; i < 6; ++i) {
        ticks(1);
        played.push_back(port->bit7());
    }
    // Six ticks cover 2 + 1 + 3 samples, so the 0x00 byte must take no tick of its own.
    EXPECT_EQ(played, (std::vector<bool>{true, true, false, true, true, true}));
    // In this mode the end is noticed only when a tick finds no further run, one tick after the
    // last sample. A tape in sample mode stops on the last sample itself.
    EXPECT_TRUE(rec->motor);
    ticks(1);
    EXPECT_FALSE(rec->motor);
    EXPECT_FALSE(port->bit7());
    EXPECT_EQ(status(), "CMT: Stop (End-of-Tape)");
}

TEST_F(Recorder, MoreThanTenChangesInAFrameRunUnpaced) {
    // Alternating samples: every tick after the first changes the output.
    Bytes alternating;
    // Sixty runs of one sample each outlast the 46 ticks played below, so the end of the tape does
    // not disturb the counts.
    for (int i = 0; i < 60; ++i) alternating.push_back(i % 2 ? 0x01 : 0x81);
    const std::string path = dir.file("alt.cas");
    write_file(path, alternating);
    ASSERT_TRUE(rec->open_play(path.c_str()));
    motor(true);
    struct Frame {
        int ticks;
        bool fast;
    } frames[] = {{11, false}, {12, true}, {12, true}, {10, false}, {1, false}};
    // 11 ticks from the start make 10 changes (the first sample is already shown).
    for (const Frame& f : frames) {
        // The limit is strict: 12 changes switch fast_forward on, and the later frame with exactly
        // 10 switches it off again. on_frame() clears the count, so no frame inherits changes from
        // the one before.
        ticks(f.ticks);
        rec->on_frame();
        EXPECT_EQ(ev->fast_forward, f.fast) << f.ticks;
        EXPECT_EQ(rec->changes, 0);
    }
}

TEST_F(Recorder, RecordingChangesCountTowardsFastForward) {
    ASSERT_TRUE(rec->open_record(dir.file("r.cas").c_str()));
    for (int i = 0; i < 11; ++i) write_bit(i % 2 == 0);
    rec->on_frame();
    EXPECT_FALSE(ev->fast_forward) << "motor off: the changes do not count";
    motor(true);
    // Inverting the recorder's own input_level makes every call a real change, whatever level the
    // previous loop left behind.
    for (int i = 0; i < 11; ++i) write_bit(!rec->input_level);
    rec->on_frame();
    EXPECT_TRUE(ev->fast_forward);
    for (int i = 0; i < 10; ++i) write_bit(!rec->input_level);
    rec->on_frame();
    EXPECT_FALSE(ev->fast_forward);
}

TEST_F(Recorder, WavRecordingStoresTheDutyCycleOfEachTick) {
    const std::string path = dir.file("rec.wav");
    ASSERT_TRUE(rec->open_record(path.c_str()));
    EXPECT_TRUE(rec->is_recording());
    // The level is set before the motor starts, so the first tick is high from its very first
    // clock.
    write_bit(true);
    motor(true);
    EXPECT_EQ(status(), "CMT: Record");
    ticks(1);  // high throughout
    ev->dispatch_events(30);
    write_bit(false);
    // 30 + 45 clocks complete the second tick. It was high for 30 of them, so its sample is 30 *
    // 255 / 75 = 102.
    ev->dispatch_events(45);  // 30 of 75 clocks high
    ticks(1);                 // low throughout
    motor(false);
    EXPECT_EQ(status(), "CMT: Stop");
    rec->reset_device();  // a machine reset completes the file
    EXPECT_FALSE(rec->is_recording());

    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 44u + 3);
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), (Bytes{255, 30 * 255 / 75, 0}));
    Bytes header;
    put_text(header, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 of header plus 3 samples makes 47, stored
    // as 39.
    put32(header, 47 - 8);
    put_text(header, "WAVEfmt ");
    put32(header, 16);
    put16(header, 1);
    put16(header, 1);
    put32(header, 48000);
    // Bytes per second equal the sample rate because a frame is one 8-bit mono sample.
    put32(header, 48000);
    put16(header, 1);
    put16(header, 8);
    put_text(header, "data");
    put32(header, 3);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), header);

    // The recording plays back through the WAV loader.
    host.settings.WaveShaper = false;
    ASSERT_TRUE(rec->open_play(path.c_str()));
    EXPECT_EQ(rec->length, 3);
    EXPECT_EQ(rec->tape_rate, 48000);
}

TEST_F(Recorder, UpperCaseWavGetsAHeaderAndCasGetsRunBytes) {
    for (const char* name : {"UP.WAV", "mixed.Wav"}) {
        const std::string path = dir.file(name);
        ASSERT_TRUE(rec->open_record(path.c_str()));
        motor(true);
        ticks(5);
        motor(false);
        rec->unload_tape();
        const Bytes file = read_file(path);
        // 44 header bytes and one byte for each of the 5 ticks.
        ASSERT_EQ(file.size(), 49u) << name;
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF") << name;
    }

    // 200 ticks high from a high start: one full run and one of 73.
    write_bit(true);
    const std::string path = dir.file("run.cas");
    ASSERT_TRUE(rec->open_record(path.c_str()));
    motor(true);
    ticks(200);
    rec->unload_tape();
    // A run holds at most 127 samples, so 200 splits into 127 (0x80 + 127 = 0xFF) and 73 (0x80 +
    // 73 = 0xC9). The second run is still open when the tape is unloaded, and unloading has to
    // write it.
    EXPECT_EQ(read_file(path), (Bytes{0xFF, 0xC9}));

    // From a low start the level change opens a new run.
    write_bit(false);
    ASSERT_TRUE(rec->open_record(path.c_str()));
    motor(true);
    ticks(3);
    write_bit(true);
    ticks(2);
    rec->unload_tape();
    EXPECT_EQ(read_file(path), (Bytes{0x03, 0x82}));
}

TEST_F(Recorder, LongRecordingFlushesWholeBuffers) {
    const std::string path = dir.file("long.wav");
    ASSERT_TRUE(rec->open_record(path.c_str()));
    write_bit(true);
    motor(true);
    // The extra 100 samples overrun the buffer, so the file needs both a full flush and the
    // remainder written on unloading.
    const int total = DATAREC::record_buffer + 100;
    ticks(total);
    rec->unload_tape();
    const Bytes file = read_file(path);
    ASSERT_EQ(file.size(), 44u + total);
    EXPECT_EQ(file[44], 255);
    EXPECT_EQ(file.back(), 255);
}

// One emulated second: 60 frames of 800 ticks at 48 kHz.
TEST_F(Recorder, ARecordingIsOnTheDiskWithinASecondAndReplacesTheOldTapeOnlyThen) {
    for (const char* name : {"sec.wav", "sec.cas"}) {
        const std::string path = dir.file(name);
        write_file(path, {1, 2, 3});
        write_bit(true);
        ASSERT_TRUE(rec->open_record(path.c_str()));
        motor(true);
        // Opening for recording must leave the existing file alone; its contents are replaced only
        // once there are samples to write.
        EXPECT_EQ(read_file(path), (Bytes{1, 2, 3})) << "nothing recorded yet";
        for (int frame = 0; frame < DATAREC::flush_frames; ++frame) {
            ticks(800);
            rec->on_frame();
        }
        // Still recording: what a killed program would leave.
        const Bytes file = read_file(path);
        // name[4] is the first letter of the extension. Only the WAV file has a header, and its
        // two size fields must already match the data while recording goes on.
        if (name[4] == 'w') {
            ASSERT_EQ(file.size(), 44u + 48000) << name;
            EXPECT_EQ(le32(file, 40), 48000u);
            EXPECT_EQ(le32(file, 4), file.size() - 8);
        } else {
            // Complete runs of 127 samples; the one being counted follows.
            EXPECT_EQ(file.size(), 48000u / 127) << name;
            // 48000 / 127 gives 377 whole runs; the remaining 121 samples belong to the run still
            // open and are not in the file yet.
            EXPECT_EQ(file[0], 0xFF);
        }
        rec->unload_tape();
    }
}

TEST_F(Recorder, AWriteErrorEndsTheRecordingAndSaysSo) {
    const std::string path = dir.file("full.wav");
    ASSERT_TRUE(rec->open_record(path.c_str()));
    motor(true);
    {
        // 1000 bytes is far less than the 44 + 48000 of the first flush. The limit is scoped to
        // this block, so it covers only the recording loop, which stops as soon as the recorder
        // gives up.
        FileSizeLimit full(1000);
        for (int frame = 0; frame < DATAREC::flush_frames && rec->is_recording(); ++frame) {
            ticks(800);
            rec->on_frame();
        }
    }
    EXPECT_FALSE(rec->is_recording());
    EXPECT_EQ(status(), "CMT: Write error in " + path);
    EXPECT_TRUE(host.write_error);
    // Unloading after the failure must not bring the file back by writing the samples left over.
    rec->unload_tape();
    EXPECT_FALSE(std::filesystem::exists(path)) << "the first write failed: no file";
}

TEST_F(Recorder, FilesThatCannotBeOpenedLeaveTheRecorderIdle) {
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    const std::string missing = dir.file("missing.cas");
    EXPECT_FALSE(rec->open_play(missing.c_str()));
    EXPECT_FALSE(rec->is_playing()) << "the old tape is closed first";

    const std::string folder = dir.file("folder.p6");
    // A folder with a tape's extension is tried because some systems let a directory be opened for
    // reading and fail only at the read.
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(rec->open_play(folder.c_str()));

    const std::string unknown = dir.file("tape.xyz");
    // 0x85 would be a valid run byte in a .cas file, so the refusal comes from the extension, not
    // the contents.
    write_file(unknown, {0x85});
    EXPECT_FALSE(rec->open_play(unknown.c_str()));
    const std::string broken = dir.file("broken.tap");
    write_file(broken, {'T', 'A', 'P', 'E', 0, 0});
    EXPECT_FALSE(rec->open_play(broken.c_str()));
    EXPECT_FALSE(rec->is_playing());

    const std::string bad_dir = dir.file("no/such/dir/out.wav");
    EXPECT_FALSE(rec->open_record(bad_dir.c_str()));
    EXPECT_FALSE(rec->is_recording());
    // With neither a tape nor a recording open, turning the motor on must not schedule a tick.
    motor(true);
    EXPECT_EQ(rec->tick_slot, -1);
    EXPECT_FALSE(port->bit7());
}

TEST_F(Recorder, OpeningANewTapeClosesTheRecordingAndEjectClearsTheOutput) {
    const std::string recording = dir.file("first.cas");
    write_bit(true);
    ASSERT_TRUE(rec->open_record(recording.c_str()));
    motor(true);
    ticks(4);
    ASSERT_TRUE(rec->open_play(six_sample_tape().c_str()));
    // The four high samples were still an open run, so opening the new tape has to finish the
    // recording with 0x84 before anything else is loaded.
    EXPECT_EQ(read_file(recording), (Bytes{0x84}));
    EXPECT_TRUE(rec->is_playing());
    EXPECT_TRUE(port->bit7());
    EXPECT_NE(rec->tick_slot, -1) << "the motor is still on: the new tape plays";

    // The motor is still on and the output high here, so unloading itself has to cancel the
    // pending tick and drop the output to 0.
    rec->unload_tape();
    EXPECT_FALSE(rec->is_playing());
    EXPECT_FALSE(port->bit7());
    EXPECT_EQ(rec->tick_slot, -1);
    EXPECT_EQ(rec->length, 0);
}

}  // namespace
