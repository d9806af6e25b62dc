// Emulated frames per host second through the front end (headless), with a
// busy Z80 program of our own as the main ROM: GRAPHIC7 with the display on
// and 32 sprites, the PSG playing tone, noise and envelope, the CPU writing
// VRAM without pause.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "app/frontend.h"

namespace {

void BM_FrontendBusyFrame(benchmark::State& state) {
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
        HostParts parts;
        FRONTEND fe(dir, parts);
        for (int i = 0; i < 60; i++) fe.run_frame();  // past the set-up
        int64_t frames = 0;
        for (auto _ : state) frames += fe.run_frame();
        state.counters["frames_per_second"] =
            benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    }
    std::filesystem::remove_all(pattern, ec);
}

}  // namespace

BENCHMARK(BM_FrontendBusyFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
