// Cost of the sound generator: one emulated second of 48000 Hz, each change
// of level a band-limited step into the scheduler's synth, mixed as the
// scheduler mixes a frame whose sound registers stay (800 samples at a
// time), and a scan line at a time (3127/1024 samples), as when a program
// writes the sound chip on every line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ground/band_limited.h"
#include "ground/device.h"
#include "ground/host_link.h"
#include "sound/fm/opn.h"
#include "sound/wave5.h"

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t samples_per_line = 3127;  // 1/1024 units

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

// Mixes one second in spans of samples_per_span / 1024 samples, taking the
// samples out of the synth at the end of each frame.
template <typename Mix>
void mix_seconds(benchmark::State& state, uint32_t samples_per_span, int spans_per_frame, Mix&& mix) {
    BandLimitedSynth synth;
    synth.init(rate, 2048);
    std::vector<int32_t> out(2 * 2048);
    int64_t samples = 0;
    for (auto _ : state) {
        uint32_t fraction = 0;
        for (int frame = 0; frame < 60; ++frame) {
            uint64_t from = uint64_t{fraction} << 22;
            for (int span = 0; span < spans_per_frame; ++span) {
                fraction += samples_per_span;
                const uint64_t to = uint64_t{fraction} << 22;
                mix(synth, from, to);
                from = to;
            }
            const uint32_t n = fraction >> 10;
            fraction &= 1023;
            synth.read(out.data(), n);
            samples += n;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

void mix_one_second(benchmark::State& state, uint8_t mixer, uint8_t volume, bool by_line) {
    FM::OPN chip;
    set_up(chip, mixer, volume);
    auto render = [&chip](BandLimitedSynth& synth, uint64_t from, uint64_t to) { chip.Render(synth, from, to); };
    if (by_line) mix_seconds(state, samples_per_line, 262, render);
    else mix_seconds(state, 800 * 1024, 1, render);
}

// All three channels with tone, noise and the envelope, a frame at a time.
void BM_SsgMixSecondEnvelopeToneNoise(benchmark::State& state) { mix_one_second(state, 0x00, 0x10, false); }
BENCHMARK(BM_SsgMixSecondEnvelopeToneNoise)->Unit(benchmark::kMillisecond);

// The same, a scan line at a time.
void BM_SsgMixSecondEnvelopeToneNoiseByLine(benchmark::State& state) { mix_one_second(state, 0x00, 0x10, true); }
BENCHMARK(BM_SsgMixSecondEnvelopeToneNoiseByLine)->Unit(benchmark::kMillisecond);

// Fixed volumes, tone and noise.
void BM_SsgMixSecondToneNoise(benchmark::State& state) { mix_one_second(state, 0x00, 0x0F, false); }
BENCHMARK(BM_SsgMixSecondToneNoise)->Unit(benchmark::kMillisecond);

// Fixed volumes, tone only.
void BM_SsgMixSecondTone(benchmark::State& state) { mix_one_second(state, 0x38, 0x0F, false); }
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
    mix_seconds(state, samples_per_line, 262,
                [chip](BandLimitedSynth& synth, uint64_t from, uint64_t to) { chip->mix_sound(synth, from, to); });
}
BENCHMARK(BM_WaveMixSecondFiveChannels)->Unit(benchmark::kMillisecond);

}  // namespace
