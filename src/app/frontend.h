// FRONTEND: the one object that joins the emulated machine to the host.
//
// It owns the machine and the host parts, runs one step of emulation for the
// main loop (run_frame), keeps the status message, and carries out the media
// commands: insert and remove cartridges, play, record and eject tapes (a new
// tape replacing a loaded one opens 30 frames after the old one is closed).
//
// Construction order: program directory, the machine's settings, sound rate
// and half length from Frequency/Latency (out-of-range indexes corrected in
// the HostConfig), the machine (ROM, clock and sensor files read from
// program_dir), host input, screen, sound, the machine's sound set-up, a
// reset of every device.
// Destruction: debugger console stopped, paste queue emptied, screen then
// sound released (a sound recording completed), the machine destroyed (every
// device's release_device: "RP5C01.BIN" saved when changed).
//
// Host parts.  Each is a small interface; HostParts names a factory for each,
// and a missing factory gives the headless part (no window, no sound device)
// or, for the machine, the VOR2.
//
//   MachineLink    (ground/machine_link.h) the emulated machine: its device
//                  list and scheduler, sound set-up, cartridge load and eject,
//                  tape open/close, its finished picture, the debugger's
//                  presence.  make_vor2_machine() builds the VOR2.
//   InputBackend   (app/host_input.h) physical modifier keys, joysticks and
//                  clipboard text.  The platform-free key logic is input(), a
//                  HostInput: call input().press_host_key / release_host_key
//                  with Windows virtual-key codes, set input().release_all_keys
//                  on focus loss, input().start_paste / stop_paste for the
//                  menu.  It is polled at the start of every run_frame.
//   HostScreen     shows the machine's picture (present_frame hands it the
//                  finished frame); configure_screen for the shell.
//   HostSound      stream_sound() is called once per run_frame and returns the
//                  emulated frames it caused to run (0 when no half was due,
//                  so run_frame runs one frame itself).  To fetch a half it
//                  calls FRONTEND::fetch_sound_half(), which also feeds a
//                  running sound recording.  silence_sound() zeroes the device
//                  buffer; release_sound_output() at destruction.
//   VideoRecorder  video recordings (start with 60/30/15 fps, -1 = restart
//                  with the previous rate and options); the front end stops
//                  and restarts it around cartridge changes and resets, and
//                  tells it the frames run (frames_run), which its clock
//                  owes the video.
//   DebuggerLink   the debugger console thread: stop_console() joins it.
//
// The sound recording (WAV) and the screenshot (PNG or BMP) are platform-free and
// live here: start_sound_recording / stop_sound_recording / save_screenshot.
// Status messages: show_status (HostLink) posts each one, as one line, to
// status_messages() (the caption and the on-screen lines); with echo_status
// each one is also written to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/capture_files.h"
#include "app/cart_memory.h"
#include "app/host_config.h"
#include "app/host_input.h"
#include "app/rewind.h"
#include "app/status_messages.h"
#include "ground/cart_type.h"
#include "ground/host_link.h"
#include "ground/machine_link.h"

class DeviceList;
class Scheduler;
class StateWriter;

class FRONTEND;

// The headless screen shows nothing.
class HostScreen {
public:
    virtual ~HostScreen() = default;
    virtual void configure_screen(int32_t /*width*/, int32_t /*height*/, bool /*windowed*/) {}
    // Shows the picture; false when the screen cannot show one now.
    virtual bool present_picture(const Picture& /*picture*/) { return true; }
    // Shows the machine's picture; a screen that keeps a buffer of its own
    // may have the machine write it there (MachineLink::copy_picture).
    virtual bool present_machine_picture(MachineLink& machine) { return present_picture(machine.picture()); }
    virtual void release_screen() {}
};

class HostSound {
public:
    virtual ~HostSound() = default;
    virtual int32_t stream_sound() = 0;
    virtual void silence_sound() {}
    virtual void release_sound_output() {}
};

class VideoRecorder {
public:
    virtual ~VideoRecorder() = default;
    virtual bool recording() const { return false; }
    virtual bool start_video_recording(int32_t /*fps*/) { return false; }
    virtual void stop_video_recording() {}
    // The file and encoder of the next new recording (empty path: named
    // after the time; empty encoder: the default one).
    virtual void set_next_recording(const std::string& /*path*/, const std::string& /*encoder*/) {}
    // The machine ran `frames` frames: the video clock owes them.
    virtual void frames_run(int32_t /*frames*/) {}
    // The video clock owes at least one frame.
    virtual bool frames_owed() const { return false; }
    // After `picture` was presented: writes the video frames the clock owes
    // and returns how many.
    virtual int32_t record_video_frames(const Picture& /*picture*/) { return 0; }
    // `frames` stereo frames of a half went into the sound recording.
    virtual void sound_recorded(uint32_t /*frames*/) {}
};

class DebuggerLink {
public:
    virtual ~DebuggerLink() = default;
    virtual bool console_running() const { return false; }
    virtual void stop_console() {}
};

struct HostParts {
    std::function<std::unique_ptr<MachineLink>(FRONTEND&)> machine;
    std::function<std::unique_ptr<InputBackend>(FRONTEND&)> input;
    std::function<std::unique_ptr<HostScreen>(FRONTEND&)> screen;
    std::function<std::unique_ptr<HostSound>(FRONTEND&)> sound;
    std::function<std::unique_ptr<VideoRecorder>(FRONTEND&)> video;
    std::function<std::unique_ptr<DebuggerLink>(FRONTEND&)> debugger;
    // Echo every status message to standard error, one line each (headless).
    bool echo_status = false;
    // The settings the program keeps (the front end reads Frequency, Latency
    // and CapturePng and corrects the first two); null: defaults of its own.
    HostConfig* config = nullptr;
    // The machine's settings the machine starts with (HostLink::settings).
    MachineSettings settings;
};

// Sound rate and half length.  An index outside the table is corrected in
// place (Frequency to 6 = 48000 Hz, Latency to 1 = 100 ms) and saved so.
int32_t sample_rate_for(int32_t& frequency_index);
int32_t half_frames_for(int32_t sample_rate, int32_t& latency_index);

class FRONTEND : public HostLink {
public:
    // program_dir ends with '/'.
    FRONTEND(std::string program_dir, HostParts parts = {});
    ~FRONTEND() override;

    // One pass of the main loop: host input, tape tick, sound streaming, and
    // at least one emulated frame.  Returns the frames run.
    int32_t run_frame();

    // The insert commands return false when the file could not be opened
    // (a tape whose open is delayed counts as opened).
    // A cartridge is mapped as the slot's chosen type says; the status line
    // names the scheme it took.
    bool insert_cartridge(int slot, const std::string& path);
    void remove_cartridge(int slot);
    // Drive 0 (A) or 1 (B) of the disk drive unit; the status line names the
    // disk ("DiskA: game.dsk") or says why it did not go in.  A disk change
    // clears the rewind history.
    bool insert_disk(int drive, const std::string& path);
    // Writes a formatted empty 720 KiB disk image to path ("New Blank
    // Disk..."); false, with the reason on the status line, when it cannot.
    bool create_blank_disk(const std::string& path);
    void eject_disk(int drive);
    // The slot's mapping choice (auto_detect at start); a change re-inserts
    // the cartridge in the slot, with a reset.
    void set_cartridge_type(int slot, CartType type);
    CartType cartridge_type(int slot) const { return cart_type[slot == 1 ? 1 : 0]; }
    bool insert_tape_play(const std::string& path);
    bool insert_tape_record(const std::string& path);
    void eject_tape();

    // "Reset": every device reset; running recordings continue in new files.
    void reset_frontend();
    // Settings changed: apply_config on every device in list order.
    void apply_settings_to_devices();

    // One half of sound from the scheduler (running frames as needed), fed
    // to the sound recording when one runs.
    struct SoundHalf {
        const int16_t* samples;
        int32_t frames_run;
    };
    SoundHalf fetch_sound_half();
    // Mixed sound not yet taken as a half, appended to a running recording
    // (the headless host calls it at the end so the file holds every sample).
    void drain_mixed_sound();

    // Without a path the files are named after the local time in program_dir
    // ("_2", "_3", ... when that name is taken).  A file that cannot be
    // written says so in the status line.  "Reset" and a cartridge change
    // continue a recording in a new file: time-named, or "path_2.wav", ...
    // for one started with a path.
    bool start_sound_recording(const std::string& path = "");
    void stop_sound_recording();
    bool sound_recording() const { return wav.is_open(); }
    const std::string& sound_recording_path() const { return wav.path(); }
    // Writes the host picture, as a PNG when the name ends in ".png", else as
    // a BMP; an empty path names it after the time, with the extension of the
    // CapturePng setting.  The file written goes to *written.
    bool save_screenshot(const std::string& path = "", std::string* written = nullptr);

    // Whether the coming frame runs unthrottled (the scheduler's fast-forward
    // with its hold-off; never while a video recording runs).  Once a frame.
    bool take_unthrottled();
    // A debugger is attached to the machine's main CPU.
    bool has_debugger() { return machine_link->has_debugger(); }

    // The machine's last finished frame.
    Picture picture() { return machine_link->picture(); }
    // One pass of presenting: the picture shown, then the video frames a
    // running recording owes written from it.  Returns the frames presented
    // (0 or 1, more while a recording catches up); while a recording runs,
    // a picture is shown only when the recording owes frames.
    int32_t present_frame();

    // Blocking host action ahead: zero the sound buffer once.
    void hold_sound();
    // The CPU stopped for the debugger (called on the emulation thread while
    // the console holds it): the device buffer is zeroed so that it does not
    // keep playing what was queued before the stop.
    void silence_sound() override;
    // While the debugger holds the CPU: on_cpu_held, about every 10 ms.  It
    // may draw and read the machine but must not run it.
    void cpu_held_tick() override {
        if (on_cpu_held) on_cpu_held();
    }
    void set_cpu_held_hook(std::function<void()> hook) { on_cpu_held = std::move(hook); }

    // Save states.  A state is every device's chunk in list order, then the
    // front end's own: the pending tape open, the paste in progress and
    // the keys (HostInput::key of every host key code).  save_state fails only when a
    // device keeps no chunk (named in *why).  load_state checks everything
    // before it changes anything; refused, the machine is as it was.
    bool save_state(StateWriter& writer, std::string* why);
    bool load_state(const uint8_t* bytes, size_t size, bool has_media, std::string* why);
    // The file forms, cartridge images included.  The caption says
    // "State: saved NAME" / "State: loaded NAME", or "State: Cannot save
    // PATH (reason)" / "State: Cannot load PATH (reason)".  A file is written
    // to a temporary name and renamed over PATH.  A load clears the rewind
    // history.
    bool save_state_file(const std::string& path, std::string* why = nullptr);
    bool load_state_file(const std::string& path, std::string* why = nullptr);
    std::string quick_state_path() const { return program_dir + "quick.kst"; }

    // One second back ("Rewind: -N s"); false when there is nothing older.
    bool rewind_step();
    // While the rewind key is held: back to the newest snapshot taken at or
    // before frame `target` (loaded and shown, without a message); false
    // when the machine is there already or nothing is older.
    bool rewind_to(uint64_t target);
    bool rewind_available() const { return rewind.count() > 0; }
    const Rewind& rewind_history() const { return rewind; }
    void clear_rewind_history() { rewind.clear(); }
    // At a frame boundary: keeps the rewind snapshot when a second began.
    void take_rewind_snapshot();
    // Frames run since start, as the rewind history counts them.
    uint64_t frames_run() const { return frame_count; }

    MachineLink& machine() { return *machine_link; }
    HostConfig& config() { return *config_; }
    DeviceList& devices();
    Scheduler& scheduler();

    int32_t sample_rate() const { return sample_rate_; }
    int32_t half_frames() const { return half_frames_; }
    const std::string& cartridge_path(int slot) const { return cart_path[slot == 1 ? 1 : 0]; }
    // The tape in the recorder, or the one waiting to open.
    const std::string& tape_file() const { return tape_path; }
    // Frames until a waiting tape opens (0: none waits).
    int32_t tape_open_countdown() const { return tape_countdown; }
    bool tape_open_plays() const { return tape_play_pending; }
    // The sound buffer was zeroed since the last run_frame (hold_sound).
    bool sound_is_held() const { return sound_held; }
    StatusMessages& status_messages() { return messages; }

    HostInput& input() { return *input_ptr; }
    HostScreen& screen() { return *screen_; }
    HostSound& sound() { return *sound_; }
    VideoRecorder& video() { return *video_; }
    DebuggerLink& debugger() { return *debugger_; }

protected:
    void status_shown() override;
    void error_shown() override;

private:
    bool load_rewind_snapshot(const Rewind::Snapshot& s);
    bool open_tape_now(const std::string& path, bool play);
    bool insert_tape(const std::string& path, bool play);
    void restart_recordings();
    // "carts.txt" of the data directory, its broken lines reported.
    CartMemory read_cart_memory();
    void write_cart_memory(const CartMemory& memory);

    HostConfig own_config_;
    HostConfig* config_ = &own_config_;
    StatusMessages messages;
    std::unique_ptr<MachineLink> machine_link;
    std::function<void()> on_cpu_held;
    bool echo_status = false;
    int32_t sample_rate_ = 0;
    int32_t half_frames_ = 0;
    CartType cart_type[2] = {CartType::auto_detect, CartType::auto_detect};
    std::string cart_path[2];  // the image in each slot; empty = none
    std::string tape_path;
    bool tape_play_pending = false;
    int32_t tape_countdown = 0;
    bool sound_held = false;
    std::unique_ptr<InputBackend> input_backend;
    std::unique_ptr<HostInput> input_ptr;
    std::unique_ptr<HostScreen> screen_;
    std::unique_ptr<HostSound> sound_;
    std::unique_ptr<VideoRecorder> video_;
    std::unique_ptr<DebuggerLink> debugger_;
    Rewind rewind;
    // The picture the last snapshot coded, taken again while the machine's
    // picture is the same (the same buffer and a known, unchanged serial).
    const uint32_t* coded_pixels = nullptr;
    uint64_t coded_serial = 0;
    std::vector<uint16_t> coded_picture;
    uint64_t frame_count = 0;
    // Kept from one state file to the next: fresh buffers for a state with a
    // cartridge image of megabytes cost more than the packing itself.
    std::vector<uint8_t> state_chunks, state_file_bytes, state_payload;
    WavWriter wav;
    uint32_t wav_skip_frames = 0;
    std::string wav_base_path;  // the caller's name of the recording; empty = time-named
};

// Headless sound: no device.  A half is taken whenever the scheduler has
// mixed one, so run_frame always runs exactly one frame and a recording gets
// every sample.
class HeadlessSound : public HostSound {
public:
    explicit HeadlessSound(FRONTEND& f) : frontend(f) {}
    int32_t stream_sound() override;
    void release_sound_output() override { frontend.drain_mixed_sound(); }

private:
    FRONTEND& frontend;
};
