/*
 * Runs one emulated machine for its host. Each call to run_frame polls input, lets the sound
 * output or the scheduler advance the machine, then brings the recorder, the frame count and the
 * rewind history up to date. Media changes, screenshots, recordings and save states act on the
 * same machine through machine_link, so the constructor makes that before the parts that reach the
 * machine through it. Inserting or ejecting media drops the rewind history once the machine has
 * changed. State loading checks the front end's own chunk before it lets the devices load.
 */
#include "app/frontend.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/capture_names.h"
#include "app/png_file.h"
#include "app/state_file.h"
#include "disk/disk_image.h"
#include "ground/data_file.h"
#include "ground/device.h"
#include "ground/scheduler.h"
#include "ground/state.h"
#include "vor2/machine.h"

namespace {

constexpr int32_t sample_rates[8] = {2000, 4000, 8000, 11025, 22050, 44100, 48000, 96000};
// Seconds of sound in one half of the buffer, chosen by the latency index.
constexpr double latencies[5] = {0.05, 0.1, 0.2, 0.3, 0.4};

// The delay between closing a loaded tape and opening the next one: the
// machine sees the old tape gone for half a second.
constexpr int32_t tape_change_frames = 30;

}  // namespace

// An index outside 0-7 is corrected in the caller's variable too: 9 becomes 6 and the result is
// 48000. The constructor passes the configuration's own field, so the configuration then holds the
// valid index.
int32_t sample_rate_for(int32_t& frequency_index) {
    if (frequency_index < 0 || frequency_index > 7) frequency_index = 6;
    return sample_rates[frequency_index];
}

// Length of half a sound buffer in frames. Adding 0.5 before the cast rounds to the nearest frame:
// 11025 Hz at 0.05 s is 551.25, which gives 551. A bad latency index is set to 1 (0.1 s) in the
// caller's variable.
int32_t half_frames_for(int32_t sample_rate, int32_t& latency_index) {
    if (latency_index < 0 || latency_index > 4) latency_index = 1;
    return static_cast<int32_t>(sample_rate * latencies[latency_index] + 0.5);
}

// Hands out a half once enough has been mixed. A result of 0 tells run_frame that no machine frame
// ran here and that it must drive one itself. The test for a zero buffer_samples is needed because
// any mix position would otherwise count as enough.
int32_t HeadlessSound::stream_sound() {
    Scheduler& ev = frontend.scheduler();
    if (ev.mix_position < ev.buffer_samples || ev.buffer_samples == 0) return 0;
    return frontend.fetch_sound_half().frames_run;
}

// The order matters: the rate and half length come from the configuration, the machine is made
// next, and the factories after it get *this and may use devices() or scheduler(), which go
// through machine_link. A part without a factory gets a plain default.
FRONTEND::FRONTEND(std::string dir, HostParts parts) {
    echo_status = parts.echo_status;
    program_dir = std::move(dir);
    // The other methods append file names directly to program_dir, so it has to end in a slash.
    if (program_dir.empty() || program_dir.back() != '/') program_dir += '/';

    settings = parts.settings;
    if (parts.config) config_ = parts.config;
    sample_rate_ = sample_rate_for(config_->Frequency);
    half_frames_ = half_frames_for(sample_rate_, config_->Latency);

    machine_link = parts.machine ? parts.machine(*this) : make_vor2_machine(this);

    debugger_ = parts.debugger ? parts.debugger(*this) : std::make_unique<DebuggerLink>();
    video_ = parts.video ? parts.video(*this) : std::make_unique<VideoRecorder>();

    input_backend = parts.input ? parts.input(*this) : std::make_unique<InputBackend>();
    input_ptr = std::make_unique<HostInput>(*this, *input_backend);
    input_ptr->open_host_input(program_dir);
    screen_ = parts.screen ? parts.screen(*this) : std::make_unique<HostScreen>();
    sound_ = parts.sound ? parts.sound(*this) : std::make_unique<HeadlessSound>(*this);

    tape_path.clear();
    tape_play_pending = false;
    tape_countdown = 0;

    // The machine gets its sound format before the devices are reset for the first time.
    machine_link->init_machine_sound(static_cast<uint32_t>(sample_rate_), static_cast<uint32_t>(half_frames_));
    devices().reset_devices();
    sound_held = false;
}

// The console, paste, recordings, screen and sound output are shut down first and the machine goes
// last, so whatever they still call can reach devices() and scheduler().
FRONTEND::~FRONTEND() {
    if (debugger_) debugger_->stop_console();
    input_ptr->stop_paste();
    input_ptr->paste_queue.clear();
    if (video_) video_->stop_video_recording();
    screen_->release_screen();
    sound_->release_sound_output();
    stop_sound_recording();
    machine_link.reset();
}

// This and scheduler() dereference machine_link, so they are valid from its creation in the
// constructor until the destructor resets it.
DeviceList& FRONTEND::devices() { return machine_link->devices(); }
Scheduler& FRONTEND::scheduler() { return machine_link->scheduler(); }

void FRONTEND::status_shown() {
    // One line per message, whatever a path in it holds.
    char line[sizeof status_text];
    size_t n = 0;
    // The loop stops one short of the buffer's size, which leaves room for the closing zero. Line
    // breaks become spaces, so "a\nb" is posted as "a b".
    for (; status_text[n] && n < sizeof line - 1; n++)
        line[n] = status_text[n] == '\n' || status_text[n] == '\r' ? ' ' : status_text[n];
    line[n] = 0;
    messages.post(line, monotonic_ms());
    if (!echo_status) return;
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

void FRONTEND::error_shown() {
    // The headless front end has echoed it already.
    if (echo_status) return;
    std::fprintf(stderr, "kavtro: %s\n", status_text);
    std::fflush(stderr);
}

// Returns how many machine frames ran, at least 1 in the fallback case; the sound output may
// report several for one call.
int32_t FRONTEND::run_frame() {
    // Running again ends a hold, so the next hold_sound silences the output once more.
    sound_held = false;
    input_ptr->poll_host_input();

    // Counts calls of run_frame, not machine frames. The first test keeps the counter from going
    // below zero; the step from 1 to 0 opens the tape that insert_tape left in tape_path.
    if (tape_countdown > 0 && --tape_countdown == 0) open_tape_now(tape_path, tape_play_pending);

    int32_t frames = sound_->stream_sound();
    if (frames == 0) {
        scheduler().drive_frame();
        frames = 1;
    }
    video_->frames_run(frames);
    // Must come before the snapshot, which uses frame_count both to decide whether one is due and
    // as the frame it is filed under.
    frame_count += static_cast<uint64_t>(frames);
    take_rewind_snapshot();
    messages.end_batch();
    return frames;
}

// Takes the next half from the scheduler for the sound output and copies the part that belongs to
// the recording into the WAV file on the way.
FRONTEND::SoundHalf FRONTEND::fetch_sound_half() {
    Scheduler::HostSound half = scheduler().fetch_host_sound();
    if (wav.is_open()) {
        // Frames mixed before the recording started may span more than one
        // half (the mixer holds up to two); skip them all.
        const uint32_t half_len = static_cast<uint32_t>(half_frames_);
        // With halves of 4800 frames and 6000 to skip, the first half is dropped whole and leaves
        // 1200; the second then gives its last 3600 frames to the file. A frame is two samples,
        // hence the offset of 2 * skip.
        const uint32_t skip = wav_skip_frames < half_len ? wav_skip_frames : half_len;
        if (half_len > skip) wav.append(half.samples + 2 * skip, half_len - skip);
        wav_skip_frames -= skip;
        if (video_->recording()) video_->sound_recorded(half_len - skip);
        // A failed write ends the recording at once, and stop_sound_recording reports it.
        if (wav.write_failed()) stop_sound_recording();
    }
    return {half.samples, half.frames_run};
}

// Writes what is mixed but not yet fetched, so that the file is complete up to this moment. If
// 1000 frames are mixed and none are to be skipped, it writes 1000 and sets the skip to 1000; the
// next fetch of a 4800-frame half then appends the other 3800, and nothing is written twice.
void FRONTEND::drain_mixed_sound() {
    if (!wav.is_open()) return;
    const Scheduler& ev = scheduler();
    const uint32_t end = ev.mixed_frames();
    if (end <= wav_skip_frames) return;
    std::vector<int16_t> pairs(2 * static_cast<size_t>(end - wav_skip_frames));
    ev.copy_mixed(wav_skip_frames, end, pairs.data());
    wav.append(pairs.data(), end - wav_skip_frames);
    wav_skip_frames = end;
    if (wav.write_failed()) stop_sound_recording();
}

// With a recording already open this returns true and ignores the path. An empty path claims a new
// name in program_dir.
bool FRONTEND::start_sound_recording(const std::string& path) {
    if (wav.is_open()) return true;
    const std::string file = path.empty() ? claim_capture_path_now(program_dir, ".wav") : path;
    if (file.empty() || !wav.open(file, static_cast<uint32_t>(sample_rate_))) {
        // A name claimed here is removed again when the file cannot be opened; a file named by the
        // caller is left alone.
        if (path.empty() && !file.empty()) std::remove(file.c_str());
        show_status("Sound: Cannot write %s", file.empty() ? program_dir.c_str() : file.c_str());
        return false;
    }
    // Sound mixed before the command is not part of the recording.
    wav_skip_frames = scheduler().mix_position;
    // Keeps the name as the caller gave it, empty for a claimed one; restart_recordings uses this
    // to choose the next name.
    wav_base_path = path;
    return true;
}

void FRONTEND::stop_sound_recording() {
    if (wav.is_open()) {
        const std::string file = wav.path();
        // The file is finished before the error check, so a write that fails while finishing is
        // reported too. Without an open file the method just clears the skip count.
        wav.finish();
        if (wav.write_failed()) report_write_error("Sound", file);
    }
    wav_skip_frames = 0;
}

// While a video is recorded, a picture is presented only when the recorder is owed frames, and the
// same picture goes to the screen and the recorder. If the screen does not take it, nothing is
// recorded in this call.
int32_t FRONTEND::present_frame() {
    const bool recording = video_->recording();
    if (!recording) return screen_->present_machine_picture(*machine_link) ? 1 : 0;
    if (!video_->frames_owed()) return 0;
    const Picture p = picture();
    if (!screen_->present_picture(p)) return 0;
    return video_->record_video_frames(p);
}

bool FRONTEND::take_unthrottled() { return scheduler().take_unthrottled(video_->recording()); }

// The file name decides the format, for a claimed name as for a given one. Missing pixels take the
// same path as a failed write, and written is set on success alone.
bool FRONTEND::save_screenshot(const std::string& path, std::string* written) {
    const Picture p = picture();
    const std::string file =
        path.empty() ? claim_capture_path_now(program_dir, config_->CapturePng ? ".png" : ".bmp") : path;
    // The writers take the pitch in pixels: 2048 bytes a line become 512.
    const int32_t pitch = p.pitch_bytes / static_cast<int32_t>(sizeof(uint32_t));
    if (!file.empty() && p.pixels &&
        (is_png_name(file) ? write_png(file, p.pixels, p.width, p.height, pitch)
                           : write_bmp(file, p.pixels, p.width, p.height, pitch))) {
        if (written) *written = file;
        return true;
    }
    if (path.empty() && !file.empty()) std::remove(file.c_str());
    show_status("Capture: Cannot write %s", file.empty() ? program_dir.c_str() : file.c_str());
    return false;
}

// Silences once per hold, however often it is called; run_frame clears the flag.
void FRONTEND::hold_sound() {
    if (!sound_held) {
        sound_->silence_sound();
        sound_held = true;
    }
}

void FRONTEND::silence_sound() {
    // The check lets this be called before the constructor has made the sound output.
    if (sound_) sound_->silence_sound();
}

// Ends the running recordings and continues each in a new file. What was running must be noted
// first, since the stops below clear it.
void FRONTEND::restart_recordings() {
    const bool had_sound = sound_recording();
    const bool had_video = video_->recording();
    stop_sound_recording();
    video_->stop_video_recording();
    if (had_sound) {
        // A recording named by the caller continues in "name_2.wav", ...
        const std::string base = wav_base_path;
        if (base.empty()) {
            start_sound_recording();
        } else {
            const std::string next = claim_continuation_path(base);
            if (next.empty()) show_status("Sound: Cannot write %s", base.c_str());
            else start_sound_recording(next);
            // start_sound_recording has just stored the continuation's name as the base. Putting
            // the original back makes later names count from "name" and not from "name_2"; it also
            // keeps the base when no name could be claimed.
            wav_base_path = base;
        }
    }
    if (had_video) video_->start_video_recording(-1);
}

// Problems in the file are shown one by one, and whatever was loaded is still returned.
CartMemory FRONTEND::read_cart_memory() {
    CartMemory memory;
    std::vector<std::string> problems;
    memory.load(program_dir + CartMemory::file_name, &problems);
    for (const std::string& p : problems) show_status("%s", p.c_str());
    return memory;
}

void FRONTEND::write_cart_memory(const CartMemory& memory) {
    const std::string text = memory.text();
    std::string error;
    if (!replace_file(program_dir + CartMemory::file_name, text.data(), text.size(), &error))
        show_status("Cannot write %s: %s", CartMemory::file_name, error.c_str());
}

bool FRONTEND::insert_cartridge(int slot, const std::string& path) {
    if (slot < 0 || slot > 1) return false;
    // A type named for the slot is remembered for the image; with auto the
    // remembered type comes first, detection after.
    const std::string sha1 = cartridge_sha1(path);
    CartMemory memory;
    // Without a digest the image cannot be looked up, so the file is not read and nothing is
    // remembered below.
    if (!sha1.empty()) memory = read_cart_memory();
    CartType type = cart_type[slot];
    const char* source = "";
    // For auto the lookup may itself return auto_detect, which leaves the choice to the loader and
    // is shown as ", detected". A type set for the slot skips the lookup and shows no source.
    if (type == CartType::auto_detect) {
        type = sha1.empty() ? CartType::auto_detect : memory.find(sha1);
        source = type == CartType::auto_detect ? ", detected" : ", remembered";
    }
    const MachineLink::CartInsert got = machine_link->load_cartridge(slot, path, type);
    // Reset and cleared history follow a failed load as well as a good one. Rewind snapshots are
    // taken without media, so older ones would be loaded against a different cartridge.
    devices().reset_devices();
    rewind.clear();
    switch (got.result) {
    case CartLoad::loaded:
        cart_path[slot] = path;
        show_status("Cart%d: %s (%s%s)", slot + 1, path.c_str(), cart_type_name(got.scheme), source);
        // Only a type set by hand is stored, and the file is rewritten only if remember returns
        // true.
        if (cart_type[slot] != CartType::auto_detect && !sha1.empty() &&
            memory.remember(sha1, cart_type[slot], std::filesystem::path(path).filename().string()))
            write_cart_memory(memory);
        break;
    case CartLoad::too_large: show_status("Cart%d: Cannot open %s (larger than 4 MiB)", slot + 1, path.c_str()); break;
    case CartLoad::cannot_open: show_status("Cart%d: Cannot open %s", slot + 1, path.c_str()); break;
    }
    restart_recordings();
    return got.result == CartLoad::loaded;
}

// With no cartridge in the slot the type is just kept for the next insertion. Otherwise the image
// is loaded again, which also resets the machine.
void FRONTEND::set_cartridge_type(int slot, CartType type) {
    if (slot < 0 || slot > 1 || type == cart_type[slot]) return;
    cart_type[slot] = type;
    if (!machine_link->cartridge_inserted(slot) || cart_path[slot].empty()) return;
    // Choosing auto for the image in the slot forgets the type remembered
    // for it: it is detected again.
    if (type == CartType::auto_detect) {
        const std::string sha1 = cartridge_sha1(cart_path[slot]);
        CartMemory memory;
        if (!sha1.empty()) memory = read_cart_memory();
        // This has to happen before insert_cartridge, whose lookup for auto would otherwise find
        // the old type and use it again.
        if (!sha1.empty() && memory.forget(sha1)) write_cart_memory(memory);
    }
    insert_cartridge(slot, cart_path[slot]);
}

// Unlike an insertion, this ends the recordings without starting new ones.
void FRONTEND::remove_cartridge(int slot) {
    if (slot < 0 || slot > 1) return;
    machine_link->eject_cartridge(slot);
    rewind.clear();
    cart_path[slot].clear();
    show_status("Cart%d: Ejected", slot + 1);
    video_->stop_video_recording();
    stop_sound_recording();
}

bool FRONTEND::insert_disk(int drive, const std::string& path) {
    // Keeps the lowest bit, so any number maps to a drive: 0 is A, 1 is B, 2 is A again.
    drive &= 1;
    const char* name = drive ? "DiskB" : "DiskA";
    std::string error;
    // A failed insertion shows the reason and keeps the rewind history.
    if (!machine_link->insert_disk(drive, path, &error)) {
        show_status("%s: %s", name, error.c_str());
        return false;
    }
    rewind.clear();
    show_status("%s: %s", name, file_name_of(path).c_str());
    return true;
}

// Writes the image file but puts it in no drive; the caller inserts it separately.
bool FRONTEND::create_blank_disk(const std::string& path) {
    const std::vector<uint8_t> blank = DiskImage::blank_720k();
    std::string error;
    if (replace_file(path, blank.data(), blank.size(), &error)) return true;
    show_status("Disk: cannot write %s: %s", path.c_str(), error.c_str());
    return false;
}

void FRONTEND::eject_disk(int drive) {
    drive &= 1;
    // An empty drive gives no message and leaves the rewind history as it is.
    if (!machine_link->disk_inserted(drive)) return;
    machine_link->eject_disk(drive);
    rewind.clear();
    show_status("%s: Ejected", drive ? "DiskB" : "DiskA");
}

bool FRONTEND::open_tape_now(const std::string& path, bool play) {
    if (machine_link->open_tape(path, play)) {
        // A negative result means there is no cut to report.
        const int32_t minutes = machine_link->tape_cut_minutes();
        if (minutes >= 0) show_status("CMT: %s cut at %d minutes", path.c_str(), minutes);
        else show_status("CMT: %s", path.c_str());
        return true;
    }
    show_status("CMT: Cannot open %s", path.c_str());
    return false;
}

// A loaded tape is taken out at once and the new one waits for the countdown, so true then means
// accepted, not opened; a later failure is shown when run_frame tries it. During a countdown the
// waiting tape is replaced but the clock runs on: a second choice after 10 calls opens 20 calls
// later. With no tape and no countdown it opens immediately.
bool FRONTEND::insert_tape(const std::string& path, bool play) {
    bool ok = true;
    if (machine_link->tape_loaded()) {
        machine_link->unload_tape();
        tape_countdown = tape_change_frames;
        show_status("CMT: Ejected");
    } else if (tape_countdown == 0) {
        ok = open_tape_now(path, play);
    }
    tape_path = path;
    tape_play_pending = play;
    return ok;
}

bool FRONTEND::insert_tape_play(const std::string& path) { return insert_tape(path, true); }
bool FRONTEND::insert_tape_record(const std::string& path) { return insert_tape(path, false); }

void FRONTEND::eject_tape() {
    machine_link->unload_tape();
    tape_path.clear();
    // Cancels a tape change still waiting, which run_frame would otherwise carry out.
    tape_countdown = 0;
    show_status("CMT: Ejected");
}

void FRONTEND::reset_frontend() {
    devices().reset_devices();
    rewind.clear();
    restart_recordings();
}

void FRONTEND::apply_settings_to_devices() { devices().apply_config_to_devices(); }

// Save states -------------------------------------------------------------------

bool FRONTEND::save_state(StateWriter& w, std::string* why) {
    // The result is the device that cannot be saved, or null on success. The front end's chunk
    // follows the device chunks, and load_state relies on that order.
    if (DEVICE* d = machine_link->save_state(w)) {
        *why = "device " + std::to_string(d->device_id) + " keeps no state";
        return false;
    }
    const size_t start = w.size();
    // Two zero words hold the place of the chunk's 8-byte header. The fields after it must keep
    // the order and widths that load_state reads.
    w.chunk_start = start;
    w.put<uint32_t>(0);
    w.put<uint32_t>(0);
    w.begin("FRNT");
    w.put_string(tape_path);
    w.put_bool(tape_play_pending);
    w.put(tape_countdown);
    // Where the cartridges came from: a change of type loads them again.
    for (const std::string& cart : cart_path) w.put_string(cart);
    HostInput& in = input();
    w.put(in.paste_phase);
    w.put(in.paste_shift);
    w.put(in.paste_queue.size());
    for (int32_t k = 0; k < in.paste_queue.size(); ++k) w.put(in.paste_queue.at(k));
    // The keys, 256 bytes by remapped host key code.
    for (int code = 0; code < 256; ++code) w.put(in.key_value(static_cast<uint8_t>(code)));
    // The length leaves out the header: a writer that has grown by 308 bytes since start stores
    // 300, in the header's second word.
    const auto length = static_cast<uint32_t>(w.size() - start - 8);
    w.put32_at(start + 4, length);
    return true;
}

// Steps over the device chunks to find the front end's, reads that into locals, lets the machine
// load, and assigns the members last. Any failure before that leaves the front end's fields
// unchanged.
bool FRONTEND::load_state(const uint8_t* bytes, size_t size, bool has_media, std::string* why) {
    // The front end's chunk is checked before the devices are touched.
    size_t used = 0;
    DeviceList& list = devices();
    size_t at = 0;
    for (DEVICE* d = list.list_head; d; d = d->list_next) {
        // The subtraction cannot wrap, because the length check below keeps at within size.
        if (size - at < 8) {
            *why = "device chunks missing";
            return false;
        }
        const uint8_t* c = bytes + at + 4;
        // The length is stored low byte first: 2C 01 00 00 is 300. The top byte is cast to
        // unsigned so that a value of 80 or more is not shifted into a sign bit.
        const uint32_t length = c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
        if (length > size - at - 8) {
            *why = "chunk longer than the state";
            return false;
        }
        at += 8 + length;
    }
    if (size - at < 8) {
        *why = "front end chunk missing";
        return false;
    }
    const uint8_t* c = bytes + at + 4;
    const uint32_t length = c[0] | c[1] << 8 | c[2] << 16 | static_cast<uint32_t>(c[3]) << 24;
    // The last chunk must fill the rest exactly, so bytes after it are refused as well as a short
    // one.
    if (length != size - at - 8) {
        *why = "front end chunk of the wrong length";
        return false;
    }
    StateReader r(bytes + at + 8, length, false);
    std::memcpy(r.chunk_tag, bytes + at, 4);
    r.begin("FRNT");
    const std::string path = r.get_string();
    const bool pending_play = r.get_bool();
    const auto countdown = r.get<int32_t>();
    std::string carts[2];
    for (std::string& cart : carts) cart = r.get_string();
    const auto phase = r.get<int32_t>(), shift = r.get<int32_t>(), queued = r.get<int32_t>();
    // Checked before the vector below is sized, so a damaged count cannot ask for a huge buffer.
    // Each entry takes 4 bytes, so 10 entries need at least 40 remaining.
    if (r.ok() && (queued < 0 || queued > PasteQueue::capacity || static_cast<size_t>(queued) * 4 > r.remaining()))
        r.fail("paste queue out of range");
    std::vector<int32_t> queue(r.ok() ? static_cast<size_t>(queued) : 0);
    for (int32_t& e : queue) e = r.get<int32_t>();
    uint8_t keys[256];
    r.read_bytes(keys, sizeof keys);
    if (r.ok() && (countdown < 0 || countdown > tape_change_frames || phase < 0 || phase > 30))
        r.fail("front end state out of range");
    // Data left over after the last field is an error too; the reader then has no reason of its
    // own and the message says the chunk is longer than its data.
    if (!r.ok() || !r.at_end()) {
        *why = "chunk \"FRNT\": " + (r.reason.empty() ? std::string("longer than its data") : r.reason);
        return false;
    }
    // at is now the total length of the device chunks, so the machine gets those without the front
    // end's.
    if (!machine_link->load_state(bytes, at, has_media, why, &used)) return false;

    tape_path = path;
    tape_play_pending = pending_play;
    tape_countdown = countdown;
    for (int slot = 0; slot < 2; ++slot) cart_path[slot] = carts[slot];
    HostInput& in = input();
    in.paste_queue.clear();
    for (int32_t e : queue) in.paste_queue.push(e);
    in.paste_phase = phase;
    in.paste_shift = shift;
    // Relaxed order suffices for storing each key by itself; it promises no order between keys.
    for (int code = 0; code < 256; ++code)
        in.key(static_cast<uint8_t>(code)).store(keys[code], std::memory_order_relaxed);
    return true;
}

// The chunk and file buffers are members lent to the locals and moved back at the end, on failure
// as well, so repeated saves reuse their memory.
bool FRONTEND::save_state_file(const std::string& path, std::string* why) {
    std::string reason;
    // Cartridge images are written from the cartridges, not copied.
    StateWriter w;
    w.reference_stored = true;
    w.data = std::move(state_chunks);
    w.data.clear();
    w.data.reserve(size_t{400} << 10);
    PackedState file;
    file.bytes = std::move(state_file_bytes);
    bool ok = save_state(w, &reason);
    if (ok) {
        // Name, device count and CPU clock go in with the state; load_state_file passes the same
        // three when it unpacks.
        if (!pack_state(w,
                        {machine_link->state_name(), static_cast<uint32_t>(devices().device_count()),
                         static_cast<uint32_t>(scheduler().cpu_table[0].clock)},
                        &file)) {
            ok = false;
            reason = "cannot compress the state";
        } else {
            ok = write_data_file(path, file.parts.data(), file.parts.size());
            if (!ok) reason = "cannot write the file";
        }
    }
    state_chunks = std::move(w.data);
    state_file_bytes = std::move(file.bytes);
    if (ok) show_status("State: saved %s", file_name_of(path).c_str());
    else show_status("State: Cannot save %s (%s)", path.c_str(), reason.c_str());
    if (why) *why = reason;
    return ok;
}

// Reads into the buffer that save_state_file also uses, unpacks into state_payload and passes that
// to load_state. Each step runs only if the one before succeeded, and reason keeps the first
// failure.
bool FRONTEND::load_state_file(const std::string& path, std::string* why) {
    std::string reason;
    std::vector<uint8_t>& file = state_file_bytes;
    uint64_t length = 0;
    bool ok = data_file_length(path, &length);
    if (!ok) {
        reason = "cannot open the file";
    } else if (length > state_max_payload) {
        ok = false;
        reason = "not a state file";
    } else {
        // Grown, never shrunk: only the first bytes are the file's.
        if (file.size() < length) file.resize(static_cast<size_t>(length));
        const DataFile f = read_data_file(path, file.data(), static_cast<size_t>(length));
        // A file whose length changed between the query and the read is refused.
        ok = f.opened && f.got == length && f.length == length;
        if (!ok) reason = "cannot read the file";
    }
    size_t chunks = 0;
    if (ok)
        ok = unpack_state(file.data(), static_cast<size_t>(length),
                          {machine_link->state_name(), static_cast<uint32_t>(devices().device_count()),
                           static_cast<uint32_t>(scheduler().cpu_table[0].clock)},
                          &state_payload, &chunks, &reason);
    // Only the first chunks bytes of state_payload are handed on as the state.
    if (ok) ok = load_state(state_payload.data(), chunks, true, &reason);
    if (ok) {
        rewind.clear();
        show_status("State: loaded %s", file_name_of(path).c_str());
    } else {
        show_status("State: Cannot load %s (%s)", path.c_str(), reason.c_str());
    }
    if (why) *why = reason;
    return ok;
}

// Uses a spare snapshot's buffer for the new state. If the state cannot be saved, nothing is kept
// for this frame.
void FRONTEND::take_rewind_snapshot() {
    if (!rewind.due(frame_count)) return;
    Rewind::Snapshot s = rewind.take_spare();
    StateWriter w;
    w.data = std::move(s.state);
    // Must match the false that load_rewind_snapshot passes for has_media.
    w.include_media = false;
    std::string why;
    if (!save_state(w, &why)) return;
    s.state = std::move(w.data);
    // A picture of another size than the VOR2's is not kept.
    const Picture p = machine_link->picture();
    if (p.pixels && p.width == picture_width && p.height == picture_height &&
        p.pitch_bytes == picture_width * static_cast<int32_t>(sizeof(uint32_t))) {
        // Encoding is skipped when the picture has the same nonzero serial and the same pixel
        // address as the last one encoded. A serial of 0 cannot show that nothing changed, so such
        // a picture is encoded each time.
        if (p.serial == 0 || p.serial != coded_serial || p.pixels != coded_pixels) {
            encode_picture(p.pixels, p.width, p.height, &coded_picture);
            coded_pixels = p.pixels;
            coded_serial = p.serial;
        }
        s.picture = coded_picture;
    }
    s.frame = frame_count;
    rewind.keep(std::move(s));
}

bool FRONTEND::rewind_step() {
    // The first step notes where rewinding began, so later messages give the whole distance and
    // not just the last step.
    if (!rewind.rewinding) {
        rewind.origin_frame = frame_count;
        rewind.rewinding = true;
    }
    const Rewind::Snapshot* s = rewind.step_back(frame_count);
    if (!s) {
        show_status("Rewind: nothing older");
        return false;
    }
    if (!load_rewind_snapshot(*s)) return false;
    // Half a second is added before the division to round to the nearest second: at 60 frames a
    // second, 89 frames back shows 1 and 90 shows 2.
    show_status("Rewind: -%llu s",
                static_cast<unsigned long long>((rewind.origin_frame - frame_count + Rewind::frames_per_second / 2) /
                                                Rewind::frames_per_second));
    return true;
}

// Goes backwards only: a target at or after the current frame returns false, as does having no
// snapshot for it.
bool FRONTEND::rewind_to(uint64_t target) {
    if (target >= frame_count) return false;
    const Rewind::Snapshot* s = rewind.back_to(target);
    return s && load_rewind_snapshot(*s);
}

bool FRONTEND::load_rewind_snapshot(const Rewind::Snapshot& s) {
    std::string why;
    if (!load_state(s.state.data(), s.state.size(), false, &why)) {
        show_status("Rewind: Cannot load (%s)", why.c_str());
        // After a failed load the whole history is dropped, so later steps do not try it again.
        rewind.clear();
        return false;
    }
    // The count goes back with the machine, so the next step and the next snapshot are measured
    // from the restored frame.
    frame_count = s.frame;
    // Empty when the picture had another size or pitch at the time of the snapshot; the state is
    // loaded all the same.
    if (!s.picture.empty()) {
        std::vector<uint32_t> pixels(size_t{picture_width} * picture_height);
        if (decode_picture(s.picture, pixels.data(), picture_width, picture_height)) {
            machine_link->restore_picture(Picture{pixels.data()});
            // Shown now: the host may hold the machine on this moment.
            screen_->present_picture(picture());
        }
    }
    return true;
}
