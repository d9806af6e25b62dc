#include "app/frontend.h"

#include <cstdio>
#include <vector>

#include "app/capture_names.h"
#include "app/png_file.h"
#include "ground/device.h"
#include "ground/event.h"
#include "ground/host_config.h"
#include "vor2/machine.h"

namespace {

constexpr int32_t sample_rates[8] = {2000, 4000, 8000, 11025, 22050, 44100, 48000, 96000};
constexpr double latencies[5] = {0.05, 0.1, 0.2, 0.3, 0.4};

// The delay between closing a loaded tape and opening the next one: the
// machine sees the old tape gone for half a second.
constexpr int32_t tape_change_frames = 30;

}  // namespace

int32_t sample_rate_for(int32_t& frequency_index) {
    if (frequency_index < 0 || frequency_index > 7) frequency_index = 6;
    return sample_rates[frequency_index];
}

int32_t half_frames_for(int32_t sample_rate, int32_t& latency_index) {
    if (latency_index < 0 || latency_index > 4) latency_index = 1;
    return static_cast<int32_t>(sample_rate * latencies[latency_index] + 0.5);
}

int32_t HeadlessSound::stream_sound() {
    EVENT& ev = frontend.scheduler();
    if (ev.mix_position < ev.buffer_samples || ev.buffer_samples == 0) return 0;
    return frontend.fetch_sound_half().frames_run;
}

FRONTEND::FRONTEND(std::string dir, HostParts parts) {
    status_countdown = 0;
    echo_status = parts.echo_status;
    program_dir = std::move(dir);
    if (program_dir.empty() || program_dir.back() != '/') program_dir += '/';

    sample_rate = sample_rate_for(host_config.Frequency);
    half_frames = half_frames_for(sample_rate, host_config.Latency);

    machine_link = parts.machine ? parts.machine(*this) : make_vor2_machine(this);

    debugger = parts.debugger ? parts.debugger(*this) : std::make_unique<DebuggerLink>();
    video = parts.video ? parts.video(*this) : std::make_unique<VideoRecorder>();

    input_backend = parts.input ? parts.input(*this) : std::make_unique<InputBackend>();
    input_ptr = std::make_unique<HostInput>(*this, *input_backend);
    input_ptr->open_host_input(program_dir);
    screen = parts.screen ? parts.screen(*this) : std::make_unique<HostScreen>();
    sound = parts.sound ? parts.sound(*this) : std::make_unique<HeadlessSound>(*this);

    tape_path.clear();
    tape_play_pending = false;
    tape_countdown = 0;

    machine_link->init_machine_sound(static_cast<uint32_t>(sample_rate),
                                     static_cast<uint32_t>(half_frames));
    devices().reset_devices();
    sound_held = false;
}

FRONTEND::~FRONTEND() {
    if (debugger) debugger->stop_console();
    input_ptr->stop_paste();
    input_ptr->paste_queue.clear();
    if (video) video->stop_video_recording();
    screen->release_screen();
    sound->release_sound_output();
    stop_sound_recording();
    machine_link.reset();
}

DeviceList& FRONTEND::devices() { return machine_link->devices(); }
EVENT& FRONTEND::scheduler() { return machine_link->scheduler(); }

void FRONTEND::status_shown() {
    if (!echo_status) return;
    // One line per message, whatever a path in it holds.
    char line[sizeof status_text];
    size_t n = 0;
    for (; status_text[n] && n < sizeof line - 1; n++)
        line[n] = status_text[n] == '\n' || status_text[n] == '\r' ? ' ' : status_text[n];
    line[n] = 0;
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

int32_t FRONTEND::run_frame() {
    sound_held = false;
    input_ptr->poll_host_input();

    if (tape_countdown > 0 && --tape_countdown == 0) open_tape_now(tape_path, tape_play_pending);

    int32_t frames = sound->stream_sound();
    if (frames == 0) {
        scheduler().drive_frame();
        frames = 1;
    }
    avi_frame_clock += frames;
    return frames;
}

FRONTEND::SoundHalf FRONTEND::fetch_sound_half() {
    EVENT::HostSound half = scheduler().fetch_host_sound();
    if (wav.is_open()) {
        // Frames mixed before the recording started may span more than one
        // half (the mixer holds up to two); skip them all.
        const uint32_t half_len = static_cast<uint32_t>(half_frames);
        const uint32_t skip = wav_skip_frames < half_len ? wav_skip_frames : half_len;
        if (half_len > skip) wav.append(half.samples + 2 * skip, half_len - skip);
        wav_skip_frames -= skip;
        if (video->recording()) video->sound_recorded(half_len - skip);
    }
    return {half.samples, half.frames_run};
}

void FRONTEND::drain_mixed_sound() {
    if (!wav.is_open()) return;
    const EVENT& ev = scheduler();
    const uint32_t end = ev.mixed_frames();
    if (end <= wav_skip_frames) return;
    std::vector<int16_t> pairs(2 * static_cast<size_t>(end - wav_skip_frames));
    ev.copy_mixed(wav_skip_frames, end, pairs.data());
    wav.append(pairs.data(), end - wav_skip_frames);
    wav_skip_frames = end;
}

bool FRONTEND::start_sound_recording(const std::string& path) {
    if (wav.is_open()) return true;
    const std::string file = path.empty() ? claim_capture_path_now(program_dir, ".wav") : path;
    if (file.empty() || !wav.open(file, static_cast<uint32_t>(sample_rate))) {
        if (path.empty() && !file.empty()) std::remove(file.c_str());
        show_status("Sound: Cannot write %s", file.empty() ? program_dir.c_str() : file.c_str());
        return false;
    }
    // Sound mixed before the command is not part of the recording.
    wav_skip_frames = scheduler().mix_position;
    wav_base_path = path;
    return true;
}

void FRONTEND::stop_sound_recording() {
    if (wav.is_open()) {
        const std::string file = wav.path();
        wav.finish();
        if (wav.write_failed()) show_status("Sound: Cannot write %s", file.c_str());
    }
    wav_skip_frames = 0;
}

int32_t FRONTEND::present_frame() {
    const bool recording = video->recording();
    if (recording && avi_frame_clock <= 0) return 0;
    const Picture p = picture();
    if (!screen->present_picture(p)) return 0;
    return recording ? video->record_video_frames(p) : 1;
}

bool FRONTEND::take_unthrottled() { return scheduler().take_unthrottled(video->recording()); }

bool FRONTEND::save_screenshot(const std::string& path, std::string* written) {
    const Picture p = picture();
    const std::string file =
        path.empty() ? claim_capture_path_now(program_dir, host_config.CapturePng ? ".png" : ".bmp") : path;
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

void FRONTEND::hold_sound() {
    if (!sound_held) {
        sound->silence_sound();
        sound_held = true;
    }
}

void FRONTEND::silence_sound() {
    if (sound) sound->silence_sound();
}

void FRONTEND::restart_recordings() {
    const bool had_sound = sound_recording();
    const bool had_video = video->recording();
    stop_sound_recording();
    video->stop_video_recording();
    if (had_sound) {
        // A recording named by the caller continues in "name_2.wav", ...
        const std::string base = wav_base_path;
        if (base.empty()) {
            start_sound_recording();
        } else {
            const std::string next = claim_continuation_path(base);
            if (next.empty())
                show_status("Sound: Cannot write %s", base.c_str());
            else
                start_sound_recording(next);
            wav_base_path = base;
        }
    }
    if (had_video) video->start_video_recording(-1);
}

bool FRONTEND::insert_cartridge(int slot, const std::string& path) {
    if (slot < 0 || slot > 1) return false;
    const MachineLink::CartInsert got = machine_link->load_cartridge(slot, path, cart_type[slot]);
    devices().reset_devices();
    switch (got.result) {
    case CartLoad::loaded:
        cart_path[slot] = path;
        show_status("Cart%d: %s (%s)", slot + 1, path.c_str(), cart_type_name(got.scheme));
        break;
    case CartLoad::too_large:
        show_status("Cart%d: Cannot open %s (larger than 4 MiB)", slot + 1, path.c_str());
        break;
    case CartLoad::cannot_open: show_status("Cart%d: Cannot open %s", slot + 1, path.c_str()); break;
    }
    restart_recordings();
    return got.result == CartLoad::loaded;
}

void FRONTEND::set_cartridge_type(int slot, CartType type) {
    if (slot < 0 || slot > 1 || type == cart_type[slot]) return;
    cart_type[slot] = type;
    if (machine_link->cartridge_inserted(slot) && !cart_path[slot].empty()) insert_cartridge(slot, cart_path[slot]);
}

void FRONTEND::remove_cartridge(int slot) {
    if (slot < 0 || slot > 1) return;
    machine_link->eject_cartridge(slot);
    cart_path[slot].clear();
    show_status("Cart%d: Ejected", slot + 1);
    video->stop_video_recording();
    stop_sound_recording();
}

bool FRONTEND::open_tape_now(const std::string& path, bool play) {
    if (machine_link->open_tape(path, play)) {
        show_status("CMT: %s", path.c_str());
        return true;
    }
    show_status("CMT: Cannot open %s", path.c_str());
    return false;
}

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
    tape_countdown = 0;
    show_status("CMT: Ejected");
}

void FRONTEND::reset_frontend() {
    devices().reset_devices();
    restart_recordings();
}

void FRONTEND::apply_settings_to_devices() { devices().apply_config_to_devices(); }
