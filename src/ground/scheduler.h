// Scheduler: the owner of emulated time.
//
// Once per frame it runs the main CPU line by line, one instruction at a time,
// fires the timed events devices booked, calls the frame and line devices, and
// owes one block of stereo sound per line at the host sample rate.  The sound
// sources add their changes into one band-limited synth (the mixer, with the
// output stage's DC-removing high-pass) at the clock they happen on: a
// source about to change has every source mixed up to the present clock
// first; the owed samples are taken from the synth at the end of the frame.
// Time is
// counted in main-CPU clocks; a power-of-two speed shift lets the CPU run 2 to
// 16 times as many clocks per clock of event time.
//
// Devices that book events or register for frames, lines or sound receive
// the machine's Scheduler at construction.  It is a device itself, in the
// machine's list, so its chunk keeps its place in a save state.
#pragma once

#include <cstdint>
#include <memory>

#include "ground/band_limited.h"
#include "ground/device.h"
#include "ground/processor.h"

class Scheduler : public DEVICE {
public:
    struct CpuEntry {
        Processor* device = nullptr;
        int32_t clock = 0;        // Hz
        int32_t ratio = 0;        // clock relative to entry 0, 1/1024 units
        int32_t accumulator = 0;  // 1/1024 clocks owed to this CPU
    };

    struct EventSlot {
        DEVICE* device = nullptr;
        int32_t event_id = 0;
        uint64_t due = 0;
        uint32_t period = 0;  // 0 = one-shot
        bool active = false;
        int32_t index = 0;
        EventSlot* next = nullptr;
        EventSlot* prev = nullptr;
    };

    static constexpr int max_cpus = 8;
    static constexpr int max_lines = 1024;
    static constexpr int max_slots = 64;
    // Frame rates a state may carry: the rates of the video standards.
    static constexpr double min_frame_rate = 50.0, max_frame_rate = 60.0;
    // The most clocks one step of a CPU (an instruction and its waits) takes.
    static constexpr int32_t max_step_clocks = 1 << 16;
    static constexpr int max_registered = 64;
    static constexpr int max_sound_devices = 8;

    Scheduler(HostLink* frontend, DeviceList* machine);

    void init_device() override;
    void release_device() override;
    void apply_config() override;
    void reset_device() override;
    // Time, the line accounting, the CPU speed, the sound fraction, every
    // event slot (owner by device_id) and the mixer's output stage; the
    // registries and the host's mixing buffer are not part of it.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    // Books an event: device->on_timer(event_id) after usec microseconds or
    // clocks main-CPU clocks, again every period when repeat; *slot_out (if
    // given) gets the slot to cancel it by, -1 when every slot is taken.
    void schedule_usec(DEVICE* device, int32_t event_id, double usec, bool repeat, int32_t* slot_out);
    void schedule_clock(DEVICE* device, int32_t event_id, int32_t clocks, bool repeat, int32_t* slot_out);
    // Cancels a booked event of device (null: of any device).
    void cancel_scheduled(DEVICE* device, int32_t slot);
    void want_frame_events(DEVICE* device);
    void want_line_events(DEVICE* device);
    uint32_t clock_now() const { return static_cast<uint32_t>(time_now()); }
    uint32_t clocks_since(uint32_t prev) const { return clock_now() - prev; }
    double usec_since(uint32_t prev) const;
    void request_fast_forward(bool on) { fast_forward = on; }
    // Takes effect at the next frame start; counts above max_lines are refused.
    void set_line_count(int32_t lines);

    void init_mixer(uint32_t sample_rate, uint32_t buffer_samples);
    void drive_frame();
    struct HostSound {
        const int16_t* samples;  // buffer_samples interleaved stereo frames
        int32_t frames_run;
    };
    HostSound fetch_host_sound();
    // Frames mixed and not yet taken as a half.
    uint32_t mixed_frames() const;
    // Mixed frames [from, to) as 16-bit stereo pairs into out.
    void copy_mixed(uint32_t from, uint32_t to, int16_t* out) const;
    // A device with an `audible` flag is left out of the lines it is false
    // in: it must add nothing and move no counter then.
    void add_sound_device(DEVICE* device, const bool* audible = nullptr);

    // Event time now: while the CPU runs, event_clock plus its finished steps.
    uint64_t time_now() const {
        return cpu_running ? event_clock + static_cast<uint32_t>((run_remainder + run_done) >> cpu_speed_shift)
                           : event_clock;
    }

    // Called once per host frame: whether the coming frame runs unthrottled.
    // A fast-forward request is held off for one second of frames after
    // audible sound or after a request ended, and never honoured while
    // `hold` (a video recording runs).
    bool take_unthrottled(bool hold);

    bool discard_mode() const { return fast_forward_prev && fast_forward_holdoff == 0 && !sound_heard; }
    void dispatch_events(int32_t clocks);
    // The sound timeline's position now (2^-32 samples from the synth's
    // start): the present clock's place in the line's share of samples.
    uint64_t sound_now() const;
    // Has every source mix up to a time of the sound timeline.
    void mix_to(uint64_t time);
    // Mixes every source to the end of the owed frames and takes them from
    // the synth into the mixing buffer at mix_position.
    void flush_sound();
    // A sound source is about to change what it adds: every source is mixed
    // up to the present clock with it as it is.
    void sound_changing() { mix_to(sound_now()); }

    // CPU table
    CpuEntry cpu_table[max_cpus];
    int32_t cpu_count = 0;
    int32_t cpu_speed_shift = 0;
    int32_t cpu0_pending = 0;

    // Frame geometry
    double frame_rate = 0.0;
    double requested_frame_rate = 60.0;
    int32_t line_count = 0;
    int32_t requested_line_count = 262;
    int32_t line_clocks[max_lines] = {};
    int32_t clock_balance = 0;
    int32_t cpu_budget = 0;
    int32_t cpu_remainder = 0;

    // The CPU's present run (one run_steps call): it ends at the step whose
    // clocks reach run_stop, the first one that takes event time up to the
    // head of the event list or past the line.  An event booked during the
    // run lowers run_stop.
    bool cpu_running = false;
    int32_t run_stop = 0;
    int32_t run_done = 0;
    int32_t run_remainder = 0;  // cpu_remainder when the run began
    uint64_t run_start = 0;     // event_clock when the run began

    // Events
    uint64_t event_clock = 0;
    EventSlot event_slots[max_slots];
    EventSlot* free_events = nullptr;
    EventSlot* active_events = nullptr;

    // Registries (entries are never removed)
    DEVICE* frame_devices[max_registered] = {};
    int32_t frame_device_count = 0;
    DEVICE* line_devices[max_registered] = {};
    int32_t line_device_count = 0;
    DEVICE* sound_devices[max_sound_devices] = {};
    const bool* sound_audible[max_sound_devices] = {};
    int32_t sound_device_count = 0;

    // Sound
    uint32_t sample_rate = 0;
    uint32_t buffer_samples = 0;
    uint32_t mix_capacity = 0;
    // Frames of past lines not taken from the synth yet: they are taken at
    // the end of the frame (or of a line in discard mode or with the buffer
    // full).  The sources have mixed up to mixed_to; the present line began
    // at line_sound_start on the timeline and at line_start_clock, and has
    // line_sound_clocks clocks (0 between frames: the time stands at
    // mixed_to).
    uint32_t mix_owed = 0;
    BandLimitedSynth synth;
    uint64_t mixed_to = 0;
    uint64_t line_sound_start = 0;
    uint64_t line_start_clock = 0;
    int32_t line_sound_clocks = 0;
    std::unique_ptr<int16_t[]> sound_out;
    std::unique_ptr<int32_t[]> mix_buffer;
    uint32_t mix_position = 0;
    uint32_t sound_fraction = 0;
    uint32_t samples_per_line = 0;

    // Fast-forward flags, shared with the host main loop (same thread)
    bool fast_forward = false;
    bool fast_forward_prev = false;
    int32_t fast_forward_holdoff = 0;
    bool sound_heard = false;

private:
    void update_geometry();
    void insert_active(EventSlot* slot);
    void unlink_active(EventSlot* slot);
    void push_free(EventSlot* slot);
    int32_t step_cpu();
    int32_t run_cpu();
    // Scaled CPU clocks from the run's start at which event time reaches due.
    int32_t run_stop_for(uint64_t due) const;
};
