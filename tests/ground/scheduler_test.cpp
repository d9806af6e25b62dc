#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ground/band_limited.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"

namespace {

// A device that reads the scheduler's time.
struct Timed : DEVICE {
    Timed(HostLink* host, DeviceList* list, Scheduler& scheduler_) : DEVICE(host, list), scheduler(scheduler_) {}
    uint32_t clock_now() const { return scheduler.clock_now(); }
    Scheduler& scheduler;
};

// A CPU whose every step costs the next clock count of a script (the last one repeats).
struct FakeCpu : Timed, Processor {
    using Timed::Timed;
    std::vector<int32_t> script{4};
    size_t next = 0;
    int64_t steps = 0;
    bool record_starts = false;
    std::vector<uint32_t> starts;  // event time at which each step began
    int32_t execute(int32_t) override {
        ++steps;
        if (record_starts) starts.push_back(clock_now());
        const int32_t c = script[next];
        if (next + 1 < script.size()) ++next;
        return c;
    }
};

// Records timer callbacks with the event time they saw, and timing changes.
struct Recorder : Timed {
    using Timed::Timed;
    struct Fired {
        int32_t id;
        uint32_t at;
    };
    std::vector<Fired> fired;
    std::vector<int32_t> lines;
    int timing_changes = 0;
    uint32_t timing_clock = 0;
    double timing_fps = 0;
    int32_t timing_lines = 0;
    void on_timer(int32_t id) override { fired.push_back({id, clock_now()}); }
    void on_timing_change(uint32_t clock, double fps, int32_t lines_) override {
        ++timing_changes;
        timing_clock = clock;
        timing_fps = fps;
        timing_lines = lines_;
    }
    void on_line(int32_t line, int32_t) override { lines.push_back(line); }
};

// Adds whole samples, +value and -value by turns (nothing for the output
// stage's high-pass to take away).
struct AlternatingSound : DEVICE {
    using DEVICE::DEVICE;
    int32_t value = 0;
    uint64_t made = 0;
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) override {
        const uint64_t first = (from + 0xFFFFFFFFu) >> 32, end = (to + 0xFFFFFFFFu) >> 32;
        int32_t* s = synth.samples_at(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
        for (uint64_t i = first; i < end; ++i) *s++ += (made++ & 1) ? -value : value;
    }
};

// Its level as steps: a change takes effect at the start of the next span.
struct LevelSound : Timed {
    using Timed::Timed;
    int32_t level = 0, emitted = 0;
    std::vector<uint64_t> step_times;
    int calls = 0;
    void mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t) override {
        ++calls;
        if (level == emitted) return;
        synth.add_step(from, level - emitted);
        step_times.push_back(from);
        emitted = level;
    }
};

struct EventTest : ::testing::Test {
    HostLink host;
    DeviceList list;
    DEVICE* null_device = new DEVICE(&host, &list);
    Scheduler* ev = new Scheduler(&host, &list);
    FakeCpu* cpu = new FakeCpu(&host, &list, *ev);
    Recorder* rec = new Recorder(&host, &list, *ev);

    void SetUp() override {
        ev->cpu_table[0] = {cpu, 3579545, 0, 0};
        ev->cpu_count = 1;
        list.init_devices();
    }
    // Runs a frame with geometry computed, without any CPU.
    void geometry_only() {
        ev->cpu_count = 0;
        ev->drive_frame();
        ev->cpu_count = 1;
    }
};

TEST_F(EventTest, FirstFrameComputesGeometryAndTellsEveryDeviceOnce) {
    ev->drive_frame();
    int32_t total = 0, long_lines = 0;
    for (int32_t i = 0; i < ev->line_count; ++i) {
        total += ev->line_clocks[i];
        long_lines += ev->line_clocks[i] == 228;
        ASSERT_TRUE(ev->line_clocks[i] == 227 || ev->line_clocks[i] == 228) << i;
    }
    EXPECT_EQ(ev->line_count, 262);
    EXPECT_EQ(total, 59659);
    EXPECT_EQ(long_lines, 185);
    for (int i : {0, 1, 2, 4, 5, 7}) EXPECT_EQ(ev->line_clocks[i], 228) << i;
    for (int i : {3, 6, 10, 13}) EXPECT_EQ(ev->line_clocks[i], 227) << i;
    ev->drive_frame();
    EXPECT_EQ(rec->timing_changes, 1);
    EXPECT_EQ(rec->timing_clock, 3579545u);
    EXPECT_EQ(rec->timing_fps, 60.0);
    EXPECT_EQ(rec->timing_lines, 262);
    // The CPU ran the whole frame in 4-clock steps: the event clock followed it.
    EXPECT_EQ(ev->event_clock, 2u * 59659);
}

TEST_F(EventTest, SamplesPerLineAtHostRates) {
    for (auto [rate, expected] : {std::pair{48000u, 3127u}, {44100u, 2873u}, {2000u, 130u}}) {
        ev->init_mixer(rate, 1024);
        ev->frame_rate = 0;  // force the geometry again
        geometry_only();
        EXPECT_EQ(ev->samples_per_line, expected) << rate;
    }
}

TEST_F(EventTest, InstructionRunningPastTheLineEndIsCarriedOver) {
    // Line 0 has 228 clocks: 56 steps of 4 and one of 2 leave 2 clocks, then an 11-clock
    // instruction starts and runs 9 clocks into line 1.
    std::vector<int32_t> script(56, 4);
    script.push_back(2);
    script.push_back(11);
    script.push_back(4);
    cpu->script = script;
    cpu->record_starts = true;
    ev->drive_frame();
    ASSERT_EQ(ev->line_clocks[0], 228);
    ASSERT_GT(cpu->starts.size(), 60u);
    EXPECT_EQ(cpu->starts[57], 226u);  // the 11-clock instruction, 2 clocks before the line end
    // Line 1 first moves event time over the 9 clocks of overrun, then runs the CPU:
    // the next instruction starts at 237; 55 steps of 4 then use the 219 clocks left in
    // line 1 and 1 clock of line 2.
    EXPECT_EQ(cpu->starts[58], 237u);
    EXPECT_EQ(cpu->starts[58 + 55], 228u + 228u + 1u);
}

TEST_F(EventTest, OverrunIsDispatchedAtTheStartOfTheNextLine) {
    // Steps of 11 clocks: each line ends in an overrun the next one pays back.
    cpu->script = {11};
    ev->drive_frame();
    // After a whole frame, the CPU used every clock of event time and at most one step more.
    const int64_t cpu_clocks = cpu->steps * 11;
    EXPECT_GE(cpu_clocks, 59659);
    EXPECT_LT(cpu_clocks, 59659 + 11);
    EXPECT_EQ(static_cast<int64_t>(ev->event_clock), 59659 + (cpu_clocks - 59659) + ev->clock_balance);
}

TEST_F(EventTest, SpeedShiftScalesCpuClocksAndCarriesTheRemainder) {
    host.settings.cpu_speed_setting = 2;
    ev->apply_config();
    EXPECT_EQ(ev->cpu_speed_shift, 2);
    // At x4 an 8-clock step moves event time by 2; a 5-clock step by 1 with 1 scaled clock
    // carried, so every step's clocks end up as event time or in cpu_remainder.
    for (int32_t clocks : {8, 5}) {
        cpu->script = {clocks};
        cpu->next = 0;
        cpu->steps = 0;
        ev->reset_device();
        ev->drive_frame();
        const int64_t scaled = cpu->steps * clocks;
        const int64_t event_time = 59659 - ev->clock_balance;  // clock_balance <= 0: the overrun
        EXPECT_EQ(scaled, 4 * event_time + ev->cpu_remainder) << clocks;
        EXPECT_GE(ev->cpu_remainder, 0);
        EXPECT_LT(ev->cpu_remainder, 4);
        EXPECT_NEAR(static_cast<double>(scaled), 4.0 * 59659, 4.0 * clocks) << clocks;
    }
    EXPECT_EQ(ev->cpu_remainder, (cpu->steps * 5) % 4);
    host.settings.cpu_speed_setting = 0;
    ev->apply_config();
    EXPECT_EQ(ev->cpu_remainder, 0);
}

TEST_F(EventTest, EventsFireInDueOrderThenBookingOrderAndRepeat) {
    int32_t slot_a = -2, slot_b = -2, slot_r = -2;
    ev->schedule_clock(rec, 1, 100, false, &slot_a);
    ev->schedule_clock(rec, 2, 100, false, &slot_b);
    ev->schedule_clock(rec, 3, 40, true, &slot_r);
    EXPECT_EQ(slot_a, 0);
    EXPECT_EQ(slot_b, 1);
    EXPECT_EQ(slot_r, 2);
    ev->dispatch_events(130);
    ASSERT_EQ(rec->fired.size(), 5u);
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{3, 40}, {3, 80}, {1, 100}, {2, 100}, {3, 120}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rec->fired[i].id, expected[i].first) << i;
        EXPECT_EQ(rec->fired[i].at, expected[i].second) << i;
    }
    EXPECT_EQ(ev->clock_now(), 130u);
    EXPECT_EQ(ev->clocks_since(100), 30u);
}

TEST_F(EventTest, ResetDropsOneShotEventsAndKeepsRepeatingOnes) {
    ev->schedule_clock(rec, 1, 50, false, nullptr);
    ev->schedule_clock(rec, 2, 60, true, nullptr);
    ev->reset_device();
    ev->dispatch_events(130);
    ASSERT_EQ(rec->fired.size(), 2u);
    EXPECT_EQ(rec->fired[0].id, 2);
    EXPECT_EQ(rec->fired[1].at, 120u);
}

TEST_F(EventTest, SixtyFifthBookingReportsNoSlot) {
    for (int i = 0; i < 64; ++i) {
        int32_t slot = -2;
        ev->schedule_clock(rec, i, 1000 + i, false, &slot);
        ASSERT_EQ(slot, i);
    }
    int32_t slot = 0;
    ev->schedule_clock(rec, 99, 10, false, &slot);
    EXPECT_EQ(slot, -1);
    ev->dispatch_events(10);
    EXPECT_TRUE(rec->fired.empty());
    // A fired one-shot slot is free again at once.
    ev->dispatch_events(1000);
    ev->schedule_clock(rec, 100, 10, false, &slot);
    EXPECT_EQ(slot, 10);  // the last slot freed is handed out first
}

TEST_F(EventTest, CancelHonoursTheOwner) {
    auto* other = new Recorder(&host, &list, *ev);
    int32_t slot = -1;
    ev->schedule_clock(rec, 1, 10, false, &slot);
    ev->cancel_scheduled(other, slot);  // not the owner: stays
    ev->cancel_scheduled(rec, 64);      // out of range: ignored
    ev->dispatch_events(20);
    EXPECT_EQ(rec->fired.size(), 1u);
    ev->schedule_clock(rec, 2, 10, false, &slot);
    ev->cancel_scheduled(nullptr, slot);  // null cancels any owner's event
    ev->cancel_scheduled(nullptr, slot);  // already free: ignored
    ev->dispatch_events(20);
    EXPECT_EQ(rec->fired.size(), 1u);
}

TEST_F(EventTest, UsecBookingRoundsToClocks) {
    ev->schedule_usec(rec, 5, 1000000.0, false, nullptr);
    ev->dispatch_events(3579544);
    EXPECT_TRUE(rec->fired.empty());
    ev->dispatch_events(1);
    ASSERT_EQ(rec->fired.size(), 1u);
    EXPECT_DOUBLE_EQ(ev->usec_since(0), 1000000.0);
}

TEST_F(EventTest, LineCountBeyondTheTableIsRefused) {
    ev->set_line_count(2000);
    EXPECT_EQ(ev->requested_line_count, 262);
    ev->set_line_count(0);
    EXPECT_EQ(ev->requested_line_count, 262);
    ev->set_line_count(313);
    EXPECT_EQ(ev->requested_line_count, 313);
}

TEST_F(EventTest, HostSoundIsSaturatedAndRemainderKept) {
    auto* snd = new AlternatingSound(&host, &list);
    ev->add_sound_device(snd);
    ev->init_mixer(48000, 800);
    for (auto [value, expected] : {std::pair{40000, 32767}, {70000, 32767}, {1234, 1234}}) {
        snd->value = value;
        const Scheduler::HostSound out = ev->fetch_host_sound();
        ASSERT_NE(out.samples, nullptr);
        EXPECT_GE(out.frames_run, 1);
        // Only the tail of the buffer is sure to hold this pass's value.
        // What the high-pass left of the loud pass before fades over its
        // time constant (1500 samples).
        EXPECT_NEAR(std::abs(out.samples[2 * 799]), expected, 30) << value;
        EXPECT_EQ(out.samples[2 * 799 + 1], out.samples[2 * 799]) << value;
        EXPECT_NEAR(std::abs(out.samples[2 * 798]), expected, 30) << value;
        EXPECT_LT(out.samples[2 * 798] * out.samples[2 * 799], 0) << value;
    }
    // One frame mixes about 800.07 frames: every fetch of 800 leaves the rest for the next.
    EXPECT_LT(ev->mix_position, 800u);
}

TEST_F(EventTest, FastForwardIsHeldOffAfterSoundAndAfterARequestEnds) {
    ev->frame_rate = 60.0;
    auto decide = [&](bool video = false) { return ev->take_unthrottled(video); };

    // A request in silence takes effect at once.
    ev->request_fast_forward(true);
    EXPECT_TRUE(decide());
    EXPECT_TRUE(decide(true) == false);  // never while a video recording runs
    // Sound heard while unthrottled: back to normal speed for 60 frames.
    ev->sound_heard = true;
    int throttled = 0;
    while (!decide()) ++throttled;
    EXPECT_EQ(throttled, 60);
    EXPECT_FALSE(ev->sound_heard);  // cleared each frame
    // The request ends and comes back: held off for a second again.
    ev->request_fast_forward(false);
    EXPECT_FALSE(decide());
    ev->request_fast_forward(true);
    throttled = 0;
    while (!decide()) ++throttled;
    EXPECT_EQ(throttled, 59);  // 60 loaded when the request ended, one used then
}

TEST_F(EventTest, DiscardModeDeliversSilenceWithoutRunningFrames) {
    auto* snd = new LevelSound(&host, &list, *ev);
    ev->add_sound_device(snd);
    ev->init_mixer(48000, 800);
    ev->fast_forward_prev = true;
    ev->fast_forward_holdoff = 0;
    ev->drive_frame();
    EXPECT_FALSE(ev->sound_heard);
    EXPECT_TRUE(ev->discard_mode());
    EXPECT_LE(ev->mix_position, 4u);  // thrown away line by line: only the last line is left
    const Scheduler::HostSound out = ev->fetch_host_sound();
    EXPECT_EQ(out.frames_run, 0);
    for (int i = 0; i < 1600; ++i) ASSERT_EQ(out.samples[i], 0);
    // A change of level is heard and ends discard mode.
    snd->level = 5000;
    ev->drive_frame();
    EXPECT_TRUE(ev->sound_heard);
    EXPECT_FALSE(ev->discard_mode());
}

// A source changing at the start of every tenth line: each change is a step
// at its line's place on the sound timeline, the lines between two changes
// are mixed in one go, and the output settles at each level in turn.
TEST_F(EventTest, SoundChangesReachTheLinesFromTheirOwnOn) {
    struct Stepping : LevelSound {
        using LevelSound::LevelSound;
        void on_line(int32_t line, int32_t) override {
            if (line % 10 != 0) return;
            scheduler.sound_changing();
            level = 1000 * (line / 10 + 1);
        }
    };
    auto* snd = new Stepping(&host, &list, *ev);
    ev->want_line_events(snd);
    ev->add_sound_device(snd);
    ev->init_mixer(48000, 800);
    geometry_only();
    ASSERT_EQ(snd->step_times.size(), 27u);
    for (size_t k = 0; k < 27; ++k) EXPECT_EQ(snd->step_times[k], (uint64_t{ev->samples_per_line} * 10 * k) << 22) << k;
    EXPECT_EQ(snd->calls, 27);  // the changes and the end of the frame; the first change found nothing mixed
    // About 30.5 samples a level: the integrated steps reach each in turn.
    EXPECT_EQ(ev->mix_position, 800u);
}

// A change at a clock within a line is placed at that clock's share of the
// line's samples.
TEST_F(EventTest, SoundChangeWithinALineIsPlacedAtItsClock) {
    struct AtClock : LevelSound {
        using LevelSound::LevelSound;
        void on_timer(int32_t) override {
            scheduler.sound_changing();
            level = 1000;
        }
    };
    auto* snd = new AtClock(&host, &list, *ev);
    ev->add_sound_device(snd);
    ev->init_mixer(48000, 800);
    geometry_only();
    ev->schedule_clock(snd, 1, 1000, false, nullptr);
    ev->drive_frame();
    ASSERT_EQ(snd->step_times.size(), 1u);
    // 1000 clocks of 3579545 a second at 48000 Hz, counted from the frame's
    // first sample (what the first frame left over, below one sample).
    const double at = static_cast<double>(snd->step_times[0]) / 4294967296.0;
    EXPECT_NEAR(at - static_cast<double>(ev->samples_per_line * 262 % 1024) / 1024.0, 1000.0 * 48000 / 3579545, 0.01);
}

TEST_F(EventTest, FullMixBufferDropsLinesAndKeepsTheSourcesRunning) {
    auto* c = new LevelSound(&host, &list, *ev);
    ev->add_sound_device(c);
    ev->init_mixer(48000, 800);
    ev->drive_frame();
    ev->drive_frame();  // 1600 frames fill the buffer during this frame
    const int calls = c->calls;
    ev->drive_frame();
    EXPECT_EQ(ev->mix_position, ev->mix_capacity);
    EXPECT_GE(c->calls, calls + 200);  // the lines whose time reaches past the last
}

}  // namespace

namespace {

// An event booked by a device during a step (as a port write does) fires
// after the first step that takes event time to its due time, with the CPU
// run in one go up to there; at x1 and at x4.
TEST_F(EventTest, EventBookedDuringAStepEndsTheRunAtItsDueTime) {
    struct BookingCpu : FakeCpu {
        using FakeCpu::FakeCpu;
        DEVICE* target = nullptr;
        int64_t book_at_step = 10;
        uint32_t booked_at = 0;
        int32_t execute(int32_t c) override {
            if (steps + 1 == book_at_step) {
                booked_at = clock_now();
                scheduler.schedule_clock(target, 9, 6, false, nullptr);
            }
            return FakeCpu::execute(c);
        }
    };
    struct StepCounter : Timed {
        using Timed::Timed;
        FakeCpu* cpu = nullptr;
        int64_t steps_at_fire = -1;
        uint32_t fired_at = 0;
        void on_timer(int32_t) override {
            steps_at_fire = cpu->steps;
            fired_at = clock_now();
        }
    };
    for (int32_t shift : {0, 2}) {
        HostLink h;
        DeviceList l;
        new DEVICE(&h, &l);
        auto* e = new Scheduler(&h, &l);
        auto* c = new BookingCpu(&h, &l, *e);
        auto* counter = new StepCounter(&h, &l, *e);
        c->target = counter;
        counter->cpu = c;
        e->cpu_table[0] = {c, 3579545, 0, 0};
        e->cpu_count = 1;
        h.settings.cpu_speed_setting = shift;
        l.init_devices();
        e->drive_frame();
        // 4-clock steps: the 10th begins at event time 9 * 4 >> shift; the event
        // is due 6 clocks later and fires after the step that reaches it.
        const uint32_t start = static_cast<uint32_t>(9 * 4) >> shift;
        EXPECT_EQ(c->booked_at, start) << shift;
        EXPECT_EQ(counter->fired_at, start + 6) << shift;
        const int64_t steps_to_due = ((6 << shift) + 3) / 4;  // steps from the 10th's start
        EXPECT_EQ(counter->steps_at_fire, 9 + steps_to_due) << shift;
    }
}

}  // namespace
