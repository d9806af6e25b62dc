// Z80 speed: the first clocks of the zexdoc exerciser, run as the scheduler
// runs the CPU (run_steps) or, with the second argument 1, one step at a time
// through execute(-1).  Reports emulated MHz (Z80 clocks per host second) and,
// stepwise, MIPS.
#include <benchmark/benchmark.h>

#include <string>

#include "../tests/cpu/cpm_machine.h"

namespace {

void BM_Z80_Zexdoc(benchmark::State& state) {
    const uint64_t clocks = static_cast<uint64_t>(state.range(0));
    uint64_t total_clocks = 0, total_steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CpmMachine m;
        m.stepwise = state.range(1) != 0;
        std::string error;
        if (!m.load(KAVTRO_SOURCE_DIR "/tests/cpu/zex/zexdoc.com", error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.ResumeTiming();
        m.run(clocks, false);
        total_clocks += m.clocks;
        total_steps += m.steps;
        benchmark::DoNotOptimize(m.cpu->AF.w);
    }
    state.counters["emulated_MHz"] =
        benchmark::Counter(static_cast<double>(total_clocks) / 1e6, benchmark::Counter::kIsRate);
    if (state.range(1))
        state.counters["MIPS"] =
            benchmark::Counter(static_cast<double>(total_steps) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Z80_Zexdoc)
    ->Args({2000000000, 0})
    ->Args({2000000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
