// Z80 speed: the first clocks of the zexdoc exerciser, run one step at a time
// through execute(-1) as the scheduler does.  Reports emulated MHz (Z80
// clocks per host second).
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
    state.counters["MIPS"] = benchmark::Counter(static_cast<double>(total_steps) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Z80_Zexdoc)->Arg(2000000000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
