// A video recording of every frame at 60 frames per second into an ffv1 AVI,
// through the front end (headless, a busy Z80 program of our own as the main
// ROM), with the encoding on the writer thread and in place.  Time is the
// wall clock per emulated frame (bound by the encoder when frames come as
// fast as the host can run them); CPU is the main thread's own share, what
// the emulation pays per frame when the writer thread encodes beside it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "app/frontend.h"
#include "host/recorder.h"

namespace {

void BM_RecordVideoFrame(benchmark::State& state) {
    const bool threaded = state.range(0) != 0;
    std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string dir = pattern + "/";
    std::error_code ec;
    std::filesystem::copy_file(KAVTRO_Z80_DIR "/fe_busy.bin", dir + "BASIC.ROM", ec);
    if (ec) {
        state.SkipWithError("fe_busy.bin missing");
        return;
    }
    {
        VideoRecording* recorder = nullptr;
        HostParts parts;
        parts.video = [&](FRONTEND& f) {
            auto r = std::make_unique<VideoRecording>(f, make_ffmpeg_sink, threaded);
            recorder = r.get();
            return std::unique_ptr<VideoRecorder>(std::move(r));
        };
        FRONTEND fe(dir, parts);
        for (int i = 0; i < 60; i++) fe.run_frame();  // past the set-up
        recorder->encoder = "ffv1";
        recorder->next_path = dir + "bench.avi";
        if (!recorder->start_video_recording(60)) {
            state.SkipWithError("ffv1 recording cannot start");
        } else {
            int64_t frames = 0;
            for (auto _ : state) {
                frames += fe.run_frame();
                fe.present_frame();
            }
            recorder->stop_video_recording();
            state.counters["frames_per_second"] =
                benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
        }
    }
    std::filesystem::remove_all(pattern, ec);
}
BENCHMARK(BM_RecordVideoFrame)->ArgName("threaded")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
