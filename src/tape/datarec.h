// DATAREC: the cassette data recorder.
//
// The whole tape sits in memory as samples at the tape's own rate (one byte
// per sample, bit 7 = level, or RunBytes for MZ tapes).  While the motor runs
// a repeating scheduler tick plays one sample onto the data output, or
// measures the machine's cassette write signal and records one sample.
//
// Signals in (set_signal id, data, mask; level = data & mask != 0):
//   DATAREC_IN_WRITE (0)  cassette write data (PPI port C bit 5)
//   DATAREC_IN_MOTOR (1)  motor on (the NOT gate's output of port C bit 4)
// Signal out: `outputs`, driven to all ones (level 1) or 0; the machine feeds
// it to the sound chip's port A bit 7.  get_signal returns the level.
//
// Used by the machine and the front end:
//   open_play(path)    load a tape file for playing (it plays once the motor
//                      runs); false, leaving the recorder idle, when the file
//                      cannot be read or holds no tape.
//   open_record(path)  create a file to record into: 8-bit mono 48 kHz WAV
//                      when the path ends in ".wav" (any case), else raw
//                      RunBytes; false when it cannot be created or names
//                      something that is not a regular file.  An existing
//                      file is replaced only once the first data is written;
//                      from then on the file is brought up to date every
//                      emulated second (a WAV header counting what is on the
//                      disk).  A write error ends the recording with
//                      "CMT: Write error in <path>".
//                      Both close whatever tape was open first.  The front
//                      end reports the result ("CMT: <path>" or
//                      "CMT: Cannot open <path>").
//   unload_tape()      the close sequence: a recording is completed and
//                      closed, the tape leaves memory, the output goes to 0.
//                      reset_device does the same.
//   is_playing(), is_recording()
// More than 10 output changes in a frame ask the scheduler to run unpaced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "ground/data_file.h"
#include "ground/device.h"
#include "ground/scheduler.h"

class DATAREC : public DEVICE {
public:
    // Size of the recording buffer, flushed to the file whenever it fills.
    static constexpr int32_t record_buffer = 1 << 20;
    static constexpr int32_t record_rate = 48000;
    static constexpr int32_t tick_event = 0;

    DATAREC(HostLink* frontend, DeviceList* machine, Scheduler& scheduler);
    ~DATAREC() override;

    void init_device() override;
    void release_device() override;
    void reset_device() override;
    void set_signal(int32_t id, uint32_t data, uint32_t mask) override;
    uint32_t get_signal(int32_t id);
    void on_timer(int32_t event_id) override;
    void on_frame() override;
    // The tape travels by path and position: a played tape is read again
    // from its file unless the same tape is in memory; a recording continues
    // only into the file being recorded.  Otherwise the recorder comes back
    // without a tape and says so on the status line.
    bool save_state(StateWriter& w) override;
    bool load_state(StateReader& r) override;

    bool open_play(const char* path);
    bool open_record(const char* path);
    void unload_tape();
    bool is_playing() const { return playing; }
    bool is_recording() const { return recording; }

    OutputList outputs;

    // Playing tape held more than the recorder takes: it was cut.
    bool tape_was_cut() const { return playing && cut; }
    // Length of the loaded tape in whole minutes.
    int32_t playing_minutes() const;

    // A recording is written out every this many frames (one emulated second).
    static constexpr int32_t flush_frames = 60;

    // State, public for the debugger and tests.
    FileReplacement record_file;
    std::string record_path;
    std::string play_path;  // the tape being played
    bool playing = false;
    bool recording = false;
    bool motor = false;
    bool output_level = false;
    bool input_level = false;
    uint32_t stamp = 0;  // clock of the last input measurement, 0 when not measuring
    int32_t high_clocks = 0;
    int32_t low_clocks = 0;
    int32_t changes = 0;  // output level changes in this frame
    bool fast_requested = false;
    int32_t tick_slot = -1;
    int32_t tape_rate = 0;
    int32_t position = 0;  // sample index, or RunByte index in run-length mode
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> samples;
    bool sample_mode = false;

private:
    void update_state();
    bool read_tape(const char* path, std::unique_ptr<uint8_t[]>* data, int32_t* len, int32_t* rate, bool* mode,
                   bool* was_cut = nullptr);
    void close_files();
    void clear_tape();
    void drive_output(bool level);
    void show_progress();
    void play_tick();
    void record_tick();
    void flush_recording(int32_t end);

    int32_t progress_shown = -1;  // percentage last put on the status line
    int32_t flushed = 0;          // buffer entries already in the file
    int32_t frames_since_flush = 0;
    bool cut = false;

    Scheduler& scheduler;
};
