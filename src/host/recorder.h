// Video recordings: the whole 542 x 454 host picture as key frames at 60, 30
// or 15 frames per second, into an AVI file through FFmpeg.
//
// The frame clock.  run_frame adds every emulated frame to avi_frame_clock
// (frames_run); when a picture is presented, record_video_frames writes it
// as many times as the clock owes video frames (one per 60 / fps emulated
// frames), so frames a slow host skipped are made up by repeats and the video
// runs in emulated time.  While a sound recording runs too, every recorded
// half moves avi_av_skew (video time minus sound time, in 1/60 s) and any
// drift beyond 2/60 s is taken off the frame clock.
//
// With more than one processor the frames are encoded on a writer thread
// while the emulation goes on: one thread for the recorder's life, started
// with the first recording, holding at most one frame (the snapshot of the
// picture) in flight.  The main thread waits for it to finish that frame
// before it touches the job record or the snapshot.  Otherwise the frames
// are encoded in place.  Before the encoded data reaches the
// size limit (0x7F000000 bytes) the recording continues in a new file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_line.h"
#include "app/frontend.h"

// Where the frames go: the FFmpeg writer in the program, fakes in tests.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    virtual bool open(const std::string& path, int width, int height, int fps, const std::string& encoder,
                      std::string* error) = 0;
    // One frame of top-down 0x00RRGGBB rows (pitch in bytes); *bytes = the
    // encoded bytes it added.
    virtual bool write_frame(const uint32_t* pixels, int pitch, uint64_t* bytes) = 0;
    // Completes the file.
    virtual bool close() = 0;
};

std::unique_ptr<VideoSink> make_ffmpeg_sink();

class VideoRecording;

// The encoder a recording uses when none is chosen: "ffv1" when this FFmpeg
// offers it, else the first one offered; empty when there is none.
std::string default_video_encoder();

// The drift correction of one recorded half of `half_sixtieths` (its length
// in 1/60 s): the half is taken off the skew, and a skew beyond +-2 is taken
// off the frame clock by its excess.
void correct_video_clock(double half_sixtieths, double& av_skew, double& frame_clock);

// The recorder of the program: FFmpeg files, the writer thread when the host
// has more than one processor.
std::unique_ptr<VideoRecording> make_video_recording(FRONTEND& frontend);

// --record-video options: an empty --video-codec becomes the default one; an
// unknown one is a usage error naming the encoders offered.  Returns -1 when
// the program should run, else the exit code with a message in `text`.
int check_video_options(CommandLine& cl, std::string& text);

inline constexpr uint64_t video_size_limit = 0x7F000000;

// The writer thread's record.  The main thread touches it only while no job
// is posted.
struct WriterJob {
    enum : uint32_t { running = 0, done = 1, size_limit_reached = 2, write_error = 3 };
    VideoSink* stream = nullptr;
    const uint32_t* pixels = nullptr;  // the snapshot
    int32_t pitch = 0;
    uint64_t size_limit = video_size_limit;
    uint64_t bytes_written = 0;
    uint32_t frame_index = 0;
    int32_t frames_pending = 0;
    std::atomic<uint32_t> state{done};
};

// Writes the pending frames of job; ends with its state set.
void run_writer_job(WriterJob* job);

class VideoRecording : public VideoRecorder {
public:
    using SinkFactory = std::function<std::unique_ptr<VideoSink>()>;
    // threaded: use the writer thread (the program passes "more than one
    // processor"); size_limit: encoded bytes per file.
    VideoRecording(FRONTEND& frontend, SinkFactory make_sink, bool threaded, uint64_t size_limit = video_size_limit);
    ~VideoRecording() override;

    bool recording() const override { return avi_recording; }
    // fps 60, 30 or 15 starts a new recording (time-named file in the program
    // directory, or next_path once); -1 continues the last one in a new file
    // with the same rate and encoder.  False when nothing runs afterwards.
    bool start_video_recording(int32_t fps) override;
    void stop_video_recording() override;
    void set_next_recording(const std::string& path, const std::string& encoder_name) override {
        next_path = path;
        encoder = encoder_name;
    }
    void frames_run(int32_t frames) override { avi_frame_clock += frames; }
    bool frames_owed() const override { return avi_frame_clock > 0; }
    int32_t record_video_frames(const Picture& picture) override;
    void sound_recorded(uint32_t frames) override;

    // The compressor chosen for new recordings (kept for restarts).
    std::string encoder;
    // The file of the next new recording; empty = named after the time.
    // Restarts of a recording started this way continue in "name_2.avi" ...
    std::string next_path;

    int32_t avi_fps = 0;
    double avi_av_skew = 0.0;
    // Emulated frames the video still owes (may go below 0 after a drift
    // correction).
    double avi_frame_clock = 0.0;
    const std::string& avi_name() const { return file_path; }
    bool threaded() const { return avi_threaded; }

private:
    bool open_file(int32_t fps);
    void fail(const char* what);
    // The writer thread: started once, it runs each posted job.
    bool start_writer();
    void writer_loop();
    void post_job();
    // Waits until the posted job (if any) is done; true when one was posted.
    bool wait_for_job();

    FRONTEND& frontend;
    SinkFactory make_sink;
    const bool use_threads;
    const uint64_t size_limit;

    bool avi_recording = false;
    bool avi_threaded = false;
    bool write_failed = false;  // a frame of the single-threaded path could not be written
    std::string file_path;
    std::string explicit_path;  // set while the recording came from next_path
    std::unique_ptr<VideoSink> sink;
    uint64_t avi_bytes = 0;
    uint32_t avi_frame_index = 0;

    std::thread writer;
    std::mutex writer_mutex;
    std::condition_variable writer_wake;
    bool job_posted = false;     // under writer_mutex
    bool writer_quit = false;    // under writer_mutex
    bool job_in_flight = false;  // main thread: posted and not yet waited for
    WriterJob job;
    std::unique_ptr<uint32_t[]> snapshot;

    uint32_t last_half_frames = 0;
    double last_half_sixtieths = 0.0;
};
