// The file dialog opening a folder of 20 000 files: read, sorted and
// filtered once (the goal is well under 0.2 s, in the real-time figure).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "host/file_browser.h"

namespace {

void BM_FileBrowserOpensBigFolder(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavtro-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no scratch directory");
        return;
    }
    for (int i = 0; i < 20000; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "/game %05d.%s", (i * 7919) % 20000, i % 4 ? "rom" : "txt");
        if (std::FILE* f = std::fopen((pattern + name).c_str(), "w")) std::fclose(f);
    }
    FileBrowser browser;
    for (auto _ : state) {
        browser.open("Game Cartridge", {{"Supported Files (*.rom;*.bin)", "*.rom;*.bin"}}, pattern);
        benchmark::DoNotOptimize(browser.shown_count());
    }
    state.counters["rows_shown"] = static_cast<double>(browser.shown_count());
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}
BENCHMARK(BM_FileBrowserOpensBigFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
