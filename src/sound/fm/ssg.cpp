#include "sound/fm/ssg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace FM {

Sample Ssg::volume_table[32];
Sample Ssg::envelope_table[16][64];
uint32_t Ssg::noise_table[2048];

namespace {

// Scaled base, saturated so absurdly low rates cannot overflow the counters'
// width (the steps then only make the tones count as above the output band).
uint32_t scaled_base(uint32_t clock, long double scale, uint32_t rate) {
    long double v = static_cast<long double>(clock) * scale / static_cast<long double>(rate ? rate : 1);
    if (v >= 4294967295.0L) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

constexpr uint32_t env_wrap = 0x40000000;  // two halves of 32 steps, 2^24 each
constexpr uint32_t env_half = 0x20000000;
constexpr uint32_t env_span = 0x1000000;   // one envelope step
constexpr uint32_t tone_span = 0x4000000;  // half a tone cycle (bit 26)
constexpr uint32_t noise_span = 0x20000;   // one noise bit (bit 17 up)

inline uint32_t noise_bit(uint32_t c) { return (Ssg::noise_table[c >> 22] >> ((c >> 17) & 31)) & 1; }

// Sub-samples until a counter at count, stepping by step, next crosses a
// multiple of span.
int64_t until_crossing(uint32_t count, uint32_t step, uint32_t span) {
    const uint64_t distance = span - (count & (span - 1));
    return static_cast<int64_t>((distance + step - 1) / step);
}

// Shapes 10 and 14 run through both halves forever; the others repeat the second.
inline bool envelope_cycles(uint8_t shape) { return (shape & 0x0B) == 0x0A; }

}  // namespace

void Ssg::build_noise_table() {
    // 17-bit shift register, taps at bits 0 and 2, packed 32 bits a word with
    // the earliest bit highest.
    uint32_t a = 14321;
    for (uint32_t& word : noise_table) {
        uint32_t w = 0;
        for (int j = 0; j < 32; ++j) {
            w = (w << 1) | (a & 1);
            a = (a >> 1) | (((a ^ (a << 2)) & 4) << 14);
        }
        word = w;
    }
}

Ssg::Ssg() : envelope(envelope_table[0]) {
    ApplyVolume(0.0);
    static std::once_flag noise_built;
    std::call_once(noise_built, build_noise_table);
    Reset();
    channel_mask = 0x3F;
    envelope = envelope_table[0];
}

void Ssg::ApplyClock(uint32_t clock, uint32_t rate) {
    tone_base = scaled_base(clock, 4194304.0L, rate);
    env_base = scaled_base(clock, 1048576.0L, rate);
    noise_base = scaled_base(clock, 4096.0L, rate);
    for (int ch = 0; ch < 3; ++ch) update_tone(ch);
    update_noise();
    update_envelope_step();
    mix_stale = true;
}

void Ssg::ApplyVolume(double db) {
    // 3 dB per step: two factors of 2^(1/4) per volume level.
    db = std::clamp(db, -100.0, 20.0);
    double b = 16384.0 / 3.0 * std::pow(10.0, db / 40.0);
    volume_table[0] = volume_table[1] = 0;
    for (int k = 15; k >= 1; --k) {
        Sample v = static_cast<Sample>(b);
        volume_table[2 * k] = volume_table[2 * k + 1] = v;
        b = b / 1.189207115 / 1.189207115;
    }

    enum Kind { falling, rising, zero, full };
    static constexpr Kind halves[16][2] = {
        {falling, zero},  {falling, zero}, {falling, zero},    {falling, zero}, {rising, zero},    {rising, zero},
        {rising, zero},   {rising, zero},  {falling, falling}, {falling, zero}, {falling, rising}, {falling, full},
        {rising, rising}, {rising, full},  {rising, falling},  {rising, zero},
    };
    for (int s = 0; s < 16; ++s) {
        for (int h = 0; h < 2; ++h) {
            for (int j = 0; j < 32; ++j) {
                int index = 0;
                switch (halves[s][h]) {
                case falling: index = 31 - j; break;
                case rising: index = j; break;
                case zero: index = 0; break;
                case full: index = 31; break;
                }
                envelope_table[s][h * 32 + j] = volume_table[index];
            }
        }
    }
    for (int ch = 0; ch < 3; ++ch) update_level(ch);
    mix_stale = true;
}

void Ssg::Reset() {
    for (uint32_t r = 0; r < 14; ++r) WriteRegister(r, 0);
    WriteRegister(7, 0xFF);
    WriteRegister(14, 0xFF);
    reg[15] = 0xFF;
}

void Ssg::Refresh() {
    for (int ch = 0; ch < 3; ++ch) {
        update_tone(ch);
        update_level(ch);
    }
    update_noise();
    update_envelope_step();
    mix_stale = true;
}

void Ssg::SetChannelMask(uint32_t mask) {
    channel_mask = mask;
    mix_stale = true;
    for (int ch = 0; ch < 3; ++ch) update_level(ch);
}

void Ssg::update_tone(int ch) {
    uint32_t period = ((reg[2 * ch + 1] << 8) | reg[2 * ch]) & 0xFFF;
    tone_step[ch] = period ? tone_base / period : tone_base;
}

void Ssg::update_noise() {
    uint32_t period = reg[6] & 0x1F;
    noise_step = period ? noise_base / period : noise_base;
}

void Ssg::update_envelope_step() {
    uint32_t period = (static_cast<uint32_t>(reg[12]) << 8) | reg[11];
    env_step = period ? env_base / period : env_base * 2;
}

void Ssg::update_level(int ch) { level[ch] = (channel_mask & (1u << ch)) ? volume_table[2 * (reg[8 + ch] & 15)] : 0; }

void Ssg::WriteRegister(uint32_t r, uint32_t v) {
    if (r > 15) return;
    v &= 0xFF;
    const uint32_t old = reg[r];
    reg[r] = static_cast<uint8_t>(v);
    switch (r) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        update_tone(static_cast<int>(r / 2));
        if (v != old) tones_stale |= 1u << (r / 2);
        return;
    case 6: update_noise(); break;
    case 7:
        if (((old ^ v) & 0x3F) == 0) return;  // the port directions only
        break;
    case 8:
    case 9:
    case 10:
        update_level(static_cast<int>(r - 8));
        if (((old ^ v) & 0x10) == 0) {
            levels_stale = true;
            return;
        }
        break;
    case 11:
    case 12: update_envelope_step(); break;
    case 13:
        // Every write restarts the envelope.
        env_count = 0;
        envelope = envelope_table[v & 15];
        mix_stale = true;
        return;
    default: return;  // 14, 15: the I/O ports
    }
    if (v != old) mix_stale = true;
}

template <bool Exact>
[[gnu::always_inline]] inline int64_t Ssg::noise_run(uint32_t nc) const {
    // Bit j of the stream is bit (j & 31) of word j >> 5; the count's top 15
    // bits are j, so the stream repeats every 1024 words.
    const uint32_t j = nc >> 17, shift = j & 31;
    uint32_t word = j >> 5;
    const uint32_t w = noise_table[word];
    const uint32_t flip = 0u - ((w >> shift) & 1);
    uint32_t bits;
    // The bits after the present one that differ from it (none past bit 31).
    if (const uint32_t d = (w ^ flip) & (0u - (2u << shift))) [[likely]] {
        bits = static_cast<uint32_t>(std::countr_zero(d)) - shift;
    } else {
        bits = 32 - shift;
        for (int k = 0; k < 1024; ++k) {
            word = (word + 1) & 1023;
            if (const uint32_t e = noise_table[word] ^ flip) {
                bits += static_cast<uint32_t>(std::countr_zero(e));
                break;
            }
            bits += 32;
        }
    }
    const uint32_t low = nc & (noise_span - 1);
    if (Exact || bits > noise_runs) {
        const uint64_t distance = (uint64_t{bits} << 17) - low;
        return static_cast<int64_t>((distance + noise_step - 1) / noise_step);
    }
    return noise_q[bits - 1] + (low < noise_r[bits - 1]);
}

// Works out count samples (at most mix_block) into out, edge by edge.
// Within a run the sub-samples hold one value, so a sample's sum of 4 is
// 4 * (its value at its start) + each change within it weighted by the
// sub-samples from the change on.  The changes go into two arrays:
// weighted[m] for sample m, and step[m + 1] for the value from the next
// sample on; both are left all zero.
template <bool UseEnvelope, bool UseNoise>
void Ssg::mix_runs(Sample* out, int32_t count) {
    const uint32_t t0 = gen_tone[0], t1 = gen_tone[1], t2 = gen_tone[2];
    const uint32_t s0 = tone_step[0], s1 = tone_step[1], s2 = tone_step[2];
    const uint32_t nc = gen_noise, ns = noise_step;
    uint32_t ec = gen_env;
    const uint32_t es = env_step;
    const bool cycles = envelope_cycles(reg[13]);
    const int64_t start = mix_clock, end = start + int64_t{sub_samples} * count;
    int64_t e0 = edge_at[0], e1 = edge_at[1], e2 = edge_at[2], en = edge_at[3], ee = edge_at[4];
    int64_t env_at = start;  // where ec stands
    uint32_t index = mix_index;
    Sample e = UseEnvelope ? envelope[ec >> 24] : 0;
    const Sample first = run_value;
    Sample v = first;
    Sample* const weighted = mix_weighted;
    Sample* const step = mix_step;

    for (;;) {
        int64_t now = std::min(std::min(e0, e1), e2);
        if constexpr (UseNoise) now = std::min(now, en);
        if constexpr (UseEnvelope) now = std::min(now, ee);
        if (now > end) break;
        // The tone and noise counters move linearly from the start.
        const uint32_t elapsed = static_cast<uint32_t>(now - start);
        if (e0 == now) [[unlikely]] {
            e0 = now + tone_q[0] + (((t0 + elapsed * s0) & (tone_span - 1)) < tone_r[0]);
            index ^= 1;
        }
        if (e1 == now) [[unlikely]] {
            e1 = now + tone_q[1] + (((t1 + elapsed * s1) & (tone_span - 1)) < tone_r[1]);
            index ^= 2;
        }
        if (e2 == now) [[unlikely]] {
            e2 = now + tone_q[2] + (((t2 + elapsed * s2) & (tone_span - 1)) < tone_r[2]);
            index ^= 4;
        }
        if constexpr (UseNoise) {
            if (en == now) {
                // A step may pass more than one bit: read the new one.
                const uint32_t n = nc + elapsed * ns;
                en = now + noise_run<false>(n);
                index = (index & 7) | (noise_bit(n) << 3);
            }
        }
        if constexpr (UseEnvelope) {
            if (ee == now) {
                // No envelope step lies between env_at and now: one wrap check.
                ec += static_cast<uint32_t>(now - env_at) * es;
                env_at = now;
                if (ec >= env_wrap) {
                    if (!cycles) ec |= env_half;
                    ec &= env_wrap - 1;
                }
                ee = now + env_q + ((ec & (env_span - 1)) < env_r);
                e = envelope[ec >> 24];
            }
        }
        const Sample changed = UseEnvelope ? e * env_sign[index] + fixed[index] : fixed[index];
        const Sample d = changed - v;
        v = changed;
        const int64_t p = now - start;
        weighted[p >> 2] += d * static_cast<Sample>(sub_samples - (p & 3));
        step[(p >> 2) + 1] += d;
    }
    Sample value = first;
    for (int32_t i = 0; i < count; ++i) {
        value += step[i];
        out[i] = (sub_samples * value + weighted[i]) / sub_samples;
        step[i] = weighted[i] = 0;
    }
    // An edge at the very end only leaves its value behind.
    step[count] = weighted[count] = step[count + 1] = 0;

    edge_at[0] = e0;
    edge_at[1] = e1;
    edge_at[2] = e2;
    edge_at[3] = en;
    edge_at[4] = ee;
    next_edge = std::min(std::min(std::min(e0, e1), std::min(e2, en)), ee);
    run_value = v;
    mix_index = index;
    const uint32_t r = sub_samples * static_cast<uint32_t>(count);
    gen_tone[0] = t0 + r * s0;
    gen_tone[1] = t1 + r * s1;
    gen_tone[2] = t2 + r * s2;
    if constexpr (UseNoise) gen_noise = nc + r * ns;
    if constexpr (UseEnvelope) gen_env = ec + static_cast<uint32_t>(end - env_at) * es;
    mix_clock = end;
}

void Ssg::advance_unheard_envelope(int32_t count) {
    // The envelope still moves while no channel listens to it.
    uint32_t x = (env_step >> 6) * static_cast<uint32_t>(count) + (env_count >> 8);
    if (x >= (env_wrap >> 8)) {
        if (!envelope_cycles(reg[13])) x |= env_half >> 8;
        x &= (env_wrap >> 8) - 1;
    }
    env_count = x << 8;
}

void Ssg::update_mix_setup() {
    const uint8_t mixer = reg[7];
    mix_tone_on = mix_noise_on = mix_envelope_on = 0;
    for (int ch = 0; ch < 3; ++ch) {
        if (!(mixer & (1u << ch)) && tone_step[ch] <= 0x1000000) mix_tone_on |= 1u << ch;
        if (!(mixer & (8u << ch))) mix_noise_on |= 1u << ch;
        if ((channel_mask & (1u << ch)) && (reg[8 + ch] & 0x10)) mix_envelope_on |= 1u << ch;
    }
    mix_kind = mix_envelope_on ? 2 : mix_noise_on ? 1 : 0;
    mix_stale = false;
    for (int ch = 0; ch < 3; ++ch) gen_tone[ch] = tone_count[ch];
    gen_noise = noise_count;
    gen_env = env_count;
    if (ahead_next != ahead_end) ahead_size = std::max(ahead_size / 2, 1);
    ahead_next = ahead_end = 0;
    tones_stale = 0;
    const bool any_noise = mix_noise_on != 0;

    // The edges that can change the output from here on.
    for (int ch = 0; ch < 3; ++ch) tone_edge(ch);
    edge_at[3] = never_;
    if (mix_kind != 0 && any_noise && noise_step != 0) {
        if (noise_q_step != noise_step) {
            // k bits = k * (q1 * step + r1): add q1 and r1 up, carrying steps.
            noise_q_step = noise_step;
            const uint32_t q1 = noise_span / noise_step, r1 = noise_span % noise_step;
            uint64_t q = 0, r = 0;
            for (int k = 0; k < noise_runs; ++k) {
                q += q1;
                r += r1;
                if (r >= noise_step) {
                    r -= noise_step;
                    ++q;
                }
                noise_q[k] = static_cast<uint32_t>(std::min<uint64_t>(q, UINT32_MAX));
                noise_r[k] = static_cast<uint32_t>(r);
            }
        }
        edge_at[3] = mix_clock + noise_run<true>(noise_count);
    }
    edge_at[4] = never_;
    if (mix_kind == 2 && env_step != 0) {
        env_q = env_span / env_step;
        env_r = env_span % env_step;
        edge_at[4] = mix_clock + until_crossing(env_count, env_step, env_span);
    }
    next_edge = std::min(std::min(std::min(edge_at[0], edge_at[1]), std::min(edge_at[2], edge_at[3])), edge_at[4]);
    mix_index = ((tone_count[0] >> 26) & 1) | ((tone_count[1] >> 25) & 2) | ((tone_count[2] >> 24) & 4) |
                (mix_kind != 0 ? noise_bit(noise_count) << 3 : 0);
    update_levels();
}

void Ssg::tone_edge(int ch) {
    const uint32_t s = tone_step[ch];
    edge_at[ch] = never_;
    if (!(mix_tone_on >> ch & 1) || s == 0) return;
    tone_q[ch] = tone_span / s;
    tone_r[ch] = tone_span % s;
    edge_at[ch] = mix_clock + until_crossing(gen_tone[ch], s, tone_span);
}

void Ssg::update_tone_edges() {
    // The generator stands where the caller has mixed to.
    for (int ch = 0; ch < 3; ++ch) {
        if (!(tones_stale >> ch & 1)) continue;
        const bool on = !(reg[7] & (1u << ch)) && tone_step[ch] <= 0x1000000;
        mix_tone_on = (mix_tone_on & ~(1u << ch)) | (on ? 1u << ch : 0);
        tone_edge(ch);
    }
    tones_stale = 0;
    next_edge = std::min(std::min(std::min(edge_at[0], edge_at[1]), std::min(edge_at[2], edge_at[3])), edge_at[4]);
    // An untracked tone's bit may have moved on.
    mix_index = ((gen_tone[0] >> 26) & 1) | ((gen_tone[1] >> 25) & 2) | ((gen_tone[2] >> 24) & 4) | (mix_index & 8);
}

void Ssg::update_levels() {
    silent = ((reg[8] | reg[9] | reg[10]) & 0x1F) == 0 && (reg[7] & 0x3F) == 0x3F;
    levels_stale = false;
    ahead_changed = true;
    // A channel is +amplitude when its tone bit (if the tone is on) or the
    // noise bit (if the noise is on) is set, else -amplitude: the sum is twice
    // the amplitudes of the high channels less all of them.  The channels on
    // the envelope count in env_sign, the others in fixed.
    Sample high_sum[8];
    int32_t high_env[8];
    high_sum[0] = high_env[0] = 0;
    for (uint32_t m = 1; m < 8; ++m) {
        const int ch = std::countr_zero(m);
        const bool env = mix_envelope_on >> ch & 1;
        high_sum[m] = high_sum[m & (m - 1)] + (env ? 0 : level[ch]);
        high_env[m] = high_env[m & (m - 1)] + (env ? 1 : 0);
    }
    const uint32_t noise_on = mix_kind != 0 ? mix_noise_on : 0;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t on = (mix_tone_on & i) | ((i & 8) ? noise_on : 0);
        fixed[i] = 2 * high_sum[on] - high_sum[7];
        env_sign[i] = 2 * high_env[on] - high_env[7];
    }
    const uint32_t i = mix_index;
    run_value = fixed[i] + (mix_kind == 2 ? envelope[gen_env >> 24] * env_sign[i] : 0);
}

void Ssg::generate(int32_t count) {
    const int64_t finish = mix_clock + int64_t{sub_samples} * count;
    if (next_edge > finish) {
        // No edge within these samples: all hold the run's value.
        std::fill(ahead, ahead + count, run_value);
        const uint32_t r = sub_samples * static_cast<uint32_t>(count);
        for (int ch = 0; ch < 3; ++ch) gen_tone[ch] += r * tone_step[ch];
        if (mix_kind != 0) gen_noise += r * noise_step;
        if (mix_kind == 2) gen_env += r * env_step;
        mix_clock = finish;
    } else if (mix_kind == 2) {
        mix_runs<true, true>(ahead, count);
    } else if (mix_kind == 1) {
        mix_runs<false, true>(ahead, count);
    } else {
        mix_runs<false, false>(ahead, count);
    }
    ahead_next = 0;
    ahead_end = count;
}

uint32_t Ssg::envelope_after(uint32_t ec, uint64_t sub) const {
    const bool cycles = envelope_cycles(reg[13]);
    if (env_step >= env_half) {
        // Steps this long can pass the wrap more than once: one at a time.
        for (uint64_t k = 0; k < sub; ++k) {
            ec += env_step;
            if (ec >= env_wrap) {
                if (!cycles) ec |= env_half;
                ec &= env_wrap - 1;
            }
        }
        return ec;
    }
    // Each wrap takes 2^30 off (a cycling shape) or keeps the count in the
    // second half, 2^29 at a time.
    const uint64_t total = ec + sub * env_step;
    if (total < env_wrap) return static_cast<uint32_t>(total);
    if (cycles) return static_cast<uint32_t>(total & (env_wrap - 1));
    return env_half | static_cast<uint32_t>(total & (env_half - 1));
}

void Ssg::MixInto(Sample* buffer, int32_t count) {
    if (count <= 0) return;
    // A tone period or a volume alone changes only that edge and the levels,
    // unless samples are waiting.
    if (mix_stale | levels_stale | (tones_stale != 0)) [[unlikely]] {
        if (mix_stale || ahead_next != ahead_end) {
            update_mix_setup();
        } else {
            if (tones_stale) update_tone_edges();
            update_levels();
        }
    }
    if (silent) return;
    // Samples are worked out ahead in blocks, from counters of their own;
    // the published counters stand where the caller has mixed to, and any
    // change of the set-up drops what was worked out ahead.  The blocks grow
    // while they are used up and shrink when a change drops their rest.
    for (int32_t done = 0; done < count;) {
        if (ahead_next == ahead_end) {
            if (!ahead_changed) ahead_size = std::min(2 * ahead_size, ahead_most);
            ahead_changed = false;
            generate(std::min(std::max(count - done, ahead_size), mix_block));
        }
        const int32_t take = std::min(count - done, ahead_end - ahead_next);
        const Sample* from = ahead + ahead_next;
        Sample* out = buffer + 2 * static_cast<int64_t>(done);
        for (int32_t i = 0; i < take; ++i) {
            out[2 * i] += from[i];
            out[2 * i + 1] += from[i];
        }
        ahead_next += take;
        done += take;
    }
    const uint64_t sub = uint64_t{sub_samples} * static_cast<uint32_t>(count);
    const uint32_t r = static_cast<uint32_t>(sub);
    for (int ch = 0; ch < 3; ++ch) tone_count[ch] += r * tone_step[ch];
    if (mix_kind != 0) noise_count += r * noise_step;
    if (mix_kind == 2) env_count = envelope_after(env_count, sub);
    else advance_unheard_envelope(count);
}

float Ssg::ChannelLevel(int channel) const {
    if (channel < 0 || channel > 2) return 0;
    if ((reg[7] >> channel & 1) && (reg[7] >> (channel + 3) & 1)) return 0;
    const Sample full = volume_table[31];
    if (full <= 0) return 0;
    const Sample now =
        (reg[8 + channel] & 0x10) ? envelope[env_count >> 24] : volume_table[2 * (reg[8 + channel] & 15)];
    const float level = static_cast<float>(now) / static_cast<float>(full);
    return level < 0 ? 0 : level > 1 ? 1 : level;
}

}  // namespace FM
