/*
 * Works out the generator's output as level changes instead of samples. WriteRegister stores
 * values and restarts the envelope; run then jumps the tone, noise and envelope counters from
 * event to event and hands each new channel sum to a callback. Run collects these in a vector,
 * while Render turns ticks into host time and feeds differences to a synth. The member emitted
 * carries the last sum into the next run, so changes made in between come out at tick 0. Render
 * does nothing until ApplyClock has given a non-zero tick length.
 */
#include "sound/fm/ssg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace FM {

uint8_t Ssg::noise_bytes[noise_length / 8 + 16];

namespace {

constexpr uint32_t never = 0xFFFFFFFFu;

uint32_t period_or_one(uint32_t p) { return p ? p : 1; }

}  // namespace

// The shift register's output bits from the state 1 on, eight a byte, the
// earliest lowest, followed by the sequence's start again so that a 64-bit
// window can be read from any position.
void Ssg::build_noise_table() {
    uint32_t r = 1;
    std::memset(noise_bytes, 0, sizeof noise_bytes);
    for (uint32_t i = 0; i < noise_length; ++i) {
        if (r & 1) noise_bytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
        r = (r >> 1) | (((r ^ (r >> 3)) & 1) << 16);
    }
    for (uint32_t i = noise_length; i < 8 * sizeof noise_bytes; ++i) {
        const uint32_t j = i - noise_length;
        if (noise_bytes[j >> 3] >> (j & 7) & 1) noise_bytes[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
}

// Shifts from pos until the noise bit differs (an m-sequence of 17 bits has
// no run longer than 17).
uint32_t Ssg::noise_run(uint32_t pos) {
    // The load needs a little-endian host, where earlier bytes land in lower bits. After the shift
    // at least 57 bits are real, far more than the longest run.
    uint64_t w;
    std::memcpy(&w, noise_bytes + (pos >> 3), sizeof w);
    w >>= pos & 7;
    // XOR with all ones or all zeros clears the bits equal to the current one, so the lowest set
    // bit marks the change. Position 0 holds 1 and positions 1 to 16 hold 0, so noise_run(0) is 1
    // and noise_run(1) is 16.
    const uint64_t differs = (w ^ (0 - (w & 1))) & ~uint64_t{1};
    return static_cast<uint32_t>(std::countr_zero(differs));
}

Ssg::Ssg() {
    static std::once_flag built;
    std::call_once(built, build_noise_table);
    ApplyVolume(0.0);
    Reset();
}

void Ssg::ApplyClock(uint32_t clock, uint32_t rate) {
    tick_rate = clock / 4;
    host_rate = rate;
    // A tick is four clocks, hence 2^32 * 4 * rate / clock. With clock 4000000 and rate 50000 a
    // tick lasts 1/20 sample and fast_period is 10: a tone of period 10 runs at 1000000 / 20 =
    // 50000 Hz, just the host rate.
    tick_len = clock ? (uint64_t{rate} << 34) / clock : 0;
    fast_period = rate ? tick_rate / (2 * rate) : 0;
    // Render counts on the next tick being at most one tick length away, which a shorter tick
    // could break.
    tick_phase = std::min(tick_phase, tick_len);
}

void Ssg::ApplyVolume(double db) {
    db = std::clamp(db, -100.0, 20.0);
    const double gain = std::pow(10.0, db / 20.0);
    for (int k = 0; k < 32; ++k) level_table[k] = static_cast<Sample>(std::lround(ladder[k] * gain));
}

void Ssg::Reset() {
    // Going through WriteRegister also restarts the envelope. tone_bits, noise_pos and emitted
    // stay, so the drop to silence is given out by the next run.
    for (uint32_t r = 0; r < 14; ++r) WriteRegister(r, 0);
    WriteRegister(7, 0xFF);
    WriteRegister(14, 0xFF);
    reg[15] = 0xFF;
}

void Ssg::Refresh() {
    for (uint32_t& count : tone_count) count = std::min<uint32_t>(count, 0xFFF);
    noise_pos %= noise_length;
    noise_count = std::min<uint32_t>(noise_count, 62);
    env_count = std::min<uint32_t>(env_count, 0xFFFF);
    env_step &= 31;
    tone_bits &= 7;
    tick_phase = std::min(tick_phase, tick_len);
}

void Ssg::SetChannelMask(uint32_t mask) { channel_mask = mask & 7; }

uint32_t Ssg::tone_period(int ch) const { return period_or_one(((reg[2 * ch + 1] & 15u) << 8) | reg[2 * ch]); }
uint32_t Ssg::noise_period() const { return 2 * period_or_one(reg[6] & 31u); }
uint32_t Ssg::env_period() const { return period_or_one((uint32_t{reg[12]} << 8) | reg[11]); }

void Ssg::WriteRegister(uint32_t r, uint32_t v) {
    if (r > 15) return;
    reg[r] = static_cast<uint8_t>(r == 13 ? v & 15 : v & 0xFF);
    if (r == 13) {
        env_step = 0;
        env_attack = (v & 4) != 0;
        env_holding = false;
        env_count = 0;
    }
}

uint32_t Ssg::EnvelopeStep() const {
    // While holding, env_attack no longer means a direction but the level held: envelope_steps has
    // left it true for the top, false for silence.
    if (env_holding) return env_attack ? 31 : 0;
    return env_attack ? env_step : 31u - env_step;
}

float Ssg::ChannelLevel(int channel) const {
    if (channel < 0 || channel > 2) return 0;
    if ((reg[7] >> channel & 1) && (reg[7] >> (channel + 3) & 1)) return 0;
    const Sample full = level_table[31];
    if (full <= 0) return 0;
    const uint32_t vol = reg[8 + channel];
    const uint32_t step = (vol & 0x10) ? EnvelopeStep() : (vol & 15) ? 2 * (vol & 15) + 1 : 0;
    return std::clamp(static_cast<float>(level_table[step]) / static_cast<float>(full), 0.0f, 1.0f);
}

uint32_t Ssg::NoiseBit() const { return noise_bytes[noise_pos >> 3] >> (noise_pos & 7) & 1; }

Sample Ssg::Output() const {
    Sample sum = 0;
    if (mute) return 0;
    const uint32_t noise = NoiseBit();
    for (int ch = 0; ch < 3; ++ch) {
        if (!(channel_mask >> ch & 1)) continue;
        const uint32_t vol = reg[8 + ch];
        const uint32_t step = (vol & 0x10) ? EnvelopeStep() : (vol & 15) ? 2 * (vol & 15) + 1 : 0;
        const bool tone_off = reg[7] >> ch & 1, noise_off = reg[7] >> (ch + 3) & 1;
        // The same rule as in run, and the two must agree: a fast tone counts as a steady 1 at
        // half level.
        const bool fast = !tone_off && tone_period(ch) <= fast_period;
        const bool tone = tone_off || fast || (tone_bits >> ch & 1);
        if (tone && (noise_off || noise)) sum += fast ? level_table[step] / 2 : level_table[step];
    }
    return sum;
}

uint32_t Ssg::count_ticks(uint32_t& count, uint32_t period, uint32_t ticks) {
    const uint32_t left = ticks_left(count, period);
    if (ticks < left) {
        count += ticks;
        return 0;
    }
    // Count 7, period 10 and 25 ticks: the first firing is at tick 3, 22 ticks remain, so two more
    // follow at 13 and 23 and count ends at 2; 3 is returned.
    const uint32_t past = ticks - left;
    count = past % period;
    return 1 + past / period;
}

// Shapes 0-7 (continue off) fall or rise once and hold at 0; 8-15 repeat
// their ramp (8, 12), alternate (10, 14) or hold at its end (9, 13) or at
// the other end (11, 15).
void Ssg::envelope_steps(uint32_t n) {
    const uint8_t shape = reg[13];
    const bool cont = shape & 8;
    const bool hold = !cont || (shape & 1);
    const bool alternate = cont ? (shape & 2) != 0 : (shape & 4) != 0;
    const uint32_t total = env_step + n;
    if (total < 32) {
        env_step = static_cast<uint8_t>(total);
        return;
    }
    if (hold) {
        env_holding = true;
        // The flip picks the held level: shape 15 rises, then holds 0; shape 13 rises and stays at
        // 31.
        if (alternate) env_attack = !env_attack;
        env_step = 0;
        return;
    }
    env_step = static_cast<uint8_t>(total & 31);
    // Only an odd number of passed ends turns the ramp: step 30 plus 40 makes 70, so step 6 after
    // two turns, in the old direction.
    if (alternate && ((total >> 5) & 1)) env_attack = !env_attack;
}

// The event loop: each source that can change the output has the tick of its
// next change (never for the others); the loop goes from the earliest to the
// next and calls changed(tick, level) when the sum differs from the last one
// given.  Sources are kept at the tick of their last change and brought to
// the end of the run at the end.
template <typename Sink>
void Ssg::run(uint32_t ticks, Sink&& changed) {
    // What a channel adds while its gate is open: (tone bit OR tone_pass)
    // AND (noise bit OR noise_pass), bit per channel.
    const uint8_t mixer = reg[7];
    uint32_t tone_pass = mixer & 7, noise_pass = mixer >> 3 & 7, on_envelope = 0, half = 0;
    Sample level[3] = {};
    bool noise_heard = false;
    // Indexes 0-2 are the tones, 3 the noise, 4 the envelope. A source left at never still moves,
    // in one jump after the loop.
    uint32_t at[5] = {}, next[5] = {never, never, never, never, never};
    const uint32_t heard = mute ? 0 : channel_mask;
    for (int ch = 0; ch < 3; ++ch) {
        const uint32_t vol = reg[8 + ch];
        if (!(heard >> ch & 1) || !(vol & 0x1F)) {
            noise_pass &= ~(1u << ch);
            tone_pass &= ~(1u << ch);
            continue;
        }
        const bool tone_on = !(mixer >> ch & 1);
        const bool fast = tone_on && tone_period(ch) <= fast_period;
        if (vol & 0x10) on_envelope |= 1u << ch;
        const Sample full = level_table[(vol & 0x10) ? EnvelopeStep() : 2 * (vol & 15) + 1];
        level[ch] = fast ? full / 2 : full;
        if (fast) {
            tone_pass |= 1u << ch;
            half |= 1u << ch;
        } else if (tone_on) next[ch] = ticks_left(tone_count[ch], tone_period(ch));
        noise_heard |= !(mixer >> (ch + 3) & 1);
    }
    const uint32_t np = noise_period(), ep = env_period();
    uint32_t shifts = noise_run(noise_pos);  // to the noise bit's next change
    // The bit changes on the last of these shifts: with np 10, noise_count 4 and a run of 3 that
    // is tick 6 + 2 * 10 = 26.
    if (noise_heard) next[3] = ticks_left(noise_count, np) + (shifts - 1) * np;
    if (on_envelope && !env_holding) next[4] = ticks_left(env_count, ep);
    auto sum = [&] {
        const uint32_t open = (tone_bits | tone_pass) & (NoiseBit() ? 7u : noise_pass);
        return (open & 1 ? level[0] : 0) + (open & 2 ? level[1] : 0) + (open & 4 ? level[2] : 0);
    };
    // Channels with nothing to add have neither pass bit: their gate stays shut.
    Sample out = sum();
    if (out != emitted) changed(0u, out);

    for (;;) {
        const uint32_t now = std::min(std::min(std::min(next[0], next[1]), std::min(next[2], next[3])), next[4]);
        if (now > ticks) break;
        for (int ch = 0; ch < 3; ++ch) {
            if (next[ch] != now) continue;
            tone_bits ^= static_cast<uint8_t>(1u << ch);
            tone_count[ch] = 0;
            at[ch] = now;
            next[ch] = now + tone_period(ch);
        }
        if (next[3] == now) {
            noise_pos += shifts;
            if (noise_pos >= noise_length) noise_pos -= noise_length;
            noise_count = 0;
            at[3] = now;
            shifts = noise_run(noise_pos);
            next[3] = now + shifts * np;
        }
        if (next[4] == now) {
            envelope_steps(1);
            env_count = 0;
            at[4] = now;
            next[4] = env_holding ? never : now + ep;
            const Sample e = level_table[EnvelopeStep()];
            for (int ch = 0; ch < 3; ++ch)
                if (on_envelope >> ch & 1) level[ch] = half >> ch & 1 ? e / 2 : e;
        }
        // Sources due on the same tick have all moved by now, so coinciding edges give one change,
        // or none if they cancel out.
        const Sample v = sum();
        if (v != out) {
            out = v;
            changed(now, v);
        }
    }
    // Tones with events have no edge left in this rest; the others cover the whole run here, and
    // only the parity of their firings matters for the tone bit.
    for (int ch = 0; ch < 3; ++ch)
        tone_bits ^= static_cast<uint8_t>((count_ticks(tone_count[ch], tone_period(ch), ticks - at[ch]) & 1) << ch);
    const uint32_t noise_shifts = count_ticks(noise_count, np, ticks - at[3]);
    noise_pos = static_cast<uint32_t>((uint64_t{noise_pos} + noise_shifts) % noise_length);
    const uint32_t steps = count_ticks(env_count, ep, ticks - at[4]);
    if (steps && !env_holding) envelope_steps(steps);
    emitted = out;
}

void Ssg::Run(uint32_t ticks, std::vector<Change>& changes) {
    run(ticks, [&changes](uint32_t tick, Sample level) { changes.push_back({tick, level}); });
}

void Ssg::Render(BandLimitedSynth& synth, uint64_t from, uint64_t to) {
    if (to <= from || tick_len == 0) return;
    const uint64_t span = to - from;
    // Counts the ticks before to: with span 100, tick_phase 10 and tick_len 30 they fall at 10, 40
    // and 70, and the one at 100 is left to the next call with tick_phase 0.
    const uint64_t ticks = span > tick_phase ? (span - tick_phase - 1) / tick_len + 1 : 0;
    const uint64_t first = from + tick_phase;
    const uint64_t len = tick_len;
    // The synth takes differences, so the first is measured from the sum the last run ended on.
    Sample last = emitted;
    run(static_cast<uint32_t>(ticks), [&](uint32_t tick, Sample level) {
        const uint64_t t = tick == 0 ? from : first + (tick - 1) * len;
        synth.add_step(t, level - last);
        last = level;
    });
    tick_phase = first + ticks * len - to;
}

}  // namespace FM
