/*
 * Adds up to five looping waveforms to the host samples of a synth. Register writes store the raw
 * values and renew two derived ones, phase_step from period and rate, and audible from switches,
 * volumes and rate; mix_sound works from these and moves the phases on. Code that sets registers
 * in another way has to call update_step and update_audible afterwards, as load_state does. Where
 * a change can be heard, sound_changing is called before the state is altered.
 */
#include "sound/wave5.h"

#include <algorithm>
#include <cstring>

#include "ground/band_limited.h"
#include "ground/state.h"

namespace {

constexpr int phase_shift = 27;  // 32 steps fill the 32-bit phase
// Output per unit of sample * volume, in 2^-12 units: a full-scale sample
// (128) at volume 15 gives the PSG's full-volume swing.
constexpr int32_t gain = (WAVE5::psg_full_level * 4096 + 960) / (128 * 15);

}  // namespace

WAVE5::WAVE5(HostLink* frontend_, DeviceList* machine_, Scheduler& scheduler_)
    : DEVICE(frontend_, machine_), scheduler(scheduler_) {}

void WAVE5::configure(uint32_t rate) {
    scheduler.sound_changing();
    sample_rate = rate;
    // At 48000 Hz this is about 18.6 steps a sub-sample, so a channel of period 99 moves 0.186.
    step_base =
        rate ? (static_cast<uint64_t>(chip_clock) << phase_shift) / (static_cast<uint64_t>(rate) * sub_samples) : 0;
    for (int ch = 0; ch < channels; ++ch) update_step(ch);
    update_audible();
}

void WAVE5::reset_device() {
    if (audible) scheduler.sound_changing();
    std::memset(waveform, 0, sizeof waveform);
    std::memset(period, 0, sizeof period);
    std::memset(volume, 0, sizeof volume);
    std::memset(phase, 0, sizeof phase);
    enable = 0;
    for (int ch = 0; ch < channels; ++ch) update_step(ch);
    update_audible();
}

void WAVE5::update_audible() {
    bool any = false;
    for (int ch = 0; ch < channels; ++ch) any |= (enable >> ch & 1) && volume[ch] != 0;
    audible = any && sample_rate != 0;
}

void WAVE5::update_step(int ch) {
    const uint32_t p = period[ch];
    // A held channel that is on still adds its current sample.
    if (p < min_period) {
        phase_step[ch] = 0;
        return;
    }
    // The limit is reached only at host rates below about 2800 Hz, where a step would no longer
    // fit 32 bits.
    phase_step[ch] = static_cast<uint32_t>(std::min<uint64_t>(step_base / (p + 1), 0xFFFFFFFFu));
}

void WAVE5::mem_write8(uint32_t address, uint32_t data) {
    const uint32_t r = address & 0xFF;
    const uint8_t v = static_cast<uint8_t>(data);
    // While no channel is heard only a volume or a switch can change the sound.
    if (audible || (r >= 0x80 && (r & 0x0F) >= 10)) scheduler.sound_changing();
    if (r < 0x80) {
        waveform[r >> 5][r & 31] = static_cast<int8_t>(v);
        return;
    }
    const uint32_t reg = r & 0x0F;
    if (reg < 10) {
        const int ch = static_cast<int>(reg >> 1);
        // Each half counts at once: going from 0x0FF to 0x100 low byte first passes through period
        // 0, which holds the channel until the high bits arrive. The phase is kept, so the wave
        // does not restart.
        period[ch] = (reg & 1) ? static_cast<uint16_t>((period[ch] & 0x0FF) | ((v & 0x0F) << 8))
                               : static_cast<uint16_t>((period[ch] & 0xF00) | v);
        update_step(ch);
    } else if (reg < 15) {
        volume[reg - 10] = v & 0x0F;
        update_audible();
    } else {
        enable = v & 0x1F;
        update_audible();
    }
}

uint32_t WAVE5::mem_read8(uint32_t address) {
    const uint32_t r = address & 0xFF;
    return r < 0x80 ? static_cast<uint8_t>(waveform[r >> 5][r & 31]) : 0xFF;
}

void WAVE5::mix_sound(BandLimitedSynth& synth, uint64_t from, uint64_t to) {
    // The samples that begin within the span.
    constexpr uint64_t one = uint64_t{1} << BandLimitedSynth::time_bits;
    // Rounding both ends up gives each sample to one span: 2.5 to 5.0 covers samples 3 and 4, and
    // a span from 5.0 starts with 5.
    const uint64_t first = (from + one - 1) >> BandLimitedSynth::time_bits;
    const uint64_t end = std::min<uint64_t>((to + one - 1) >> BandLimitedSynth::time_bits, synth.capacity());
    if (end <= first || !audible) return;
    const auto count = static_cast<int32_t>(end - first);
    int32_t* buffer = synth.samples_at(static_cast<uint32_t>(first), static_cast<uint32_t>(count));
    static_assert(sub_samples == 4, "the loop below adds four sub-samples");
    // Only the channels heard take part: the others add 0 and stand still.
    const int8_t* wave[channels];
    int32_t vol[channels];
    uint32_t ph[channels], st[channels];
    int used[channels];
    int heard = 0;
    for (int ch = 0; ch < channels; ++ch) {
        if (!(enable & (1u << ch)) || volume[ch] == 0) continue;
        wave[heard] = waveform[ch < 3 ? ch : 3];
        vol[heard] = volume[ch];
        ph[heard] = phase[ch];
        st[heard] = phase_step[ch];
        used[heard++] = ch;
    }

    for (int32_t i = 0; i < count; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < heard; ++k) {
            const int8_t* w = wave[k];
            uint32_t p = ph[k];
            const uint32_t s = st[k];
            // The 32-bit sums wrap from step 31 to step 0, which loops the wave.
            const int32_t steps_sum = w[p >> phase_shift] + w[(p + s) >> phase_shift] + w[(p + 2 * s) >> phase_shift] +
                                      w[(p + 3 * s) >> phase_shift];
            ph[k] = p + 4 * s;
            sum += steps_sum * vol[k];
        }
        // Five channels at -128 and volume 15 reach 447360000 in size, within 32 bits.
        buffer[i] += (sum * gain) >> 14;  // / sub_samples, and the gain's 2^-12
    }
    for (int k = 0; k < heard; ++k) phase[used[k]] = ph[k];
}

bool WAVE5::save_state(StateWriter& w) {
    w.begin("WAVE");
    // phase_step and audible are left out, as load_state works them out again.
    for (const auto& wave : waveform) w.put_array(wave);
    w.put_array(period);
    w.put_array(volume);
    w.put(enable);
    w.put_array(phase);
    return true;
}

bool WAVE5::load_state(StateReader& r) {
    if (!r.begin("WAVE")) return false;
    // Everything is read into locals first, so a failed or checking load leaves the chip as it
    // was.
    int8_t waves[4][steps];
    for (auto& wave : waves) r.get_array(wave);
    uint16_t periods[channels];
    uint8_t volumes[channels];
    uint32_t phases[channels];
    r.get_array(periods);
    r.get_array(volumes);
    const auto on = r.get<uint8_t>();
    r.get_array(phases);
    if (!r.ok()) return false;
    for (int ch = 0; ch < channels; ++ch)
        if (periods[ch] > 0x0FFF || volumes[ch] > 15) return r.fail("register out of range");
    if (on > 0x1F) return r.fail("register out of range");
    if (r.checking()) return true;
    scheduler.sound_changing();
    std::memcpy(waveform, waves, sizeof waveform);
    std::memcpy(period, periods, sizeof period);
    std::memcpy(volume, volumes, sizeof volume);
    enable = on;
    std::memcpy(phase, phases, sizeof phase);
    for (int ch = 0; ch < channels; ++ch) update_step(ch);
    update_audible();
    return true;
}
