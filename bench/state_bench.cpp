// Save states on a busy machine (GRAPHIC7, sprites, the PSG, the CPU writing
// VRAM): a state file written and read back, and the per-second rewind
// snapshot.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "app/frontend.h"
#include "ground/host_config.h"

namespace {

class BusyMachine {
public:
    BusyMachine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir = pattern + "/";
        std::error_code ec;
        std::filesystem::copy_file(KAVTRO_Z80_DIR "/fe_busy.bin", dir + "BASIC.ROM", ec);
        if (ec) return;
        host_config = HostConfig{};
        fe = std::make_unique<FRONTEND>(dir);
        for (int i = 0; i < 60; i++) fe->run_frame();  // past the set-up
    }
    ~BusyMachine() {
        fe.reset();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::unique_ptr<FRONTEND> fe;
};

void BM_StateSaveFile(benchmark::State& state) {
    BusyMachine m;
    if (!m.fe) {
        state.SkipWithError("fe_busy.bin missing");
        return;
    }
    const std::string path = m.dir + "b.kst";
    for (auto _ : state) benchmark::DoNotOptimize(m.fe->save_state_file(path));
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_StateLoadFile(benchmark::State& state) {
    BusyMachine m;
    if (!m.fe) {
        state.SkipWithError("fe_busy.bin missing");
        return;
    }
    const std::string path = m.dir + "b.kst";
    m.fe->save_state_file(path);
    for (auto _ : state) benchmark::DoNotOptimize(m.fe->load_state_file(path));
}

void BM_RewindSnapshot(benchmark::State& state) {
    BusyMachine m;
    if (!m.fe) {
        state.SkipWithError("fe_busy.bin missing");
        return;
    }
    for (auto _ : state) {
        m.fe->rewind.clear();  // makes a snapshot due again; the buffers are reused
        m.fe->take_rewind_snapshot();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(m.fe->rewind.total_bytes());
}

}  // namespace

BENCHMARK(BM_StateSaveFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewindSnapshot)->Unit(benchmark::kMillisecond);
