/*
 * Turns the host's demand for sound into emulated time: fetch_host_sound calls drive_frame until
 * enough samples are mixed, and each line of a frame gives the CPU a budget and turns the clocks
 * spent into event time. dispatch_events fires what falls due on the way, from a sorted list whose
 * slots come from a fixed pool. Bookings and sound changes take the present from time_now, which
 * joins event_clock with the progress of the CPU run. init_mixer must come before sound can be
 * mixed; the first drive_frame builds the line geometry itself.
 */
#include "ground/scheduler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ground/host_link.h"
#include "ground/state.h"

namespace {

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// All slots start on the free list. Between calls a slot is either there or on the active list,
// and the save state relies on the two together holding all max_slots.
Scheduler::Scheduler(HostLink* frontend_, DeviceList* machine_) : DEVICE(frontend_, machine_) {
    for (int i = 0; i < max_slots; ++i) {
        event_slots[i].index = i;
        event_slots[i].next = i + 1 < max_slots ? &event_slots[i + 1] : nullptr;
    }
    free_events = &event_slots[0];
}

void Scheduler::init_device() {
    // Without a front end the CPU runs at x1.
    if (frontend) {
        // A reference, so a setting outside 0 to 4 is also put back in the host's settings;
        // otherwise apply_config would see a difference and take over the bad shift.
        int32_t& speed = frontend->settings.cpu_speed_setting;
        if (speed < 0 || speed > 4) speed = 0;
    }
    cpu_speed_shift = frontend ? frontend->settings.cpu_speed_setting : 0;
    sound_out.reset();
    mix_buffer.reset();
    mix_owed = 0;
    fast_forward_holdoff = 0;
    fast_forward = fast_forward_prev = sound_heard = false;
}

void Scheduler::release_device() {
    sound_out.reset();
    mix_buffer.reset();
}

void Scheduler::apply_config() {
    if (frontend && frontend->settings.cpu_speed_setting != cpu_speed_shift) {
        cpu_speed_shift = frontend->settings.cpu_speed_setting;
        // The remainder counts scaled clocks below one event clock at the old shift. A remainder
        // of 7 at shift 3 would be seven whole clocks at shift 0.
        cpu_remainder = 0;
    }
}

void Scheduler::reset_device() {
    flush_sound();
    // Repeating events survive a reset: a device's periodic tick keeps running.
    for (EventSlot* s = active_events; s;) {
        EventSlot* next = s->next;
        if (s->period == 0) {
            unlink_active(s);
            push_free(s);
        }
        s = next;
    }
    // event_clock keeps running, because the surviving events' due times are measured on it.
    clock_balance = cpu0_pending = cpu_remainder = cpu_budget = 0;
    if (sound_out) std::memset(sound_out.get(), 0, buffer_samples * 2 * sizeof(int16_t));
    if (mix_buffer) std::memset(mix_buffer.get(), 0, mix_capacity * 2 * sizeof(int32_t));
}

bool Scheduler::take_unthrottled(bool hold) {
    bool request = fast_forward;
    // The holdoff is set and counted down in the same call. At 60 frames per second the call that
    // sees sound leaves 59, and 60 calls in a row refuse before a request is honoured again.
    if (sound_heard || (fast_forward_prev && !fast_forward)) fast_forward_holdoff = static_cast<int32_t>(frame_rate);
    if (fast_forward_holdoff > 0) {
        --fast_forward_holdoff;
        request = false;
    }
    fast_forward_prev = fast_forward;
    sound_heard = false;
    return request && !hold;
}

void Scheduler::set_line_count(int32_t lines) {
    if (lines >= 1 && lines <= max_lines) requested_line_count = lines;
}

double Scheduler::usec_since(uint32_t prev) const {
    return static_cast<double>(clocks_since(prev)) * 1000000.0 / cpu_table[0].clock;
}

void Scheduler::want_frame_events(DEVICE* device) {
    if (frame_device_count < max_registered) frame_devices[frame_device_count++] = device;
}

void Scheduler::want_line_events(DEVICE* device) {
    if (line_device_count < max_registered) line_devices[line_device_count++] = device;
}

void Scheduler::add_sound_device(DEVICE* device, const bool* audible) {
    // Replaces a missing flag, so mix_to can read through every pointer without a null test;
    // static because the pointer outlives this call.
    static const bool always = true;
    if (sound_device_count >= max_sound_devices) return;
    sound_audible[sound_device_count] = audible ? audible : &always;
    sound_devices[sound_device_count++] = device;
}

// Event list -----------------------------------------------------------------

void Scheduler::insert_active(EventSlot* slot) {
    EventSlot* prev = nullptr;
    EventSlot* at = active_events;
    // Walking past equal due times puts a new event behind those already booked for the same
    // clock, so they fire in booking order.
    while (at && at->due <= slot->due) {
        prev = at;
        at = at->next;
    }
    slot->prev = prev;
    slot->next = at;
    if (at) at->prev = slot;
    if (prev) prev->next = slot;
    else active_events = slot;
}

// The slot must be on the active list: with prev null it is taken for the head, and active_events
// is overwritten with its next.
void Scheduler::unlink_active(EventSlot* slot) {
    if (slot->prev) slot->prev->next = slot->next;
    else active_events = slot->next;
    if (slot->next) slot->next->prev = slot->prev;
    slot->next = slot->prev = nullptr;
    slot->active = false;
}

void Scheduler::push_free(EventSlot* slot) {
    slot->active = false;
    slot->prev = nullptr;
    slot->next = free_events;
    free_events = slot;
}

void Scheduler::schedule_clock(DEVICE* device, int32_t event_id, int32_t clocks, bool repeat, int32_t* slot_out) {
    EventSlot* slot = free_events;
    if (!slot) {
        if (slot_out) *slot_out = -1;
        return;
    }
    free_events = slot->next;
    slot->device = device;
    slot->event_id = event_id;
    slot->active = true;
    slot->due = time_now() + static_cast<uint64_t>(static_cast<int64_t>(clocks));
    slot->period = repeat ? static_cast<uint32_t>(clocks) : 0;
    insert_active(slot);
    // The run in progress got its stop before this event existed, and would carry the CPU past the
    // due time. The stop only moves down, as an earlier event or the line end may already set it.
    if (cpu_running) run_stop = std::min(run_stop, run_stop_for(slot->due));
    if (slot_out) *slot_out = slot->index;
}

void Scheduler::schedule_usec(DEVICE* device, int32_t event_id, double usec, bool repeat, int32_t* slot_out) {
    const auto clocks = static_cast<int32_t>(cpu_table[0].clock / 1000000.0 * usec + 0.5);
    schedule_clock(device, event_id, clocks, repeat, slot_out);
}

void Scheduler::cancel_scheduled(DEVICE* device, int32_t slot) {
    // Lets through harmlessly the -1 of a failed booking and a slot that has fired and is free
    // again. Once rebooked, a number names the new event, and only the owner test tells the two
    // apart.
    if (slot < 0 || slot >= max_slots) return;
    EventSlot* s = &event_slots[slot];
    if (!s->active || (device && device != s->device)) return;
    unlink_active(s);
    push_free(s);
}

// The target is fixed at the start while the list head is read anew each round, so an event that
// on_timer books inside the span still fires in this call. From event_clock 1000 with 100 clocks,
// an event due at 1040 with period 30 fires at 1040, 1070 and 1100, then waits for 1130.
void Scheduler::dispatch_events(int32_t clocks) {
    const uint64_t target = event_clock + static_cast<uint64_t>(static_cast<int64_t>(clocks));
    while (active_events && active_events->due <= target) {
        EventSlot* s = active_events;
        active_events = s->next;
        if (active_events) active_events->prev = nullptr;
        s->next = s->prev = nullptr;
        const uint64_t due = s->due;
        DEVICE* device = s->device;
        const int32_t id = s->event_id;
        // The slot is settled before on_timer runs, so the callback may cancel its repeating event
        // or book into the freed slot. That is why due, device and id were copied first.
        if (s->period != 0) {
            s->due += s->period;
            insert_active(s);
        } else {
            push_free(s);
        }
        // The callback sees its own due time as the present, not the end of the span, so what it
        // books counts from there.
        event_clock = due;
        device->on_timer(id);
    }
    event_clock = target;
}

// Frame driver ---------------------------------------------------------------

void Scheduler::update_geometry() {
    frame_rate = requested_frame_rate;
    line_count = requested_line_count;
    const double main_clock = cpu_table[0].clock;
    const auto total = static_cast<int32_t>(main_clock / frame_rate + 0.5);
    const int32_t base = total / line_count;
    for (int32_t i = 0; i < line_count; ++i) line_clocks[i] = base;
    // The clocks left by the division are spread over the frame. At 4000000 Hz, 60 frames and 262
    // lines, total is 66667 and base 254, so rem is 119 and that many lines get 255. As rem is
    // below line_count, no line is hit twice.
    const int32_t rem = total - base * line_count;
    for (int32_t k = 0; k < rem; ++k) line_clocks[static_cast<int32_t>(static_cast<double>(line_count) * k / rem)] += 1;
    for (int32_t j = 1; j < cpu_count; ++j)
        cpu_table[j].ratio = static_cast<int32_t>(cpu_table[j].clock * 1024.0 / main_clock + 0.5);
    for (DEVICE* d = machine->list_head; d; d = d->list_next)
        d->on_timing_change(static_cast<uint32_t>(cpu_table[0].clock), frame_rate, line_count);
    // In 1/1024 samples: 44100 Hz at 60 frames and 262 lines gives 2873, about 2.8 samples a line.
    samples_per_line = static_cast<uint32_t>(sample_rate * 1024.0 / frame_rate / line_count + 0.5);
}

// One step of the main CPU (and its share to the others); returns scaled clocks used.
int32_t Scheduler::step_cpu() {
    if (cpu_count <= 1) return cpu_table[0].device->execute(-1);
    // The main CPU's step is executed whole, then its clocks are handed out at most 4 at a time so
    // the other CPUs follow closely: 11 clocks go out as 4, 4 and 3.
    if (cpu0_pending == 0) cpu0_pending = cpu_table[0].device->execute(-1);
    const int32_t used = std::min(cpu0_pending, 4);
    cpu0_pending -= used;
    for (int32_t j = 1; j < cpu_count; ++j) {
        CpuEntry& e = cpu_table[j];
        e.accumulator += e.ratio * used;
        // Whole clocks are run and the rest stays owed: with ratio 512, 3 main clocks make 1536,
        // which runs 1 and keeps 512.
        const int32_t n = e.accumulator >> 10;
        if (n != 0) {
            e.accumulator -= n << 10;
            e.device->execute(n);
        }
    }
    return used;
}

int32_t Scheduler::run_stop_for(uint64_t due) const {
    const int64_t ahead = static_cast<int64_t>(due - run_start);
    if (ahead <= 0) return 0;
    // The cap keeps the shifted value within 32 bits at shift 4. The remainder carried in counts
    // towards the goal: at shift 2 with remainder 3, an event 10 clocks ahead gives 37, as (3 +
    // 37) >> 2 is 10 and one less gives 9.
    const int64_t stop = (std::min<int64_t>(ahead, INT32_MAX >> 5) << cpu_speed_shift) - run_remainder;
    return static_cast<int32_t>(stop);
}

// One CPU with one run_steps call: up to the step that takes event time to the
// next due event or past the line, or that uses the CPU's budget.  The steps
// and every sum come out as with one execute(-1) at a time.
int32_t Scheduler::run_cpu() {
    run_start = event_clock;
    run_remainder = cpu_remainder;
    run_done = 0;
    run_stop = cpu_budget;
    const int64_t to_line_end = (static_cast<int64_t>(clock_balance) << cpu_speed_shift) - cpu_remainder;
    if (to_line_end < run_stop) run_stop = static_cast<int32_t>(to_line_end);
    if (active_events) run_stop = std::min(run_stop, run_stop_for(active_events->due));
    cpu_running = true;
    const int32_t used = cpu_table[0].device->run_steps(&run_stop, &run_done);
    // event_clock has not moved yet, so time_now reads the run's start again until drive_frame
    // adds the clocks used.
    cpu_running = false;
    return used;
}

void Scheduler::drive_frame() {
    // Geometry changes only here, because the line loop needs line_count and line_clocks to stay
    // fixed. frame_rate starts at 0, so the first frame comes through here too.
    if (requested_frame_rate != frame_rate || line_count != requested_line_count) update_geometry();
    for (int32_t i = 0; i < frame_device_count; ++i) frame_devices[i]->on_frame();

    for (int32_t line = 0; line < line_count; ++line) {
        const int32_t clocks = line_clocks[line];
        line_start_clock = event_clock;
        // An owed frame is 2^32 on the sound timeline, and shifting the 1/1024 fraction by 22
        // gives the same unit: 512 is half a sample.
        line_sound_start = (uint64_t{mix_owed} << 32) + (uint64_t{sound_fraction} << 22);
        line_sound_clocks = clocks;
        for (int32_t i = 0; i < line_device_count; ++i) line_devices[i]->on_line(line, clocks);
        // A negative balance is the overrun of an earlier line's last step, spent by the CPU but
        // not yet passed to the events. With 3 clocks left and a step of 10, the events got 3 then
        // and get the other 7 here. An overrun longer than a line is worked off line by line.
        if (clock_balance < 0) dispatch_events(std::min(-clock_balance, clocks));
        clock_balance += clocks;
        cpu_budget += clocks << cpu_speed_shift;
        while (clock_balance > 0) {
            // With the budget used up or no CPU present, the rest of the line passes as idle time.
            int32_t run = clock_balance;
            if (cpu_budget > 0 && cpu_count > 0) {
                const int32_t used = cpu_count == 1 ? run_cpu() : step_cpu();
                cpu_budget -= used;
                // Scaled clocks become event clocks and the rest is carried: at shift 2, 3 carried
                // and 7 used make 10, so 2 clocks pass and 2 stay. A short step can give 0, and
                // the loop takes another.
                const int32_t t = cpu_remainder + used;
                run = t >> cpu_speed_shift;
                cpu_remainder = t - (run << cpu_speed_shift);
            }
            if (run > 0) {
                // Fast path: nothing due within this step.
                if (active_events &&
                    active_events->due <= event_clock + static_cast<uint64_t>(std::min(run, clock_balance)))
                    dispatch_events(std::min(run, clock_balance));
                else event_clock += static_cast<uint64_t>(std::min(run, clock_balance));
                clock_balance -= run;
            }
        }
        // With 2873 per line, a line starting from 0 yields 2 samples and keeps 825; the next
        // makes 3698, yields 3 and keeps 626.
        const uint32_t acc = sound_fraction + samples_per_line;
        uint32_t n = acc >> 10;
        sound_fraction = acc - (n << 10);
        if (discard_mode()) {
            flush_sound();
            mix_position = 0;
        }
        // Keeps mix_position plus mix_owed within mix_capacity, which in turn keeps this unsigned
        // subtraction from wrapping and flush_sound's block inside mix_buffer.
        n = std::min(n, mix_capacity - mix_position - mix_owed);
        mix_owed += n;
        // Discard mode throws each line away; a full buffer drops the lines
        // it has no room for.
        if (n == 0 || discard_mode()) flush_sound();
    }
    flush_sound();
    line_sound_clocks = 0;
}

uint64_t Scheduler::sound_now() const {
    if (line_sound_clocks <= 0) return mixed_to;
    // Clamped because the last step of a line can run past its end. Halfway through a line of 254
    // clocks with a share of 2873, the result lies about 1.4 samples after line_sound_start. The
    // max below keeps time from falling behind what is already mixed.
    const int64_t elapsed =
        std::clamp<int64_t>(static_cast<int64_t>(time_now() - line_start_clock), 0, line_sound_clocks);
    const uint64_t t = line_sound_start + static_cast<uint64_t>(elapsed) * (uint64_t{samples_per_line} << 22) /
                                              static_cast<uint64_t>(line_sound_clocks);
    return std::max(t, mixed_to);
}

void Scheduler::mix_to(uint64_t time) {
    if (time <= mixed_to || !mix_buffer) return;
    for (int32_t i = 0; i < sound_device_count; ++i)
        if (*sound_audible[i]) sound_devices[i]->mix_sound(synth, mixed_to, time);
    // Moves on for a source left out as inaudible too, so that span is not made up later.
    mixed_to = time;
}

void Scheduler::flush_sound() {
    if (!mix_buffer) return;
    const uint32_t n = mix_owed;
    const uint64_t end = (uint64_t{n} << 32) + (uint64_t{sound_fraction} << 22);
    // Lines dropped for want of room take their time with them.
    mixed_to = std::min(mixed_to, end);
    mix_to(end);
    if (n == 0) return;
    mix_owed = 0;
    int32_t* at = mix_buffer.get() + 2 * mix_position;
    std::memset(at, 0, static_cast<size_t>(n) * 2 * sizeof(int32_t));
    synth.read(at, n);
    // The synth has given up n samples, so the timeline is rebased: 3 owed frames with a fraction
    // of 626 mix up to about 3.61 samples, and 0.61 remains.
    mixed_to -= uint64_t{n} << 32;
    if (!sound_heard) {
        // One constant level throughout counts as silence.
        const int32_t* first = mix_buffer.get();
        for (uint32_t i = 0; i < n; ++i) {
            if (at[2 * i] != first[0] || at[2 * i + 1] != first[1]) {
                sound_heard = true;
                break;
            }
        }
    }
    mix_position += n;
}

void Scheduler::init_mixer(uint32_t rate, uint32_t frames) {
    sample_rate = rate;
    buffer_samples = frames;
    // Twice the host's buffer, since fetch_host_sound starts another frame whenever less than one
    // buffer is mixed, and its samples need room beyond that.
    mix_capacity = 2 * frames;
    sound_out = std::make_unique<int16_t[]>(static_cast<size_t>(frames) * 2);
    mix_buffer = std::make_unique<int32_t[]>(static_cast<size_t>(mix_capacity) * 2);
    mix_position = 0;
    mix_owed = 0;
    sound_fraction = 0;
    // Room for the owed frames and the span a line reaches past them.
    synth.init(rate, mix_capacity + 64);
    mixed_to = 0;
    line_sound_clocks = 0;
}

Scheduler::HostSound Scheduler::fetch_host_sound() {
    if (!sound_out) return {nullptr, 0};
    if (discard_mode()) {
        std::memset(sound_out.get(), 0, buffer_samples * 2 * sizeof(int16_t));
        return {sound_out.get(), 0};
    }
    int32_t frames = 0;
    // Frames and buffers need not match in length. At about 735 samples a frame and a buffer of
    // 1024, the first call runs two frames, hands out 1024 of 1470 and moves 446 to the front; the
    // next call then needs one frame.
    while (mix_position < buffer_samples) {
        drive_frame();
        ++frames;
        if (samples_per_line == 0) break;  // a zero sample rate would never fill it
    }
    copy_mixed(0, buffer_samples, sound_out.get());
    if (mix_position > buffer_samples) {
        mix_position -= buffer_samples;
        std::memmove(mix_buffer.get(), mix_buffer.get() + 2 * buffer_samples,
                     static_cast<size_t>(mix_position) * 2 * sizeof(int32_t));
    } else {
        mix_position = 0;
    }
    return {sound_out.get(), frames};
}

uint32_t Scheduler::mixed_frames() const { return mix_buffer ? std::min(mix_position, mix_capacity) : 0; }

void Scheduler::copy_mixed(uint32_t from, uint32_t to, int16_t* out) const {
    const int32_t* src = mix_buffer.get() + 2 * from;
    // Counts values, two per frame, so from must not exceed to. Of the 14 values in 7 frames, the
    // vector loop takes 8 and the scalar loop 6.
    const uint32_t n = 2 * (to - from);
    uint32_t i = 0;
#if defined(__SSE2__)
    // The signed saturating pack is saturate16 on eight values at a time.
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i) out[i] = saturate16(src[i]);
}

// Save state -------------------------------------------------------------------

bool Scheduler::save_state(StateWriter& w) {
    // Taking the owed frames first means mix_owed needs no place in the state. The order and
    // widths of the fields below must match load_state.
    flush_sound();
    w.begin("EVNT");
    w.put(event_clock);
    w.put(clock_balance);
    w.put(cpu_budget);
    w.put(cpu_remainder);
    w.put(cpu0_pending);
    w.put(cpu_speed_shift);
    w.put(cpu_count);
    for (int32_t j = 0; j < cpu_count; ++j) w.put(cpu_table[j].accumulator);
    w.put_double(frame_rate);
    w.put_double(requested_frame_rate);
    w.put(line_count);
    w.put(requested_line_count);
    w.put(sound_fraction);
    w.put_bool(fast_forward);
    w.put_bool(fast_forward_prev);
    w.put(fast_forward_holdoff);
    w.put_bool(sound_heard);
    // Active slots in list order (equal due times fire in that order), then
    // the free list in order: both decide what happens next.
    int32_t active = 0;
    for (EventSlot* s = active_events; s; s = s->next) ++active;
    w.put(active);
    for (EventSlot* s = active_events; s; s = s->next) {
        w.put<uint8_t>(static_cast<uint8_t>(s->index));
        w.put(s->device ? s->device->device_id : -1);
        w.put(s->event_id);
        w.put(s->due);
        w.put(s->period);
    }
    // No count is written, as load_state reads max_slots less the active ones.
    for (EventSlot* s = free_events; s; s = s->next) w.put<uint8_t>(static_cast<uint8_t>(s->index));
    // The mixer's output stage: what the sound already mixed leaves for the
    // samples to come.
    const BandLimitedSynth::Stage st = synth.stage();
    w.put(mixed_to);
    w.put(static_cast<uint32_t>(st.deltas.size()));
    for (float d : st.deltas) w.put(std::bit_cast<uint32_t>(d));
    for (int32_t v : st.samples) w.put(v);
    w.put_double(st.level);
    w.put_double(st.output);
    w.put(st.last_sample);
    return true;
}

// Everything is read into locals and checked before the machine is touched, so a refused state
// leaves the running one as it was.
bool Scheduler::load_state(StateReader& r) {
    if (!r.begin("EVNT")) return false;
    const auto clock = r.get<uint64_t>();
    const auto balance = r.get<int32_t>(), budget = r.get<int32_t>(), remainder = r.get<int32_t>();
    const auto pending = r.get<int32_t>(), shift = r.get<int32_t>(), cpus = r.get<int32_t>();
    if (shift < 0 || shift > 4) return r.fail("CPU speed out of range");
    if (cpus != cpu_count) return r.fail("another number of processors");
    int32_t accumulators[max_cpus] = {};
    for (int32_t j = 0; j < cpus; ++j) accumulators[j] = r.get<int32_t>();
    const double rate = r.get_double(), requested_rate = r.get_double();
    const auto lines = r.get<int32_t>(), requested_lines = r.get<int32_t>();
    const auto fraction = r.get<uint32_t>();
    const bool ff = r.get_bool(), ff_prev = r.get_bool();
    const auto holdoff = r.get<int32_t>();
    const bool heard = r.get_bool();
    // Values a program can never make: each is refused before anything
    // changes, as the frame driver would overflow, spin or stall on them.
    const auto rate_ok = [](double v) { return v >= min_frame_rate && v <= max_frame_rate; };
    // A rate of 0 belongs to a state saved before the first frame, when no geometry exists; the
    // line count must then be 0 as well.
    if (!rate_ok(requested_rate) || !(rate == 0.0 || rate_ok(rate))) return r.fail("frame rate out of range");
    if (lines < 0 || lines > max_lines || requested_lines < 1 || requested_lines > max_lines ||
        (lines == 0) != (rate == 0.0))
        return r.fail("line count out of range");
    // A frame's clocks at the slower of the two rates bound what the counters
    // carried from one line or frame to the next can hold.
    const double slowest = rate == 0.0 ? requested_rate : std::min(rate, requested_rate);
    // At 4000000 Hz and 50 frames this is 80001. The budget may reach 16 times as much, for the
    // highest speed shift of 4.
    const auto frame_clocks = static_cast<int64_t>(cpu_table[0].clock / slowest) + 1;
    if (balance < -frame_clocks || balance > frame_clocks) return r.fail("clock balance out of range");
    if (budget < -(frame_clocks << 4) || budget > (frame_clocks << 4) || remainder < 0 || remainder >= (1 << 4) ||
        pending < 0 || pending > max_step_clocks)
        return r.fail("CPU budget out of range");
    for (int32_t j = 0; j < cpus; ++j)
        if (accumulators[j] < 0 || accumulators[j] >= 1024) return r.fail("CPU budget out of range");
    if (fraction >= 1024 || holdoff < 0 || holdoff > static_cast<int32_t>(max_frame_rate))
        return r.fail("sound timing out of range");
    const auto active = r.get<int32_t>();
    if (active < 0 || active > max_slots) return r.fail("event count out of range");
    struct Saved {
        uint8_t index;
        DEVICE* device;
        int32_t event_id;
        uint64_t due;
        uint32_t period;
    } saved[max_slots];
    // Shared by both lists: with no index twice and max_slots read in all, every slot ends up on
    // exactly one list.
    bool seen[max_slots] = {};
    uint64_t last_due = 0;
    for (int32_t k = 0; k < active; ++k) {
        Saved& e = saved[k];
        e.index = r.get<uint8_t>();
        const auto id = r.get<int32_t>();
        e.event_id = r.get<int32_t>();
        e.due = r.get<uint64_t>();
        e.period = r.get<uint32_t>();
        e.device = nullptr;
        for (DEVICE* d = machine->list_head; d; d = d->list_next)
            if (d->device_id == id) e.device = d;
        if (!r.ok()) return false;
        if (e.index >= max_slots || seen[e.index]) return r.fail("event slot used twice");
        if (!e.device) return r.fail("event of an unknown device");
        if (k > 0 && e.due < last_due) return r.fail("events out of order");
        // An event long overdue would fire again for every period it missed.
        if (k == 0 && clock > e.due && clock - e.due > static_cast<uint64_t>(frame_clocks))
            return r.fail("event clock past its events");
        seen[e.index] = true;
        last_due = e.due;
    }
    uint8_t free_order[max_slots];
    for (int32_t k = 0; k < max_slots - active; ++k) {
        free_order[k] = r.get<uint8_t>();
        if (!r.ok()) return false;
        if (free_order[k] >= max_slots || seen[free_order[k]]) return r.fail("event slot used twice");
        seen[free_order[k]] = true;
    }
    // A state from before the output stage was kept leaves it as it is.
    const bool has_stage = r.remaining() > 0;
    BandLimitedSynth::Stage stage;
    uint64_t stage_time = 0;
    if (has_stage) {
        stage_time = r.get<uint64_t>();
        const auto entries = r.get<uint32_t>();
        if (entries > BandLimitedSynth::max_pending) return r.fail("sound output stage out of range");
        for (uint32_t k = 0; k < entries; ++k) stage.deltas.push_back(std::bit_cast<float>(r.get<uint32_t>()));
        for (uint32_t k = 0; k < entries; ++k) stage.samples.push_back(r.get<int32_t>());
        stage.level = r.get_double();
        stage.output = r.get_double();
        stage.last_sample = r.get<int32_t>();
        if (!r.ok()) return false;
        if (stage_time >= (uint64_t{2} << 32)) return r.fail("sound output stage out of range");
        // Tries the stage on a separate synth, so a refusal comes before the real one is touched.
        // A sample rate of 0 is replaced by 1 for the trial.
        BandLimitedSynth probe;
        probe.init(sample_rate ? sample_rate : 1, BandLimitedSynth::max_pending);
        if (!probe.set_stage(stage)) return r.fail("sound output stage out of range");
    }
    // A checking reader stops here, with the state examined and nothing changed.
    if (!r.ok() || r.checking()) return r.ok();

    // Works from the old sound_fraction and synth contents, so it must run before either is
    // replaced.
    flush_sound();
    if (has_stage && synth.set_stage(stage)) mixed_to = stage_time;
    event_clock = clock;
    clock_balance = balance;
    cpu_budget = budget;
    cpu_remainder = remainder;
    cpu0_pending = pending;
    cpu_speed_shift = shift;
    // The menu's CPU speed follows the machine, so apply_config keeps it.
    if (frontend) frontend->settings.cpu_speed_setting = shift;
    for (int32_t j = 0; j < cpus; ++j) cpu_table[j].accumulator = accumulators[j];
    sound_fraction = fraction;
    fast_forward = ff;
    fast_forward_prev = ff_prev;
    fast_forward_holdoff = holdoff;
    sound_heard = heard;
    // The line table follows from the geometry; a pending change is made at
    // the next frame start as it would have been.
    requested_frame_rate = requested_rate;
    requested_line_count = requested_lines;
    // update_geometry works from the requested values, so the saved geometry is put there for the
    // call and the real requests restored after it. Where they differ, the next drive_frame sees
    // it.
    if (lines > 0) {
        requested_frame_rate = rate;
        requested_line_count = lines;
        update_geometry();
        requested_frame_rate = requested_rate;
        requested_line_count = requested_lines;
    } else {
        frame_rate = rate;
        line_count = lines;
    }

    // Appending in saved order is enough, as the due times were checked to be ascending.
    active_events = free_events = nullptr;
    EventSlot* prev = nullptr;
    for (int32_t k = 0; k < active; ++k) {
        EventSlot* s = &event_slots[saved[k].index];
        s->device = saved[k].device;
        s->event_id = saved[k].event_id;
        s->due = saved[k].due;
        s->period = saved[k].period;
        s->active = true;
        s->prev = prev;
        s->next = nullptr;
        if (prev) prev->next = s;
        else active_events = s;
        prev = s;
    }
    // The same order as before hands the next booking the same slot number it would have had.
    prev = nullptr;
    for (int32_t k = 0; k < max_slots - active; ++k) {
        EventSlot* s = &event_slots[free_order[k]];
        s->active = false;
        s->prev = nullptr;
        s->next = nullptr;
        if (prev) prev->next = s;
        else free_events = s;
        prev = s;
    }
    return true;
}
