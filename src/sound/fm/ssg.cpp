#include "sound/fm/ssg.h"

#include <algorithm>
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
    reg[r] = static_cast<uint8_t>(v);
    mix_stale = true;
    switch (r) {
    case 0:
    case 1: update_tone(0); break;
    case 2:
    case 3: update_tone(1); break;
    case 4:
    case 5: update_tone(2); break;
    case 6: update_noise(); break;
    case 8:
    case 9:
    case 10: update_level(static_cast<int>(r - 8)); break;
    case 11:
    case 12: update_envelope_step(); break;
    case 13:
        env_count = 0;
        envelope = envelope_table[v & 15];
        break;
    default: break;  // 7, 14, 15: stored only
    }
}

// One loop per case, so the common ones skip the envelope and noise work.
// A channel's value is +amplitude when on, -amplitude when off, formed as
// (amplitude + m) ^ m with m = on - 1.
//
// Most samples see no tone edge and no envelope step among their 4
// sub-samples; then only the noise bit can change, each channel takes one of
// two values (noise bit 0 or 1), and the sum is those two totals weighted by
// the number of sub-samples with the noise bit set.  The other samples run
// sub-sample by sub-sample.  Both give the same integer sum.
template <bool UseEnvelope, bool UseNoise>
void Ssg::mix_loop(Sample* buffer, int32_t count, const uint32_t* tone_on, const uint32_t* noise_on,
                   const int32_t* env_mask) {
    static_assert(sub_samples == 4, "the steady path counts 4 sub-samples");
    uint32_t t0 = tone_count[0], t1 = tone_count[1], t2 = tone_count[2];
    const uint32_t s0 = tone_step[0], s1 = tone_step[1], s2 = tone_step[2];
    uint32_t nc = noise_count;
    const uint32_t ns = noise_step;
    uint32_t ec = env_count;
    const uint32_t es = env_step;
    const bool cycles = envelope_cycles(reg[13]);
    const Sample* env = envelope;
    Sample a0 = level[0], a1 = level[1], a2 = level[2];
    const uint32_t on_t0 = tone_on[0], on_t1 = tone_on[1], on_t2 = tone_on[2];
    const uint32_t on_n0 = noise_on[0], on_n1 = noise_on[1], on_n2 = noise_on[2];
    // A tone edge within the sample matters only on a channel that plays its
    // tone.  Plain tones step sub-sample by sub-sample: that is as cheap.
    const uint32_t edge0 = 0u - on_t0, edge1 = 0u - on_t1, edge2 = 0u - on_t2;
    const uint32_t s0x3 = 3 * s0, s1x3 = 3 * s1, s2x3 = 3 * s2, esx3 = 3 * es;
    auto value = [](Sample a, uint32_t on) {
        const int32_t m = static_cast<int32_t>(on) - 1;
        return (a + m) ^ m;
    };
    auto noise_bit = [](uint32_t c) { return (noise_table[c >> 22] >> ((c >> 17) & 31)) & 1; };

    for (int32_t i = 0; i < count; ++i) {
        uint32_t edges = 1;
        if constexpr (UseEnvelope || UseNoise)
            edges = ((((t0 + s0x3) ^ t0) & edge0) | (((t1 + s1x3) ^ t1) & edge1) | (((t2 + s2x3) ^ t2) & edge2)) >> 26;
        if constexpr (UseEnvelope) edges |= (((ec + esx3) ^ ec) >> 24) | (ec + esx3 + es >= env_wrap);
        Sample sum;
        if (edges == 0) [[likely]] {
            if constexpr (UseEnvelope) {
                const Sample e = env[ec >> 24];
                ec += 4 * es;
                a0 = (e & env_mask[0]) | (level[0] & ~env_mask[0]);
                a1 = (e & env_mask[1]) | (level[1] & ~env_mask[1]);
                a2 = (e & env_mask[2]) | (level[2] & ~env_mask[2]);
            }
            const uint32_t b0 = (t0 >> 26) & on_t0, b1 = (t1 >> 26) & on_t1, b2 = (t2 >> 26) & on_t2;
            const Sample v0 = value(a0, b0) + value(a1, b1) + value(a2, b2);
            if constexpr (UseNoise) {
                const uint32_t first = noise_bit(nc), last = noise_bit(nc + 3 * ns);
                int32_t ones;
                if ((nc >> 17) == ((nc + 3 * ns) >> 17)) ones = static_cast<int32_t>(4 * first);
                else ones = static_cast<int32_t>(first + noise_bit(nc + ns) + noise_bit(nc + 2 * ns) + last);
                nc += 4 * ns;
                if (ones == 0) {
                    sum = 4 * v0;
                } else {
                    const Sample v1 = value(a0, b0 | on_n0) + value(a1, b1 | on_n1) + value(a2, b2 | on_n2);
                    sum = (4 - ones) * v0 + ones * v1;
                }
            } else {
                sum = 4 * v0;
            }
            t0 += 4 * s0;
            t1 += 4 * s1;
            t2 += 4 * s2;
        } else {
            sum = 0;
            for (int k = 0; k < sub_samples; ++k) {
                if constexpr (UseEnvelope) {
                    const Sample e = env[ec >> 24];
                    ec += es;
                    if (ec >= env_wrap) {
                        if (!cycles) ec |= env_half;
                        ec &= env_wrap - 1;
                    }
                    a0 = (e & env_mask[0]) | (level[0] & ~env_mask[0]);
                    a1 = (e & env_mask[1]) | (level[1] & ~env_mask[1]);
                    a2 = (e & env_mask[2]) | (level[2] & ~env_mask[2]);
                }
                uint32_t n = 0;
                if constexpr (UseNoise) {
                    n = noise_bit(nc);
                    nc += ns;
                }
                sum += value(a0, ((t0 >> 26) & on_t0) | (n & on_n0)) + value(a1, ((t1 >> 26) & on_t1) | (n & on_n1)) +
                       value(a2, ((t2 >> 26) & on_t2) | (n & on_n2));
                t0 += s0;
                t1 += s1;
                t2 += s2;
            }
        }
        const Sample out = sum / sub_samples;
        buffer[2 * i] += out;
        buffer[2 * i + 1] += out;
    }

    tone_count[0] = t0;
    tone_count[1] = t1;
    tone_count[2] = t2;
    noise_count = nc;
    if constexpr (UseEnvelope) {
        env_count = ec;
    } else {
        // The envelope still moves while no channel listens to it.
        uint32_t x = (es >> 6) * static_cast<uint32_t>(count) + (ec >> 8);
        if (x >= (env_wrap >> 8)) {
            if (!cycles) x |= env_half >> 8;
            x &= (env_wrap >> 8) - 1;
        }
        env_count = x << 8;
    }
}

void Ssg::update_mix_setup() {
    const uint8_t mixer = reg[7];
    silent = ((reg[8] | reg[9] | reg[10]) & 0x1F) == 0 && (mixer & 0x3F) == 0x3F;
    bool any_envelope = false, any_noise = false;
    for (int ch = 0; ch < 3; ++ch) {
        mix_tone_on[ch] = (!(mixer & (1u << ch)) && tone_step[ch] <= 0x1000000) ? 1u : 0u;
        mix_noise_on[ch] = !(mixer & (8u << ch)) ? 1u : 0u;
        const bool uses_env = (channel_mask & (1u << ch)) && (reg[8 + ch] & 0x10);
        mix_env_mask[ch] = uses_env ? -1 : 0;
        any_envelope |= uses_env;
        any_noise |= mix_noise_on[ch] != 0;
    }
    mix_kind = any_envelope ? 2 : any_noise ? 1 : 0;
    mix_stale = false;
}

void Ssg::MixInto(Sample* buffer, int32_t count) {
    if (count <= 0) return;
    if (mix_stale) update_mix_setup();
    if (silent) return;
    if (mix_kind == 2) mix_loop<true, true>(buffer, count, mix_tone_on, mix_noise_on, mix_env_mask);
    else if (mix_kind == 1) mix_loop<false, true>(buffer, count, mix_tone_on, mix_noise_on, mix_env_mask);
    else mix_loop<false, false>(buffer, count, mix_tone_on, mix_noise_on, mix_env_mask);
}

}  // namespace FM
