// Cost of the frame driver per emulated instruction: a CPU that takes 4 clocks
// per step and one repeating event, as in a running machine.
#include <benchmark/benchmark.h>

#include "ground/host_link.h"
#include "ground/scheduler.h"

namespace {

struct FourClockCpu : DEVICE, Processor {
    using DEVICE::DEVICE;
    int64_t steps = 0;
    int32_t execute(int32_t) override {
        ++steps;
        return 4;
    }
};

struct Ticker : DEVICE {
    using DEVICE::DEVICE;
    int64_t ticks = 0;
    void on_timer(int32_t) override { ++ticks; }
};

void BM_SchedulerDriveFrame(benchmark::State& state) {
    HostLink host;
    DeviceList list;
    new DEVICE(&host, &list);
    auto* ev = new Scheduler(&host, &list);
    auto* cpu = new FourClockCpu(&host, &list);
    auto* ticker = new Ticker(&host, &list);
    ev->cpu_table[0] = {cpu, 3579545, 0, 0};
    ev->cpu_count = 1;
    list.init_devices();
    ev->init_mixer(48000, 4800);
    ev->schedule_clock(ticker, 0, 3579545 / 1000, true, nullptr);  // 1 kHz tick
    for (auto _ : state) {
        ev->drive_frame();
        ev->mix_position = 0;  // nobody takes the sound
    }
    // Seconds per step (shown with an SI prefix, e.g. "4.5n" = 4.5 ns).
    state.counters["time_per_step"] =
        benchmark::Counter(static_cast<double>(cpu->steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_frame"] = static_cast<double>(cpu->steps) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(ticker->ticks);
}
BENCHMARK(BM_SchedulerDriveFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
