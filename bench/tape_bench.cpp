// Tape loading and playing speed: one minute of a noisy 44.1 kHz FSK
// recording through the waveform shaper and through the plain threshold,
// and the recorder's sample tick.  Reports tape seconds per host second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ground/device.h"
#include "ground/host_link.h"
#include "ground/scheduler.h"
#include "tape/datarec.h"
#include "tape/tape_formats.h"

namespace {

constexpr uint32_t rate = 44100;
constexpr int seconds = 60;

// 16-bit mono WAV of random 1200/2400 Hz FSK cycles with offset and noise.
const std::vector<uint8_t>& noisy_minute() {
    // Built once, on the first call, and shared by both load benchmarks. The fixed seed gives the
    // same bytes on every run, so shaped and threshold times compare on equal input.
    static const std::vector<uint8_t> wav = [] {
        std::vector<uint8_t> body;
        uint32_t seed = 1;
        auto next = [&] { return seed = seed * 1103515245u + 12345u; };
        double phase = 0, hz = 1200;
        for (uint32_t i = 0; i < rate * seconds; ++i) {
            // The noise term runs from -800 to 800, so samples stay between 2000 - 12000 - 800 =
            // -10800 and 2000 + 12000 + 800 = 14800, inside int16_t without clipping.
            const auto v =
                static_cast<int16_t>(2000 + 12000 * std::sin(phase) + static_cast<int>(next() >> 16) % 1601 - 800);
            body.push_back(static_cast<uint8_t>(v));
            body.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            phase += 2 * M_PI * hz / rate;
            // The frequency changes only where a cycle ends, so the wave has no jumps. Subtracting
            // a full turn instead of zeroing keeps the remainder: a 1200 Hz cycle is 36.75 samples
            // long, and the fraction carries into the next one.
            if (phase >= 2 * M_PI) {
                phase -= 2 * M_PI;
                // A high bit picks the tone because the low bits of this generator repeat quickly;
                // bit 0 merely alternates.
                hz = (next() >> 20) & 1 ? 2400 : 1200;
            }
        }
        std::vector<uint8_t> w;
        auto put = [&](uint32_t v, int n) {
            for (int k = 0; k < n; ++k) w.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };
        for (char c : std::string("RIFF")) w.push_back(static_cast<uint8_t>(c));
        // 36 is what follows this field before the samples: 4 for WAVE, 8 + 16 for the fmt chunk,
        // 8 for the data header.
        put(static_cast<uint32_t>(36 + body.size()), 4);
        for (char c : std::string("WAVEfmt ")) w.push_back(static_cast<uint8_t>(c));
        put(16, 4);
        put(1, 2);
        put(1, 2);
        put(rate, 4);
        put(rate * 2, 4);
        put(2, 2);
        put(16, 2);
        for (char c : std::string("data")) w.push_back(static_cast<uint8_t>(c));
        put(static_cast<uint32_t>(body.size()), 4);
        w.insert(w.end(), body.begin(), body.end());
        return w;
    }();
    return wav;
}

void load_minute(benchmark::State& state, bool shaper) {
    // Fetched before the loop, so building the recording is not timed.
    const std::vector<uint8_t>& wav = noisy_minute();
    tape::LoadOptions options;
    options.wave_shaper = shaper;
    int64_t length = 0;
    for (auto _ : state) {
        // A new source for each pass starts every load from the first byte, with no disk time in
        // the figure.
        tape::MemorySource source(wav.data(), wav.size());
        const tape::TapeImage image = tape::load_wav(source, 0, options);
        length = image.length;
        benchmark::DoNotOptimize(image.samples.get());
    }
    if (length == 0) state.SkipWithError("nothing loaded");
    state.counters["tape_s_per_s"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Tape_LoadWavShaped(benchmark::State& state) { load_minute(state, true); }
void BM_Tape_LoadWavThreshold(benchmark::State& state) { load_minute(state, false); }
BENCHMARK(BM_Tape_LoadWavShaped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tape_LoadWavThreshold)->Unit(benchmark::kMillisecond)->UseRealTime();

// One second of playing an alternating tape: 48000 ticks through the
// scheduler's event dispatch, each driving the output.
void BM_Tape_PlayTicks(benchmark::State& state) {
    HostLink host;
    DeviceList list;
    new DEVICE(&host, &list);
    auto* ev = new Scheduler(&host, &list);
    auto* rec = new DATAREC(&host, &list, *ev);
    auto* sink = new DEVICE(&host, &list);
    rec->add_output(rec->outputs, sink, 0, 0x80);
    ev->cpu_table[0] = {nullptr, 3579545, 0, 0};
    ev->cpu_count = 1;
    list.init_devices();
    ev->dispatch_events(1000);
    for (auto _ : state) {
        state.PauseTiming();
        rec->unload_tape();
        rec->samples.reset(new uint8_t[48000]);
        for (int i = 0; i < 48000; ++i) rec->samples[i] = i % 2 ? 0x00 : 0xFF;
        rec->length = 48000;
        rec->position = 0;
        rec->tape_rate = 48000;
        rec->sample_mode = true;
        // The tape is put in place by hand; the motor goes on last, when samples, length and rate
        // are already set.
        rec->playing = true;
        rec->set_signal(DATAREC_IN_MOTOR, 1, 1);
        state.ResumeTiming();
        // One sample lasts 3579545 / 48000 = 74.6 clocks; rounding up to 75 gives 3600000 clocks,
        // enough for the whole second of tape.
        ev->dispatch_events(48000 * 75);
        rec->set_signal(DATAREC_IN_MOTOR, 0, 1);
        rec->on_frame();
    }
    state.counters["tape_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Tape_PlayTicks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
