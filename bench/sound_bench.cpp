// Cost of the sound generator: one emulated second of 48000 Hz stereo mixed
// in scan-line blocks (3127/1024 samples a line), and in frame blocks as the
// scheduler mixes a frame whose sound registers stay.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ground/device.h"
#include "ground/host_link.h"
#include "sound/fm/opn.h"
#include "sound/wave5.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t samples_per_line = 3127;  // 1/1024 units
constexpr int lines_per_second = 60 * 262;

void set_up(FM::OPN& chip, uint8_t mixer, uint8_t volume) {
    chip.Configure(3579545, rate);
    chip.WriteRegister(0, 254);
    chip.WriteRegister(2, 200);
    chip.WriteRegister(4, 150);
    chip.WriteRegister(6, 5);
    chip.WriteRegister(7, mixer);
    for (uint32_t r = 8; r <= 10; ++r) chip.WriteRegister(r, volume);
    chip.WriteRegister(11, 40);
    chip.WriteRegister(13, 10);
}

void mix_one_second(benchmark::State& state, uint8_t mixer, uint8_t volume) {
    FM::OPN chip;
    set_up(chip, mixer, volume);
    std::vector<int32_t> buffer(2 * 8);
    int64_t samples = 0;
    for (auto _ : state) {
        uint32_t fraction = 0;
        for (int line = 0; line < lines_per_second; ++line) {
            fraction += samples_per_line;
            const int32_t n = static_cast<int32_t>(fraction >> 10);
            fraction &= 1023;
            buffer.assign(buffer.size(), 0);
            chip.MixInto(buffer.data(), n);
            samples += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// All three channels with tone, noise and the envelope (the envelope loop).
void BM_SsgMixSecondEnvelopeToneNoise(benchmark::State& state) { mix_one_second(state, 0x00, 0x10); }
BENCHMARK(BM_SsgMixSecondEnvelopeToneNoise)->Unit(benchmark::kMillisecond);

// The same, one frame (800 samples) at a time.
void BM_SsgMixSecondEnvelopeToneNoiseByFrame(benchmark::State& state) {
    FM::OPN chip;
    set_up(chip, 0x00, 0x10);
    std::vector<int32_t> buffer(2 * 800);
    for (auto _ : state) {
        for (int frame = 0; frame < 60; ++frame) {
            buffer.assign(buffer.size(), 0);
            chip.MixInto(buffer.data(), 800);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SsgMixSecondEnvelopeToneNoiseByFrame)->Unit(benchmark::kMillisecond);

// Fixed volumes, tone and noise (the noise loop).
void BM_SsgMixSecondToneNoise(benchmark::State& state) { mix_one_second(state, 0x00, 0x0F); }
BENCHMARK(BM_SsgMixSecondToneNoise)->Unit(benchmark::kMillisecond);

// Fixed volumes, tone only (the plain loop).
void BM_SsgMixSecondTone(benchmark::State& state) { mix_one_second(state, 0x38, 0x0F); }
BENCHMARK(BM_SsgMixSecondTone)->Unit(benchmark::kMillisecond);

// The wave chip with all five channels on, mixed the same way.
void BM_WaveMixSecondFiveChannels(benchmark::State& state) {
    HostLink host;
    DeviceList list;
    auto* scheduler = new Scheduler(&host, &list);
    WAVE5* chip = new WAVE5(&host, &list, *scheduler);
    chip->reset_device();
    chip->configure(rate);
    for (uint32_t i = 0; i < 0x80; ++i) chip->mem_write8(i, (i * 29) & 0xFF);
    for (uint32_t ch = 0; ch < 5; ++ch) {
        chip->mem_write8(0x80 + 2 * ch, 100 + 37 * ch);
        chip->mem_write8(0x81 + 2 * ch, ch & 1);
        chip->mem_write8(0x8A + ch, 15 - ch);
    }
    chip->mem_write8(0x8F, 0x1F);
    std::vector<int32_t> buffer(2 * 8);
    int64_t samples = 0;
    for (auto _ : state) {
        uint32_t fraction = 0;
        for (int line = 0; line < lines_per_second; ++line) {
            fraction += samples_per_line;
            const int32_t n = static_cast<int32_t>(fraction >> 10);
            fraction &= 1023;
            buffer.assign(buffer.size(), 0);
            chip->mix_sound(buffer.data(), n);
            samples += n;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveMixSecondFiveChannels)->Unit(benchmark::kMillisecond);

}  // namespace
