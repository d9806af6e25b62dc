// Save states on a busy machine (GRAPHIC7, sprites, the PSG, the CPU writing
// VRAM): a state file written and read back, and the per-second rewind
// snapshot.  Argument 1 fills VRAM and RAM with pseudo-random bytes first,
// which zlib cannot shrink: the largest file and the slowest compression of
// a machine; argument 2 also inserts a banked cartridge of 4 MiB of such
// bytes, whose image travels in the file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/frontend.h"
#include "video/v99x8.h"
#include "vor2/machine.h"
#include "vor2/ram_mapper.h"
#include "vor2/slot_cart.h"

namespace {

class BusyMachine {
public:
    explicit BusyMachine(int64_t noise = 0) {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir = pattern + "/";
        std::error_code ec;
        std::filesystem::copy_file(KAVTRO_Z80_DIR "/fe_busy.bin", dir + "BASIC.ROM", ec);
        if (ec) return;
        fe = std::make_unique<FRONTEND>(dir);
        if (noise >= 2) {
            std::string image(SLOT_CART::max_rom_size, '\0');
            uint32_t y = 7;
            for (char& c : image) c = static_cast<char>((y = y * 1103515245 + 12345) >> 24);
            FILE* f = std::fopen((dir + "big.rom").c_str(), "wb");
            if (!f) return;
            const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
            if (std::fclose(f) != 0 || !written || !fe->insert_cartridge(0, dir + "big.rom")) fe.reset();
            if (!fe) return;
        }
        for (int i = 0; i < 60; i++) fe->run_frame();  // past the set-up
        if (noise) {
            MACHINE& m = *dynamic_cast<MACHINE*>(&fe->devices());
            uint32_t x = 1;
            auto next = [&x] { return static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24); };
            for (int32_t i = 0; i < V99X8::vram_size; ++i) m.vdp->vram_data()[i] = next();
            for (uint8_t& b : m.ram_slot->ram) b = next();
        }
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
    BusyMachine m(state.range(0));
    if (!m.fe) {
        state.SkipWithError("fe_busy.bin missing");
        return;
    }
    const std::string path = m.dir + "b.kst";
    for (auto _ : state) benchmark::DoNotOptimize(m.fe->save_state_file(path));
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

void BM_StateLoadFile(benchmark::State& state) {
    BusyMachine m(state.range(0));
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
        m.fe->clear_rewind_history();  // makes a snapshot due again; the buffers are reused
        m.fe->take_rewind_snapshot();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(m.fe->rewind_history().total_bytes());
}

}  // namespace

BENCHMARK(BM_StateSaveFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoadFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RewindSnapshot)->Unit(benchmark::kMillisecond);
