/*
 * Moves a tape between a file and one-bit signals, one sample per repeating scheduler tick.
 * open_play and open_record set up the shared buffer, and update_state starts or stops the tick
 * from motor, playing and recording, so those flags are changed before it is called. While the
 * tick runs, play_tick or record_tick advances position, and set_signal measures between ticks how
 * long the input stayed high or low. flush_recording writes the entries from flushed onwards when
 * the buffer fills, from on_frame and from close_files. close_files has to run before clear_tape,
 * which wipes the fields it reads.
 */
#include "tape/datarec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ground/data_file.h"
#include "ground/host_link.h"
#include "ground/state.h"
#include "tape/tape_formats.h"

namespace {

// Adds in 64 bits and stops at the int32_t maximum, so a very long level cannot wrap to a negative
// time: 2147483000 + 1000 gives 2147483647.
int32_t add_clocks(int32_t counter, uint32_t clocks) {
    const int64_t sum = int64_t{counter} + clocks;
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

}  // namespace

DATAREC::DATAREC(HostLink* frontend_, DeviceList* machine_, Scheduler& scheduler_)
    : DEVICE(frontend_, machine_), scheduler(scheduler_) {}

// A recording still open is completed here. After release_device this finds samples null and has
// nothing left to write.
DATAREC::~DATAREC() { close_files(); }

void DATAREC::init_device() {
    // on_frame depends on this registration; both the periodic flush and the fast-forward request
    // happen there.
    scheduler.want_frame_events(this);
    playing = recording = motor = output_level = input_level = fast_requested = sample_mode = false;
    stamp = 0;
    high_clocks = low_clocks = changes = 0;
    tick_slot = -1;
    tape_rate = position = length = 0;
}

void DATAREC::release_device() { close_files(); }

// The motor flag and input level survive a reset, since unload_tape leaves them alone. A tape
// opened while the motor is on therefore starts at once.
void DATAREC::reset_device() { unload_tape(); }

void DATAREC::unload_tape() {
    close_files();
    clear_tape();
    // With playing and recording now false, this cancels a running tick.
    update_state();
    drive_output(false);
}

// Leaves samples allocated. A write error can get here from inside record_tick, which still stores
// into the buffer before it returns.
void DATAREC::clear_tape() {
    play_path.clear();
    sample_mode = recording = playing = false;
    length = position = 0;
}

void DATAREC::drive_output(bool level) {
    output_level = level;
    emit_outputs(outputs, level ? 0xFFFFFFFFu : 0u);
}

uint32_t DATAREC::get_signal(int32_t) { return output_level ? 1 : 0; }

void DATAREC::set_signal(int32_t id, uint32_t data, uint32_t mask) {
    const bool level = (data & mask) != 0;
    if (id == DATAREC_IN_WRITE) {
        if (level == input_level) return;
        if (recording && motor) ++changes;
        // Credits the time since the last measurement to the level that is ending, so this must
        // come before input_level changes. Several edges within one tick add up, and record_tick
        // adds the remainder.
        if (stamp != 0) {
            if (input_level) high_clocks = add_clocks(high_clocks, scheduler.clocks_since(stamp));
            else low_clocks = add_clocks(low_clocks, scheduler.clocks_since(stamp));
            stamp = scheduler.clock_now();
        }
        input_level = level;
    } else if (id == DATAREC_IN_MOTOR) {
        if (level == motor) return;
        motor = level;
        update_state();
    }
}

void DATAREC::update_state() {
    if (motor && (playing || recording)) {
        // A tick that is already scheduled is left as it is, so repeated calls neither restart it
        // nor reset the measurement. The rate test also guards the division below.
        if (tick_slot != -1 || tape_rate <= 0) return;
        // The period is in microseconds: a rate of 48000 gives about 20.83. The scheduler stores
        // the event's slot in tick_slot, which is needed to cancel it.
        scheduler.schedule_usec(this, tick_event, 1000000.0 / tape_rate, true, &tick_slot);
        if (!playing) frontend->show_status("CMT: Record");
        else if (position < length) show_progress();
        else frontend->show_status("CMT: Play");
        // Measuring starts afresh, so time that passed with the motor off does not count towards
        // the first recorded sample.
        stamp = scheduler.clock_now();
        high_clocks = low_clocks = 0;
        return;
    }
    if (tick_slot != -1) {
        scheduler.cancel_scheduled(this, tick_slot);
        tick_slot = -1;
        if (position == length) frontend->show_status("CMT: Stop (End-of-Tape)");
        else if (position == 0) frontend->show_status("CMT: Stop (Beginning-of-Tape)");
        else frontend->show_status("CMT: Stop");
    }
    // A zero stamp stops set_signal from adding up level times while the tape stands still.
    stamp = 0;
}

// The message is the same on most ticks; it is formatted again only when the
// percentage moves or something else took the status line, so the line keeps
// its full countdown exactly as if it were shown every tick.
void DATAREC::show_progress() {
    // Callers make sure that position < length, so length is not zero. The product needs 64 bits
    // because position can approach 2^27, and 100 times that exceeds int32_t.
    const auto percent = static_cast<int32_t>(int64_t{position} * 100 / length);
    if (percent == progress_shown && frontend->status_caption_updates() == 4 &&
        std::strncmp(frontend->status_text, "CMT: Play (", 11) == 0) {
        return;
    }
    frontend->show_status("CMT: Play (%d %%)", percent);
    progress_shown = percent;
}

void DATAREC::on_timer(int32_t event_id) {
    if (event_id != tick_event) return;
    if (playing) play_tick();
    else if (recording) record_tick();
}

void DATAREC::play_tick() {
    if (position < length) show_progress();
    bool level = output_level;
    if (sample_mode) {
        if (position >= 0 && position < length) level = (samples[position] & tape::RUN_LEVEL) != 0;
        position = std::min(position + 1, length);
        // At the end the recorder switches its own motor flag off, which makes the update_state
        // call below cancel the tick. Before that, the call returns early on each tick.
        if (position == length) {
            motor = false;
            level = false;
        }
        update_state();
    } else {
        while (position < length && (samples[position] & tape::RUN_COUNT) == 0) ++position;
        if (position < length) {
            level = (samples[position] & tape::RUN_LEVEL) != 0;
            // The count in the buffer is itself the countdown, so playing uses the tape up. A byte
            // 0x83 gives level 1 for three ticks, going 0x82, 0x81, 0x80, and the loop above skips
            // it on the fourth.
            --samples[position];
        } else {
            motor = false;
            update_state();
            level = false;
        }
    }
    // Receivers hear only of level changes, and the same changes are counted for the fast-forward
    // decision in on_frame.
    if (level != output_level) {
        ++changes;
        drive_output(level);
    }
}

void DATAREC::record_tick() {
    // The level still present has had no edge to close it, so its time up to this tick is added
    // here.
    if (input_level) high_clocks = add_clocks(high_clocks, scheduler.clocks_since(stamp));
    else low_clocks = add_clocks(low_clocks, scheduler.clocks_since(stamp));
    if (sample_mode) {
        const int64_t total = int64_t{high_clocks} + low_clocks;
        // The sample is the share of the tick spent high, scaled to 0-255: 30 clocks high and 10
        // low give 30 * 255 / 40 = 191. With no time measured it is 0.
        samples[position] = total == 0 ? 0 : static_cast<uint8_t>(int64_t{high_clocks} * 255 / total);
        if (++position == length) {
            flush_recording(length);
            position = flushed = 0;
        }
    } else {
        // A run holds one level per tick, so the longer one wins and a tie counts as low.
        const bool level = high_clocks > low_clocks;
        const uint8_t run = samples[position];
        // A new entry starts when the level changes or the 7-bit count is full. 130 high ticks in
        // a row become 0xFF (127) followed by 0x83 (3).
        if (((run & tape::RUN_LEVEL) != 0) != level || (run & tape::RUN_COUNT) == tape::RUN_COUNT) {
            // A full buffer is written out and reused from the start, so flushed has to return to
            // 0 together with position.
            if (++position == length) {
                flush_recording(length);
                position = flushed = 0;
            }
            samples[position] = level ? tape::RUN_LEVEL : 0;
        }
        ++samples[position];
    }
    stamp = scheduler.clock_now();
    high_clocks = low_clocks = 0;
}

void DATAREC::on_frame() {
    // At least once per emulated second the recording reaches the disk.
    if (recording && ++frames_since_flush >= flush_frames) {
        frames_since_flush = 0;
        // The entry at position is left out: in run-length mode it is still being counted, in
        // sample mode it is not written yet.
        flush_recording(position);
    }
    const bool active = changes > 10;
    if (active != fast_requested) {
        scheduler.request_fast_forward(active);
        fast_requested = active;
    }
    // The count covers one frame, so fast forward is dropped at the first frame with 10 changes or
    // fewer.
    changes = 0;
}

// Writes the finished entries of the buffer that are not in the file yet.
// The file takes the place of an older one with its first data, and a WAV
// header that counts what is on the disk follows every write, so a killed
// program leaves a playable tape.  A write error ends the recording.
void DATAREC::flush_recording(int32_t end) {
    // Entries below flushed are already in the file, so a call with nothing new writes nothing,
    // not even the header.
    if (!record_file.is_open() || end <= flushed) return;
    // The steps stop at the first failure: new entries, then the WAV header, then publish. The
    // header's count is the file size less its own 44 bytes, capped so that the RIFF size, 36
    // larger, still fits 32 bits.
    const bool ok =
        record_file.write(samples.get() + flushed, static_cast<size_t>(end - flushed)) &&
        (!sample_mode || record_file.write_at(0,
                                              tape::recorded_wav_header(static_cast<uint32_t>(std::min<uint64_t>(
                                                                            record_file.size() - 44, 0xFFFFFFFFu - 36)))
                                                  .data(),
                                              44)) &&
        record_file.publish();
    flushed = end;
    // clear_tape drops the recording flag first, so update_state then stops the tick.
    if (!ok) {
        record_file.abandon();
        clear_tape();
        update_state();
        frontend->report_write_error("CMT", record_path);
    }
}

void DATAREC::close_files() {
    if (record_file.is_open() && recording && samples) {
        // In run-length mode the run being counted is complete now.
        const bool has_data = sample_mode ? position > 0 : position > 0 || (samples[position] & tape::RUN_COUNT) != 0;
        if (has_data || record_file.published()) {
            // The end is exclusive, so position + 1 takes in the last run, which on_frame held
            // back.
            flush_recording(sample_mode ? position : position + 1);
            // The flush may just have failed and reported its error, so the file is tested again
            // before it is committed.
            if (record_file.is_open() && !record_file.commit()) {
                frontend->report_write_error("CMT", record_path);
            }
        }
    }
    // A recording that never got data leaves the old file (or none) in place.
    record_file.abandon();
    samples.reset();
}

// Stores results only on success; on false the caller's variables keep their values. was_cut may
// be null.
bool DATAREC::read_tape(const char* path, std::unique_ptr<uint8_t[]>* data, int32_t* len, int32_t* rate, bool* mode,
                        bool* was_cut) {
    // Only a regular file holds a tape; a FIFO must not block the open.
    const int fd = open_regular_file(path);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // Without a stream nothing else would close the descriptor; once fdopen succeeds, fclose
    // closes both.
    if (fd >= 0 && !file) ::close(fd);
    if (!file) return false;
    tape::FileSource source(file);
    tape::LoadOptions options;
    options.wave_shaper = frontend ? frontend->settings.WaveShaper : true;
    tape::TapeImage image = tape::load_tape(source, path, options);
    std::fclose(file);
    if (image.length <= 0) return false;
    *data = std::move(image.samples);
    *len = image.length;
    *rate = image.rate;
    *mode = image.sample_mode;
    if (was_cut) *was_cut = image.cut;
    return true;
}

// The old tape is unloaded before the path is looked at, so a failed open also leaves the recorder
// empty.
bool DATAREC::open_play(const char* path) {
    unload_tape();
    if (!path) return false;
    if (read_tape(path, &samples, &length, &tape_rate, &sample_mode, &cut)) {
        playing = true;
        play_path = path;
    }
    if (!playing) return false;
    progress_shown = -1;
    // The output takes the tape's first level right away, even if the motor is off, so the first
    // tick does not add a false edge.
    drive_output((samples[0] & tape::RUN_LEVEL) != 0);
    update_state();
    return true;
}

// Run-length tapes are summed from their counts, which play_tick uses up, so the full length is
// available only before playing starts. At rate 48000, 8640000 samples are 180 seconds, giving 3.
int32_t DATAREC::playing_minutes() const {
    uint64_t n = 0;
    if (sample_mode) n = static_cast<uint64_t>(length);
    else
        for (int32_t i = 0; i < length; ++i) n += samples[i] & tape::RUN_COUNT;
    return tape_rate > 0 ? static_cast<int32_t>(n / static_cast<uint64_t>(tape_rate) / 60) : 0;
}

bool DATAREC::open_record(const char* path) {
    unload_tape();
    if (!path) return false;

    // Written beside the target and put in its place with the first data; a
    // FIFO or a directory is refused.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[record_buffer]);
    // The buffer is obtained first, so running out of memory returns before any file is created.
    if (!buffer || !record_file.create(path)) return false;
    record_path = path;
    flushed = 0;
    frames_since_flush = 0;
    tape_rate = record_rate;
    length = record_buffer;
    samples = std::move(buffer);
    position = 0;
    if (tape::ends_with(path, ".wav")) {
        // An empty header reserves the first 44 bytes, so samples follow it and flush_recording
        // can later overwrite it in place.
        record_file.write(tape::recorded_wav_header(0).data(), 44);
        sample_mode = true;
    } else {
        // The new buffer is uninitialised and record_tick reads the current entry before changing
        // it, so the first run must start with a count of 0.
        samples[0] = input_level ? tape::RUN_LEVEL : 0;
    }
    recording = true;
    update_state();
    return true;
}

// Save state -------------------------------------------------------------------

bool DATAREC::save_state(StateWriter& w) {
    w.begin("DREC");
    w.put_bool(playing);
    w.put_bool(recording);
    w.put_string(playing ? play_path : recording ? record_path : std::string());
    w.put_bool(sample_mode);
    w.put(tape_rate);
    w.put(length);
    w.put(position);
    // A run-length tape is used up as it plays: the run under the head.
    const bool runs = playing && !sample_mode && position < length;
    w.put<uint8_t>(runs ? samples[position] : 0);
    w.put_bool(motor);
    w.put_bool(output_level);
    w.put_bool(input_level);
    w.put(stamp);
    w.put(high_clocks);
    w.put(low_clocks);
    w.put(changes);
    w.put_bool(fast_requested);
    w.put(tick_slot);
    return true;
}

// Everything is read into locals and checked before a member changes, so a bad state leaves the
// recorder as it was.
bool DATAREC::load_state(StateReader& r) {
    if (!r.begin("DREC")) return false;
    const bool play = r.get_bool(), rec = r.get_bool();
    const std::string path = r.get_string();
    const bool mode = r.get_bool();
    const auto rate = r.get<int32_t>(), len = r.get<int32_t>(), pos = r.get<int32_t>();
    const auto run = r.get<uint8_t>();
    const bool mot = r.get_bool(), out = r.get_bool(), in = r.get_bool();
    const auto st = r.get<uint32_t>();
    const auto high = r.get<int32_t>(), low = r.get<int32_t>(), ch = r.get<int32_t>();
    const bool fast = r.get_bool();
    const auto slot = r.get<int32_t>();
    if (!r.ok()) return false;
    if (play && rec) return r.fail("playing and recording at once");
    // A position equal to the length is accepted: it is a tape played to its end.
    if ((play || rec) && (path.empty() || len <= 0 || pos < 0 || pos > len || rate <= 0))
        return r.fail("tape position out of range");
    if (slot < -1 || slot >= 64) return r.fail("event slot out of range");
    // A checking pass ends here, with the data validated and nothing altered.
    if (r.checking()) return true;

    // Only a sample-mode tape can be reused from memory, because playing leaves it intact. A
    // run-length tape has lost its counts and must be read again.
    const bool same_play =
        play && playing && play_path == path && sample_mode && mode && length == len && tape_rate == rate;
    const bool same_record = rec && recording && record_path == path && sample_mode == mode && length == len;
    bool have_tape = same_play || same_record;
    if (!have_tape) {
        // Completes a recording in progress that is not the saved one, before its fields are
        // cleared.
        close_files();
        clear_tape();
        if (play) {
            std::unique_ptr<uint8_t[]> data;
            int32_t got_len = 0, got_rate = 0;
            bool got_mode = false;
            // A file that now decodes to another length, rate or mode is refused, as the saved
            // position would not fit it.
            if (read_tape(path.c_str(), &data, &got_len, &got_rate, &got_mode) && got_len == len && got_rate == rate &&
                got_mode == mode) {
                samples = std::move(data);
                have_tape = true;
            }
        }
    }
    motor = mot;
    output_level = out;
    input_level = in;
    stamp = st;
    high_clocks = high;
    low_clocks = low;
    changes = ch;
    fast_requested = fast;
    // No event is scheduled here; the saved slot number is taken over as it stands, or cancelled
    // below if there is no tape.
    tick_slot = slot;
    // No percentage equals -1, so the next progress message is sure to be shown.
    progress_shown = -1;
    if (have_tape) {
        playing = play;
        recording = rec;
        if (play) play_path = path;
        sample_mode = mode;
        tape_rate = rate;
        length = len;
        position = pos;
        // A recording goes on from here; what is in its file stays.
        flushed = std::min(flushed, position);
        // The file gives this run its full count again, so the saved remainder replaces it. Saved
        // as 0x82, it plays two more samples.
        if (play && !mode && pos < len) samples[pos] = run;
        return true;
    }
    // The tape is gone: its tick stops and the output falls to 0.
    if (tick_slot != -1) scheduler.cancel_scheduled(this, tick_slot);
    tick_slot = -1;
    stamp = 0;
    output_level = false;
    if (play || rec) frontend->show_status("CMT: Cannot open %s", path.c_str());
    return true;
}
