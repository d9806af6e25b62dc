// Video recordings on a fake frame sink, and the capture file names.
#include "host/recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>

#include "app/capture_names.h"
#include "app/frontend_test_util.h"
#include "app/host_config.h"
#include "ground/device.h"
#include "ground/scheduler.h"

namespace {

// Reports 228 clocks for each call whatever it was asked for, so the scheduler moves on without a
// program to run.
class LineCpu : public DEVICE, public Processor {
public:
    using DEVICE::DEVICE;
    int32_t execute(int32_t) override { return 228; }
};

// The smallest machine the front end accepts: a plain device, a scheduler and one processor. Tape
// and cartridge calls are stubs that touch no file, so "game.rom" need not exist.
class TinyMachine : public MachineLink {
public:
    explicit TinyMachine(HostLink* host) {
        new DEVICE(host, &list);
        event = new Scheduler(host, &list);
        auto* cpu = new LineCpu(host, &list);
        event->cpu_table[0] = {cpu, 3579545, 0, 0};
        event->cpu_count = 1;
        // Must come last: by now every device has entered itself in the list and the scheduler's
        // processor table is filled.
        list.init_devices();
    }
    DeviceList& devices() override { return list; }
    Scheduler& scheduler() override { return *event; }
    void init_machine_sound(uint32_t rate, uint32_t half) override { event->init_mixer(rate, half); }
    CartInsert load_cartridge(int, const std::string&, CartType) override { return {CartLoad::loaded, CartType::flat}; }
    void eject_cartridge(int) override { list.reset_devices(); }
    bool cartridge_inserted(int) override { return false; }
    bool tape_loaded() override { return false; }
    void unload_tape() override {}
    bool open_tape(const std::string&, bool) override { return false; }
    // The picture points straight at `pixels`, so a test marks a frame by writing there before it
    // is presented.
    Picture picture() override { return {pixels.data()}; }

    DeviceList list;
    Scheduler* event;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(picture_width * picture_height);
};

// Every file the sink was opened on, with the first pixel of each frame.
struct SinkLog {
    std::vector<std::string> paths;
    std::map<std::string, std::vector<uint32_t>> frames;
    std::map<std::string, int> fps;
    std::vector<std::string> encoders;
    int closes = 0;
    // It counts down with each frame written, and 0 makes the next write fail. The default -1
    // never reaches 0, so nothing fails.
    int fail_after = -1;  // frames written before write_frame fails
    bool refuse_open = false;
    uint64_t bytes_per_frame = 100;
};

class FakeSink : public VideoSink {
public:
    explicit FakeSink(SinkLog& l) : log(l) {}
    bool open(const std::string& path, int width, int height, int fps, const std::string& encoder,
              std::string* error) override {
        if (log.refuse_open || width != 542 || height != 454) {
            *error = "refused";
            return false;
        }
        file = path;
        log.paths.push_back(path);
        log.fps[path] = fps;
        log.encoders.push_back(encoder);
        return true;
    }
    bool write_frame(const uint32_t* pixels, int pitch, uint64_t* bytes) override {
        // The pitch is in bytes, four to a pixel.
        if (pitch != 542 * 4 || log.fail_after == 0) return false;
        if (log.fail_after > 0) log.fail_after--;
        log.frames[file].push_back(pixels[0]);
        *bytes = log.bytes_per_frame;
        return true;
    }
    bool close() override {
        log.closes++;
        return true;
    }
    SinkLog& log;
    std::string file;
};

// Every test runs twice: with true the frames are written on a thread, with false within the call.
// Both must give the same files.
class Recording : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { fe.reset(); }

    // Called by each test and not by SetUp, so a test can change the config or the size limit
    // first.
    void make(uint64_t size_limit = video_size_limit) {
        HostParts parts;
        parts.config = &config;
        parts.machine = [this](FRONTEND& f) {
            auto m = std::make_unique<TinyMachine>(&f);
            machine = m.get();
            return m;
        };
        // The inner function makes a sink for every file opened, all writing to the same log. The
        // raw pointer is kept before ownership moves to the front end.
        parts.video = [this, size_limit](FRONTEND& f) {
            auto r = std::make_unique<VideoRecording>(
                f, [this] { return std::make_unique<FakeSink>(sink); }, GetParam(), size_limit);
            recorder = r.get();
            recorder->encoder = "fake";
            return std::unique_ptr<VideoRecorder>(std::move(r));
        };
        fe = std::make_unique<FRONTEND>(dir.path(), parts);
    }

    // One pass of the main loop: a frame run, the picture numbered and
    // presented unless `presented` is false.
    int32_t pass(bool presented = true) {
        fe->run_frame();
        // The number rises even for a pass that is not presented, so a skipped frame leaves a
        // visible gap in the log.
        machine->pixels[0] = static_cast<uint32_t>(++frame_number);
        if (!presented || !recorder->frames_owed()) return 0;
        return recorder->record_video_frames(fe->picture());
    }

    // Ends the recording so every frame handed to the writer is in the log.
    void finish() { recorder->stop_video_recording(); }

    ScratchDir dir;
    SinkLog sink;
    HostConfig config;
    std::unique_ptr<FRONTEND> fe;
    // This and `machine` point to objects owned by `fe` and are no longer valid after fe.reset().
    VideoRecording* recorder = nullptr;
    TinyMachine* machine = nullptr;
    int frame_number = 0;
};

TEST_P(Recording, ThirtyFramesASecondWritesEverySecondFrame) {
    make();
    recorder->next_path = dir.file("v.avi");
    ASSERT_TRUE(recorder->start_video_recording(30));
    EXPECT_EQ(recorder->threaded(), GetParam());
    std::vector<int32_t> written;
    // At 30 of 60 frames a video frame is owed on every other pass, starting with the first, so
    // pictures 1, 3, 5 and 7 are stored.
    for (int i = 0; i < 8; i++) written.push_back(pass());
    // Needed before the log is read: with the writer thread the last frame may still be on its
    // way.
    finish();
    EXPECT_EQ(written, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(sink.frames[dir.file("v.avi")], (std::vector<uint32_t>{1, 3, 5, 7}));
    EXPECT_EQ(sink.fps[dir.file("v.avi")], 30);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_FALSE(recorder->recording());
}

TEST_P(Recording, FramesASlowHostSkippedAreMadeUpByRepeats) {
    make();
    recorder->next_path = dir.file("v.avi");
    ASSERT_TRUE(recorder->start_video_recording(60));
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(pass(false), 0);
    EXPECT_EQ(pass(false), 0);
    EXPECT_EQ(pass(), 3);  // frames 2 and 3 were never presented
    EXPECT_EQ(pass(), 1);
    finish();
    EXPECT_EQ(sink.frames[dir.file("v.avi")], (std::vector<uint32_t>{1, 4, 4, 4, 5}));
    // Each video frame written adds its length in 60ths of a second, and no sound half has been
    // taken off yet, so five frames leave 5.0.
    EXPECT_DOUBLE_EQ(recorder->avi_av_skew, 5.0);
}

TEST_P(Recording, SplitsIntoANewFileAtTheSizeLimit) {
    make(250);  // the third frame of 100 bytes reaches it
    recorder->next_path = dir.file("long.avi");
    ASSERT_TRUE(recorder->start_video_recording(15));
    // At 15 frames a second every fourth picture is stored. Each file closes once it has reached
    // 300 bytes, over the limit of 250, so seven frames split into 3, 3 and 1.
    for (int i = 0; i < 28; i++) pass();  // 7 video frames
    finish();
    ASSERT_EQ(sink.paths,
              (std::vector<std::string>{dir.file("long.avi"), dir.file("long_2.avi"), dir.file("long_3.avi")}));
    EXPECT_EQ(sink.frames[dir.file("long.avi")], (std::vector<uint32_t>{1, 5, 9}));
    EXPECT_EQ(sink.frames[dir.file("long_2.avi")], (std::vector<uint32_t>{13, 17, 21}));
    EXPECT_EQ(sink.frames[dir.file("long_3.avi")], (std::vector<uint32_t>{25}));
    EXPECT_EQ(sink.fps[dir.file("long_3.avi")], 15);
    EXPECT_EQ(sink.encoders, (std::vector<std::string>(3, "fake")));
    EXPECT_EQ(sink.closes, 3);
}

TEST_P(Recording, AWriteErrorStopsTheRecordingAndSaysSo) {
    make();
    sink.fail_after = 2;
    recorder->next_path = dir.file("v.avi");
    ASSERT_TRUE(recorder->start_video_recording(60));
    // The loop allows more passes than the three that reach the error, as the writer thread may
    // report it later. It ends as soon as the recording has stopped.
    for (int i = 0; i < 6 && recorder->recording(); i++) pass();
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(sink.frames[dir.file("v.avi")].size(), 2u);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_EQ(std::string(fe->status_text), "Video: Write error in " + dir.file("v.avi"));
}

TEST_P(Recording, AFileThatCannotBeOpenedStartsNothing) {
    make();
    sink.refuse_open = true;
    EXPECT_FALSE(recorder->start_video_recording(30));
    EXPECT_FALSE(recorder->recording());
    // rfind with position 0 tests the start of the text only; the rest is a file name made from
    // the time.
    EXPECT_EQ(std::string(fe->status_text).rfind("Video: Cannot write " + dir.path(), 0), 0u);
    // The claimed time-named file is gone again, and nothing continues.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_P(Recording, ResetContinuesBothRecordingsInNewFilesAtTheSameRate) {
    make();
    ASSERT_TRUE(fe->start_sound_recording());
    ASSERT_TRUE(recorder->start_video_recording(30));
    for (int i = 0; i < 8; i++) pass();
    fe->reset_frontend();
    for (int i = 0; i < 8; i++) pass();
    fe->remove_cartridge(0);  // stops both
    EXPECT_FALSE(recorder->recording());
    EXPECT_FALSE(fe->sound_recording());
    ASSERT_EQ(sink.paths.size(), 2u);
    EXPECT_NE(sink.paths[0], sink.paths[1]);
    EXPECT_EQ(sink.fps[sink.paths[1]], 30);
    // Sixteen passes at half rate are eight frames. The sum shows that the reset neither lost nor
    // doubled one, wherever it fell.
    EXPECT_EQ(sink.frames[sink.paths[0]].size() + sink.frames[sink.paths[1]].size(), 8u);
    int wavs = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) wavs += e.path().extension() == ".wav";
    EXPECT_EQ(wavs, 2);
}

TEST_P(Recording, NamedRecordingsContinueInNumberedFiles) {
    make();
    ASSERT_TRUE(fe->start_sound_recording(dir.file("run.wav")));
    recorder->next_path = dir.file("run.avi");
    ASSERT_TRUE(recorder->start_video_recording(15));
    for (int reset = 0; reset < 2; reset++) {
        for (int i = 0; i < 8; i++) pass();
        // Inserting a cartridge also continues both recordings in new files, numbered from the
        // name first given: _2, then _3.
        fe->insert_cartridge(0, "game.rom");
    }
    for (int i = 0; i < 8; i++) pass();
    fe.reset();  // both recordings completed
    EXPECT_EQ(sink.paths,
              (std::vector<std::string>{dir.file("run.avi"), dir.file("run_2.avi"), dir.file("run_3.avi")}));
    for (const char* name : {"run.wav", "run_2.wav", "run_3.wav"}) {
        std::vector<uint8_t> b = read_bytes(dir.file(name));
        ASSERT_GT(b.size(), 44u) << name;
        // Offset 40 of the WAV header holds the length of the samples, everything after the 44
        // header bytes. It matches only if each file was completed properly, including the ones
        // left behind.
        EXPECT_EQ(le32(b, 40), b.size() - 44) << name;
    }
}

TEST_P(Recording, SoundHalvesKeepTheVideoOnTheSoundsTime) {
    config.Latency = 0;  // halves of 2400 frames = 3 frames at 48000 Hz
    make();
    ASSERT_TRUE(fe->start_sound_recording(dir.file("s.wav")));
    ASSERT_TRUE(recorder->start_video_recording(60));
    // 2400 sample frames at 48000 Hz last 3/60 s, so each half fetched takes 3 off the skew: 4.5
    // becomes 1.5.
    recorder->avi_av_skew = 4.5;  // video 4.5/60 s ahead
    recorder->avi_frame_clock = 0.0;
    // The scheduler is driven directly, not through pass(), so no video frame is written and the
    // skew changes through the sound alone.
    fe->scheduler().drive_frame();
    fe->scheduler().drive_frame();
    fe->scheduler().drive_frame();
    ASSERT_GE(fe->scheduler().mix_position, 2400u);
    fe->fetch_sound_half();
    EXPECT_DOUBLE_EQ(recorder->avi_av_skew, 1.5);
    EXPECT_DOUBLE_EQ(recorder->avi_frame_clock, 0.0);  // within 2/60 s: no correction
    recorder->avi_av_skew = 6.0;
    fe->scheduler().drive_frame();
    fe->scheduler().drive_frame();
    fe->scheduler().drive_frame();
    fe->fetch_sound_half();
    EXPECT_DOUBLE_EQ(recorder->avi_av_skew, 3.0);
    // 6.0 - 3.0 leaves 3.0, which is 1 beyond the allowed 2, and just that 1 comes off the frame
    // clock.
    EXPECT_DOUBLE_EQ(recorder->avi_frame_clock, -1.0);  // one video frame fewer follows
}

INSTANTIATE_TEST_SUITE_P(WriterThread, Recording, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "threaded" : "inline"; });

// The half's length is taken off the skew first, and what lies beyond 2 either way goes to the
// clock with the opposite sign: 2 - 6 = -4 is 2 too far behind, so the clock goes from 1 to 3. The
// skew keeps its -4.
TEST(VideoClock, DriftBeyondTwoSixtiethsIsCorrectedByTheExcessOnly) {
    struct Case {
        double skew, half, clock, skew_after, clock_after;
    } cases[] = {
        {6.0, 6.0, 1.0, 0.0, 1.0},   // in step
        {7.5, 6.0, 1.0, 1.5, 1.0},   // ahead, within 2
        {8.0, 6.0, 1.0, 2.0, 1.0},   // exactly 2: untouched
        {9.0, 6.0, 1.0, 3.0, 0.0},   // ahead by 3: one frame fewer
        {4.5, 6.0, 1.0, -1.5, 1.0},  // behind, within 2
        {2.0, 6.0, 1.0, -4.0, 3.0},  // behind by 4: two frames more
        {0.0, 0.0, 0.5, 0.0, 0.5},   // an empty half changes nothing
    };
    for (const Case& c : cases) {
        double skew = c.skew, clock = c.clock;
        correct_video_clock(c.half, skew, clock);
        EXPECT_DOUBLE_EQ(skew, c.skew_after) << c.skew << " " << c.half;
        EXPECT_DOUBLE_EQ(clock, c.clock_after) << c.skew << " " << c.half;
    }
}

TEST(WriterJobThread, WritesThePendingFramesAndStopsAtTheLimit) {
    SinkLog log;
    FakeSink sink(log);
    std::string error;
    ASSERT_TRUE(sink.open("j.avi", 542, 454, 60, "fake", &error));
    std::vector<uint32_t> picture(542 * 454, 7);
    // The job is run directly on the test's own thread, so its state can be read as soon as the
    // call returns.
    WriterJob job;
    job.stream = &sink;
    job.pixels = picture.data();
    job.pitch = 542 * 4;
    job.size_limit = 300;
    job.frames_pending = 0;
    run_writer_job(&job);
    EXPECT_EQ(job.state.load(), WriterJob::done);
    job.frames_pending = 5;
    run_writer_job(&job);
    EXPECT_EQ(job.state.load(), WriterJob::size_limit_reached);
    // Three frames of 100 bytes reach the limit of 300. The other two stay pending, so they can go
    // into the next file and are not lost.
    EXPECT_EQ(job.frames_pending, 2);
    EXPECT_EQ(job.frame_index, 3u);
    EXPECT_EQ(job.bytes_written, 300u);
    log.fail_after = 0;
    // The limit is raised because the 300 bytes already written would otherwise be at it; now the
    // failing write is what ends the job.
    job.size_limit = video_size_limit;
    run_writer_job(&job);
    EXPECT_EQ(job.state.load(), WriterJob::write_error);
    // A frame that failed is not counted off.
    EXPECT_EQ(job.frames_pending, 2);
}

// Claiming creates the file, and that is why the next call with the same stem moves on to _2. The
// extension is part of the name, so .wav starts afresh.
TEST(CaptureNames, ASecondCaptureInTheSameSecondGetsASuffix) {
    ScratchDir dir;
    const std::string stem = dir.file("2014-12-31_09-05-07");
    EXPECT_EQ(claim_capture_path(stem, ".bmp"), stem + ".bmp");
    EXPECT_EQ(claim_capture_path(stem, ".bmp"), stem + "_2.bmp");
    EXPECT_EQ(claim_capture_path(stem, ".bmp"), stem + "_3.bmp");
    EXPECT_EQ(claim_capture_path(stem, ".wav"), stem + ".wav");
    // A continuation starts at _2 even though run.avi itself does not exist. Without an extension
    // the number goes at the end.
    EXPECT_EQ(claim_continuation_path(dir.file("run.avi")), dir.file("run_2.avi"));
    EXPECT_EQ(claim_continuation_path(dir.file("run.avi")), dir.file("run_3.avi"));
    EXPECT_EQ(claim_continuation_path(dir.file("noext")), dir.file("noext_2"));
    // The folder does not exist, so nothing can be created and the empty result reports the
    // failure.
    EXPECT_EQ(claim_capture_path(dir.file("missing/x"), ".bmp"), "");
}

// No video part is set, as these tests cover only screenshots and sound recordings.
class Captures : public ::testing::Test {
protected:
    void SetUp() override {
        HostParts parts;
        parts.machine = [this](FRONTEND& f) {
            auto m = std::make_unique<TinyMachine>(&f);
            machine = m.get();
            return m;
        };
        fe = std::make_unique<FRONTEND>(dir.path(), parts);
    }
    void TearDown() override { fe.reset(); }
    std::vector<std::string> files() const {
        std::vector<std::string> v;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    ScratchDir dir;
    std::unique_ptr<FRONTEND> fe;
    TinyMachine* machine = nullptr;
};

TEST_F(Captures, TwoScreenshotsInOneSecondGiveTwoFiles) {
    fe->config().CapturePng = false;
    // The names of this second and the next are taken already, whichever
    // second the captures fall in.
    std::time_t now = std::time(nullptr);
    // Two seconds are covered so that a clock tick between here and the captures does not free a
    // name.
    for (std::time_t t : {now, now + 1}) {
        std::tm local{};
        localtime_r(&t, &local);
        write_text(dir.file(capture_file_name(local, ".bmp")), "old");
    }
    machine->pixels[542 * 453] = 0x00102030;  // bottom-left: the first pixel stored
    ASSERT_TRUE(fe->save_screenshot());
    ASSERT_TRUE(fe->save_screenshot());
    std::vector<std::string> names = files();
    ASSERT_EQ(names.size(), 4u);
    int old = 0;
    for (const std::string& n : names) {
        std::vector<uint8_t> b = read_bytes(dir.file(n));
        // Three bytes is the length of "old": such a file was there before and must not have been
        // overwritten.
        if (b.size() == 3) {
            old++;
            continue;
        }
        // 542 * 454 pixels of four bytes are 984272, plus 54 bytes of header.
        ASSERT_EQ(b.size(), 984326u) << n;
        EXPECT_EQ(le32(b, 54), 0x00102030u);
        // Two captures within one second get _2 and _3; if the second changes between them, both
        // get _2.
        EXPECT_TRUE(n.find("_2.bmp") != std::string::npos || n.find("_3.bmp") != std::string::npos) << n;
    }
    EXPECT_EQ(old, 2);
}

TEST_F(Captures, ASoundRecordingWithoutSamplesLeavesNoFile) {
    ASSERT_TRUE(fe->start_sound_recording());
    // The time-named file is claimed; the samples go to a file beside it.
    EXPECT_EQ(files().size(), 2u);
    fe->stop_sound_recording();
    EXPECT_TRUE(files().empty());
}

TEST_F(Captures, CapturesThatCannotBeWrittenSaySo) {
    // With the folder gone every attempt to create a file fails. The message names the folder, and
    // no recording is left running.
    std::filesystem::remove_all(dir.path());
    EXPECT_FALSE(fe->save_screenshot());
    EXPECT_EQ(std::string(fe->status_text), "Capture: Cannot write " + dir.path());
    EXPECT_FALSE(fe->start_sound_recording());
    EXPECT_EQ(std::string(fe->status_text), "Sound: Cannot write " + dir.path());
    EXPECT_FALSE(fe->sound_recording());
}

}  // namespace
