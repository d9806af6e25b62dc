/*
 * Records the emulator's picture into AVI files, writing on the calling thread or through one
 * writer thread. sound_recorded corrects a frame clock against the sound, and record_video_frames
 * turns that clock into a number of copies of the current picture. When a file reaches its size
 * limit it is closed and a continuation is opened with the clock kept. While a job is posted, its
 * fields, the snapshot and the sink belong to the writer, so the caller goes through wait_for_job
 * before touching them.
 */
#include "host/recorder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/capture_files.h"
#include "app/capture_names.h"
#include "host/video_writer.h"

namespace {

class FfmpegSink : public VideoSink {
public:
    bool open(const std::string& path, int width, int height, int fps, const std::string& encoder,
              std::string* error) override {
        return writer.open(path, width, height, fps, encoder, error);
    }
    bool write_frame(const uint32_t* pixels, int pitch, uint64_t* bytes) override {
        // The writer keeps a running total, so the size of this frame is the difference across the
        // call.
        const uint64_t before = writer.bytes_written();
        const bool ok = writer.write_frame(pixels, pitch);
        *bytes = writer.bytes_written() - before;
        return ok;
    }
    bool close() override { return writer.close(); }

private:
    VideoWriter writer;
};

constexpr int32_t picture_pixels = picture_width * picture_height;

// A recording that could not start leaves nothing behind: the empty file
// that claimed a time-named capture goes, an older file of the name stays.
void remove_placeholder(const std::string& path) {
    // The error_code overloads report failure without throwing. A file whose size cannot be read
    // yields a value other than 0 and is therefore kept.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0)
        std::filesystem::remove(path, ec);
}

}  // namespace

std::unique_ptr<VideoSink> make_ffmpeg_sink() { return std::make_unique<FfmpegSink>(); }

std::string default_video_encoder() {
    // ffv1 is preferred, then the first encoder listed; an empty string means there is none.
    if (VideoWriter::offers("ffv1")) return "ffv1";
    std::vector<VideoEncoderInfo> list = VideoWriter::available_encoders();
    return list.empty() ? "" : list.front().name;
}

std::unique_ptr<VideoRecording> make_video_recording(FRONTEND& frontend) {
    // hardware_concurrency() may return 0 when the number is unknown; frames are then written on
    // the calling thread.
    return std::make_unique<VideoRecording>(frontend, make_ffmpeg_sink, std::thread::hardware_concurrency() > 1);
}

// Returns -1 when the program can go on, otherwise an exit code with the message in `text`. On
// success with a video requested, cl.video_codec holds an encoder that is on offer.
int check_video_options(CommandLine& cl, std::string& text) {
    if (cl.video.empty()) return -1;
    // Testing one encoder is quick; the whole list is made only when needed.
    if (VideoWriter::offers(cl.video_codec.empty() ? "ffv1" : cl.video_codec)) {
        if (cl.video_codec.empty()) cl.video_codec = "ffv1";
        return -1;
    }
    std::vector<VideoEncoderInfo> list = VideoWriter::available_encoders();
    if (list.empty()) {
        text = "kavtro: --record-video: this FFmpeg offers no video encoder for AVI files\n";
        return exit_cannot_open;
    }
    if (cl.video_codec.empty()) {
        cl.video_codec = default_video_encoder();
        return -1;
    }
    for (const VideoEncoderInfo& e : list)
        if (e.name == cl.video_codec) return -1;
    text = "kavtro: --video-codec: unknown encoder " + cl.video_codec + "; available:";
    for (const VideoEncoderInfo& e : list) text += " " + e.name;
    text += " (see kavtro --help)\n";
    return exit_usage;
}

// av_skew is video minus sound in sixtieths of a second, and up to 2 either way is tolerated. With
// a skew of -1 and 3 sixtieths of new sound it becomes -4, and the clock gains the 2 beyond the
// tolerance.
void correct_video_clock(double half_sixtieths, double& av_skew, double& frame_clock) {
    av_skew -= half_sixtieths;
    if (av_skew > 2.0) frame_clock -= av_skew - 2.0;        // video ahead: fewer frames follow
    else if (av_skew < -2.0) frame_clock -= av_skew + 2.0;  // video behind: more frames follow
}

// Writes the same picture frames_pending times. The count drops after each successful write, so if
// the size limit ends the job early, what is left is the number of frames still owed.
void run_writer_job(WriterJob* job) {
    while (job->frames_pending > 0) {
        uint64_t bytes = 0;
        if (!job->stream->write_frame(job->pixels, job->pitch, &bytes)) {
            job->state.store(WriterJob::write_error, std::memory_order_release);
            return;
        }
        job->frame_index++;
        job->frames_pending--;
        job->bytes_written += bytes;
        if (job->bytes_written >= job->size_limit) {
            job->state.store(WriterJob::size_limit_reached, std::memory_order_release);
            return;
        }
    }
    // The release stores pair with the acquire loads in the recording methods, which read the
    // state after the job ends.
    job->state.store(WriterJob::done, std::memory_order_release);
}

VideoRecording::VideoRecording(FRONTEND& f, SinkFactory factory, bool threads, uint64_t limit)
    : frontend(f), make_sink(std::move(factory)), use_threads(threads), size_limit(limit ? limit : 1) {}

VideoRecording::~VideoRecording() {
    // Stopping first lets a posted job finish and closes the file. The thread must then be joined,
    // because destroying a joinable std::thread ends the program.
    stop_video_recording();
    if (writer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(writer_mutex);
            writer_quit = true;
        }
        writer_wake.notify_all();
        writer.join();
    }
}

bool VideoRecording::start_writer() {
    // The thread outlives a single recording and waits for jobs, so a continuation file uses it
    // again.
    if (writer.joinable()) return true;
    try {
        writer = std::thread(&VideoRecording::writer_loop, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void VideoRecording::writer_loop() {
    std::unique_lock<std::mutex> lock(writer_mutex);
    for (;;) {
        // A posted job is taken before a request to quit. job_posted stays true while the job runs
        // unlocked, and clearing it afterwards is what releases wait_for_job.
        writer_wake.wait(lock, [this] { return job_posted || writer_quit; });
        if (job_posted) {
            lock.unlock();
            run_writer_job(&job);
            lock.lock();
            job_posted = false;
            writer_wake.notify_all();
        } else {
            return;
        }
    }
}

void VideoRecording::post_job() {
    {
        std::lock_guard<std::mutex> lock(writer_mutex);
        job_posted = true;
    }
    job_in_flight = true;
    writer_wake.notify_all();
}

bool VideoRecording::wait_for_job() {
    // False means no job has been posted since the last wait, so the caller must not act on
    // job.state.
    if (!job_in_flight) return false;
    std::unique_lock<std::mutex> lock(writer_mutex);
    writer_wake.wait(lock, [this] { return !job_posted; });
    job_in_flight = false;
    return true;
}

void VideoRecording::fail(const char* what) { frontend.show_status("Video: %s %s", what, file_path.c_str()); }

bool VideoRecording::open_file(int32_t fps) {
    // A positive fps starts a new recording, which uses next_path once if it is set. Otherwise
    // this is a continuation, named after the explicit path or claimed like any other capture.
    if (fps > 0 && !next_path.empty()) {
        explicit_path = next_path;
        file_path = next_path;
        next_path.clear();
    } else if (fps > 0) {
        explicit_path.clear();
        file_path = claim_capture_path_now(frontend.program_dir, ".avi");
    } else {
        file_path = explicit_path.empty() ? claim_capture_path_now(frontend.program_dir, ".avi")
                                          : claim_continuation_path(explicit_path);
    }
    if (file_path.empty()) {
        frontend.show_status("Video: Cannot create a file in %s", frontend.program_dir.c_str());
        return false;
    }
    sink = make_sink ? make_sink() : nullptr;
    std::string error;
    if (!sink || !sink->open(file_path, picture_width, picture_height, avi_fps, encoder, &error)) {
        sink.reset();
        remove_placeholder(file_path);
        fail("Cannot write");
        return false;
    }
    return true;
}

bool VideoRecording::start_video_recording(int32_t fps) {
    if (avi_recording) stop_video_recording();
    // A positive rate resets the clock and the skew. Any other value continues with the last rate
    // and keeps both, so frames owed at the change of files are not lost.
    if (fps > 0) {
        if (fps != 60 && fps != 30 && fps != 15) return false;
        avi_fps = fps;
        avi_frame_clock = 0.0;
        avi_av_skew = 0.0;
    } else if (avi_fps == 0) {
        return false;  // nothing to continue
    }
    if (encoder.empty()) encoder = default_video_encoder();
    if (!open_file(fps)) return false;

    avi_bytes = 0;
    avi_frame_index = 0;
    avi_threaded = use_threads;
    if (avi_threaded && !start_writer()) {
        frontend.show_status("Video: Cannot start the writer for %s", file_path.c_str());
        sink->close();
        sink.reset();
        remove_placeholder(file_path);
        avi_threaded = false;
        return false;
    }
    if (avi_threaded) {
        if (!snapshot) snapshot.reset(new uint32_t[picture_pixels]());
        job.stream = sink.get();
        job.pixels = snapshot.get();
        job.pitch = picture_width * static_cast<int32_t>(sizeof(uint32_t));
        job.size_limit = size_limit;
        // The byte count starts again for each file. frames_pending is cleared too, so a caller
        // with frames still owed must save the number first.
        job.bytes_written = 0;
        job.frame_index = 0;
        job.frames_pending = 0;
        // Relaxed order is enough, as the mutex in post_job makes these fields visible to the
        // writer.
        job.state.store(WriterJob::running, std::memory_order_relaxed);
    }
    avi_recording = true;
    return true;
}

void VideoRecording::stop_video_recording() {
    // The writer may still be using the sink, so the wait comes before closing it, and the job's
    // result is read before the state is reset.
    wait_for_job();
    const bool failed_write =
        write_failed || (avi_threaded && job.state.load(std::memory_order_acquire) == WriterJob::write_error);
    write_failed = false;
    job.stream = nullptr;
    job.state.store(WriterJob::done, std::memory_order_relaxed);
    avi_threaded = false;
    if (sink) {
        const bool closed = sink->close();
        sink.reset();
        // Either way what was written could not all reach the disk.
        if (failed_write || !closed) frontend.report_write_error("Video", file_path);
    }
    avi_recording = false;
}

void VideoRecording::sound_recorded(uint32_t frames) {
    if (!avi_recording || frontend.sample_rate() <= 0) return;
    if (frames != last_half_frames) {
        last_half_frames = frames;
        // Converts sound frames to sixtieths of a second: 735 frames at 44100 Hz are 735 * 60 /
        // 44100 = 1.
        last_half_sixtieths = frames * 60.0 / frontend.sample_rate();
    }
    correct_video_clock(last_half_sixtieths, avi_av_skew, avi_frame_clock);
}

int32_t VideoRecording::record_video_frames(const Picture& picture) {
    if (!avi_recording || !picture.pixels) return 0;
    // Sixtieths of a second covered by one video frame: 1 at 60 fps, 2 at 30 and 4 at 15.
    const int32_t step = 60 / avi_fps;
    double& clock = avi_frame_clock;

    if (!avi_threaded) {
        int32_t count = 0;
        // The clock may end below zero, and that carries over: a clock of 3 with a step of 2
        // writes two frames and leaves -1, so the next frame comes later.
        while (clock > 0) {
            uint64_t bytes = 0;
            if (!sink->write_frame(picture.pixels, picture.pitch_bytes, &bytes)) {
                write_failed = true;
                stop_video_recording();  // says so
                return count;
            }
            avi_frame_index++;
            avi_bytes += bytes;
            if (avi_bytes >= size_limit) {
                stop_video_recording();
                if (!start_video_recording(-1)) return count;
            }
            clock -= step;
            avi_av_skew += step;
            count++;
        }
        return count;
    }

    int32_t n = 0;
    // The clock is settled for all n frames at once, before the writer has written them.
    while (clock > 0) {
        clock -= step;
        avi_av_skew += step;
        n++;
    }
    int32_t carried = 0;
    if (wait_for_job()) {
        switch (job.state.load(std::memory_order_acquire)) {
        case WriterJob::size_limit_reached:
            // Frames still owed go on in the new file.
            carried = job.frames_pending;
            // `carried` is read before this point because restarting clears job.frames_pending.
            stop_video_recording();
            if (!start_video_recording(-1)) return 0;
            break;
        case WriterJob::write_error:
            stop_video_recording();  // says so
            return 0;
        default: break;
        }
    }
    // The writer has finished with the snapshot by now. Rows are copied one by one because the
    // source may have a different pitch, while the snapshot is packed.
    for (int32_t row = 0; row < picture_height; ++row)
        std::memcpy(snapshot.get() + row * picture_width,
                    reinterpret_cast<const uint8_t*>(picture.pixels) + row * picture.pitch_bytes,
                    sizeof(uint32_t) * picture_width);
    // After a completed job the pending count is 0, so this is n alone; after a change of files it
    // also holds the frames owed. The return value leaves those out.
    job.frames_pending += n + carried;
    job.state.store(WriterJob::running, std::memory_order_relaxed);
    post_job();
    return n;
}
