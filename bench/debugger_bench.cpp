// The whole machine with the debugger console attached and running (G):
// rounds alternate between detached and attached, with 0 or 8 execution
// breakpoints that never hit and no access breakpoints.  The counters are
// medians over the rounds.  Then the load of a symbol file that redefines
// every name.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cpu/z80.h"
#include "debugger/debugger.h"
#include "debugger/symbols.h"
#include "machine_runner.h"
#include "vor2/machine.h"

namespace {

void BM_DebuggerRunning(benchmark::State& state) {
    MachineRunner runner(read_program("fe_busy.bin"));
    auto* m = dynamic_cast<MACHINE*>(&runner.frontend->devices());
    DEBUGGER* dbg = m->cpu->debugger;
    for (int64_t i = 0; i < state.range(0); ++i) dbg->bp.entries[i] = {static_cast<uint32_t>(0x7F00 + i), 0xFFFF, 1};
    runner.run(60);
    constexpr int frames = 60;
    std::vector<double> detached, attached, ratio;
    for (auto _ : state) {
        const double a = frames / seconds_of([&] { runner.run(frames); });
        dbg->free_running = 1;
        dbg->console_attached = 1;
        const double b = frames / seconds_of([&] { runner.run(frames); });
        dbg->console_attached = 0;
        detached.push_back(a);
        attached.push_back(b);
        ratio.push_back(b / a);
    }
    state.counters["detached_fps"] = median(detached);
    state.counters["attached_fps"] = median(attached);
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_DebuggerRunning)->Arg(0)->Arg(8)->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace

// A symbol file of n names at one address, each defined twice: loading it
// grows with n (a redefinition does not look through the other names there).
void BM_SymbolRedefinitions(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::string text;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < n; ++i) text += "name" + std::to_string(i) + ": equ $4000\n";
    char path[] = "/tmp/kavtro_bench_symbolsXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) state.SkipWithError("temp");
    close(fd);
    for (auto _ : state) {
        SymbolTable table;
        benchmark::DoNotOptimize(table.load(path).loaded);
    }
    unlink(path);
    state.SetComplexityN(n);
}
BENCHMARK(BM_SymbolRedefinitions)->Arg(5000)->Arg(50000)->Complexity()->Unit(benchmark::kMillisecond);
